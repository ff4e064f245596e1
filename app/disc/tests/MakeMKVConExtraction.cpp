// The extraction half of makemkvcon-standin: writes one title as an MKV into
// the folder given, growing it the way MakeMKV does, and prints robot-mode
// messages and progress. SIGTERM keeps its default action.
//
//   FAKE_MAKEMKVCON_EXTRACTION  scenario (default "grow"; FAKE_MAKEMKVCON_EXTRACTION_T<n>
//                               chooses one for title n alone):
//     grow          72 MiB, completes a second later
//     short         30 MiB, completes
//     at-threshold  holds at 67,108,863 bytes for a while, then one byte more, completes
//     stall         holds at 10 MiB until signalled
//     hang          70 MiB, then until signalled
//     fail-early    MSG 5003 before the threshold, no MKV, exit 1
//     silent        prints nothing, writes nothing, exit 1
//     killed        10 MiB, then dies of SIGKILL without a message
//     fail-late     MSG 5004 after the threshold, exit 0
//     nospace       MSG 2018 "... No space left on device" after the threshold, exit 1
//     no-mkv        exit 0, writes nothing
//     split         CR LF line ends, one message written in two parts; as short
//     last-5004     a short title, then MSG 5004 as the very last line, exit 0 at once
//   FAKE_MAKEMKVCON_MKV      the file the MKV starts with (default the probe
//                            fixture ok.mkv); a top-level EBML Void grows it,
//                            sparse, by ftruncate steps
//   FAKE_MAKEMKVCON_STEP_MS  pause between growth steps (default 20)
//   FAKE_MAKEMKVCON_MOVIE    a real Matroska movie written in MakeMKV's
//                            in-progress form instead (unknown-size Segment,
//                            cluster sizes 0 until each cluster is complete):
//                            the first third at once, a Void that carries the
//                            file past 64 MiB, then the rest at
//   FAKE_MAKEMKVCON_BYTES_PER_SECOND (default 8,000,000)
//   FAKE_MAKEMKVCON_HOLD_UNTIL  a file whose existence tells that the conversion
//                            is running: grow, at-threshold, fail-late and nospace wait for it
//                            (a loaded machine starts the conversion late)
//                            instead of their second before they finish
// The file's name is the title's attribute 27 in the listing, else title_tNN.mkv.

#include "MakeMKVConExtraction.h"

#include "mkv_clusters.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 threshold = 67'108'863;
constexpr int progressMax = 65536;

bool crlf = false;

QString variable(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

void writeAll(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void line(const QString& text) { writeAll(text.toUtf8() + (crlf ? "\r\n" : "\n")); }

void message(int code, const QString& text)
{
    line(QStringLiteral("MSG:%1,0,0,\"%2\",\"%2\"").arg(code).arg(text));
}

void progressTitle(const QString& title)
{
    line(QStringLiteral("PRGT:5018,0,\"%1\"").arg(title));
    line(QStringLiteral("PRGC:5018,0,\"%1\"").arg(title));
}

void progress(qint64 done, qint64 total)
{
    const qint64 value = total > 0 ? std::min<qint64>(progressMax, done * progressMax / total) : 0;
    line(QStringLiteral("PRGV:%1,%1,%2").arg(value).arg(progressMax));
}

void sleepMs(long ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// Until the conversion runs: the file FAKE_MAKEMKVCON_HOLD_UNTIL names exists
// (waited for up to five minutes), or else `ms`.
void holdWhileTheConversionStarts(long ms = 1000)
{
    const QString until = variable("FAKE_MAKEMKVCON_HOLD_UNTIL");
    if (until.isEmpty()) {
        sleepMs(ms);
        return;
    }
    for (int waited = 0; !QFileInfo::exists(until) && waited < 300'000; waited += 20)
        sleepMs(20);
}

[[noreturn]] void waitForSignal()
{
    for (;;)
        ::pause();
}

// Attribute 27 of the title in the listing.
QString titleFileName(const QString& listingFolder, int title)
{
    QFile listing(listingFolder + QStringLiteral("/titles.txt"));
    if (listing.open(QIODevice::ReadOnly)) {
        const QRegularExpression pattern(QStringLiteral("^TINFO:%1,27,0,\"([^\"]*)\"").arg(title));
        for (const QByteArray& raw : listing.readAll().split('\n')) {
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(raw.trimmed()));
            if (match.hasMatch() && !match.captured(1).isEmpty())
                return match.captured(1);
        }
    }
    return QStringLiteral("title_t%1.mkv").arg(title, 2, 10, QLatin1Char('0'));
}

QByteArray voidHeader(qint64 bodySize)
{
    QByteArray header(9, '\0');
    header[0] = static_cast<char>(0xEC);
    header[1] = 0x01; // an 8-byte size: 01 and seven bytes
    for (int i = 0; i < 7; ++i)
        header[2 + i] = static_cast<char>((bodySize >> (8 * (6 - i))) & 0xFF);
    return header;
}

class Writer {
public:
    explicit Writer(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644))
    {}
    ~Writer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool at(qint64 offset, const char* data, qint64 size)
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(size - done),
                                       offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    bool at(qint64 offset, const QByteArray& bytes)
    {
        return at(offset, bytes.constData(), bytes.size());
    }
    bool resize(qint64 size) { return ::ftruncate(m_fd, size) == 0; }

private:
    int m_fd;
};

// The fixture followed by a Void, grown to `target` in steps; the file holds
// `holdAt` first when that is set (and smaller).
bool growFixture(Writer& out, qint64 target, qint64 holdAt = -1, long holdMs = 0)
{
    QString source = variable("FAKE_MAKEMKVCON_MKV");
    if (source.isEmpty())
        source = QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR) + QStringLiteral("/ok.mkv");
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.readAll();
    const qint64 begin = start.size() + 9;
    if (!out.at(0, start) || !out.at(start.size(), voidHeader(std::max<qint64>(0, target - begin))))
        return false;
    const long stepMs = variable("FAKE_MAKEMKVCON_STEP_MS").isEmpty()
                            ? 20
                            : variable("FAKE_MAKEMKVCON_STEP_MS").toLong();
    const qint64 step = 4 * mebibyte;
    qint64 size = begin;
    const qint64 first = holdAt > 0 && holdAt < target ? holdAt : target;
    while (size < first) {
        size = std::min(first, size + step);
        if (!out.resize(size))
            return false;
        progress(size, target);
        sleepMs(stepMs);
    }
    if (first < target) {
        sleepMs(holdMs);
        if (!out.resize(target))
            return false;
        progress(target, target);
    }
    return true;
}

// A real movie in MakeMKV's in-progress form, written at a set rate.
bool writeMovie(Writer& out, const QString& moviePath)
{
    QFile file(moviePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray movie = file.readAll();
    mkv_test::Remuxed form;
    try {
        form = mkv_test::reserialise(movie.toStdString(), mkv_test::ClusterSize::zero);
    } catch (const std::exception&) {
        return false;
    }
    if (form.clusters.empty())
        return false;
    const std::string& bytes = form.bytes;
    const qint64 total = static_cast<qint64>(bytes.size());
    // The first third, ending where a cluster begins.
    const std::size_t firstCluster = std::max<std::size_t>(1, form.clusters.size() / 3);
    const qint64 split = firstCluster < form.clusters.size()
                             ? static_cast<qint64>(form.clusters[firstCluster].header)
                             : total;
    // A Void right after it carries the file past the threshold at once.
    const qint64 voidBody = std::max<qint64>(0, threshold + 1 - split - 9);
    const qint64 shift = 9 + voidBody;
    std::size_t patched = 0;
    const auto patchComplete = [&](qint64 written) {
        for (; patched < form.clusters.size(); ++patched) {
            const mkv_test::Cluster& cluster = form.clusters[patched];
            const qint64 end = static_cast<qint64>(cluster.header) + 8
                               + static_cast<qint64>(cluster.body_size);
            if (end > written)
                return true;
            const std::string field = mkv_test::real_size_field(cluster.body_size);
            const qint64 at = static_cast<qint64>(cluster.header) + 4;
            if (!out.at(at < split ? at : at + shift, field.data(), 4))
                return false;
        }
        return true;
    };

    if (!out.at(0, bytes.data(), split) || !out.at(split, voidHeader(voidBody))
        || !out.resize(split + shift) || !patchComplete(split))
        return false;
    progress(split, total);

    const qint64 rate = variable("FAKE_MAKEMKVCON_BYTES_PER_SECOND").isEmpty()
                            ? 8'000'000
                            : std::max<qint64>(
                                1, variable("FAKE_MAKEMKVCON_BYTES_PER_SECOND").toLongLong());
    const qint64 chunk = std::max<qint64>(4096, rate / 20);
    for (qint64 done = split; done < total;) {
        const qint64 n = std::min(chunk, total - done);
        if (!out.at(done + shift, bytes.data() + done, n))
            return false;
        done += n;
        if (!patchComplete(done))
            return false;
        progress(done, total);
        sleepMs(static_cast<long>(n * 1000 / rate));
    }
    return true;
}

} // namespace

int runExtraction(const QStringList& arguments, const QString& listingFolder)
{
    // -r --progress=-same [--noscan] mkv <source> <title> <folder>
    if (arguments.size() < 6 || arguments[0] != QLatin1String("-r")
        || arguments[1] != QLatin1String("--progress=-same"))
        return -1;
    const bool noscan = arguments[2] == QLatin1String("--noscan");
    const int base = noscan ? 3 : 2;
    if (arguments.size() != base + 4 || arguments[base] != QLatin1String("mkv"))
        return -1;
    const QString source = arguments[base + 1];
    const bool disc = source.startsWith(QLatin1String("disc:")) && source.size() > 5;
    const bool other = (source.startsWith(QLatin1String("iso:"))
                        || source.startsWith(QLatin1String("file:")))
                       && source.indexOf(u':') + 1 < source.size();
    bool titleOk = false;
    const int title = arguments[base + 2].toInt(&titleOk);
    if (!titleOk || title < 0 || (disc && noscan) || (other && !noscan) || (!disc && !other))
        return -1;
    const QString folder = arguments[base + 3];

    QString scenario = variable(
        QStringLiteral("FAKE_MAKEMKVCON_EXTRACTION_T%1").arg(title).toLatin1().constData());
    if (scenario.isEmpty())
        scenario = variable("FAKE_MAKEMKVCON_EXTRACTION");
    if (scenario.isEmpty())
        scenario = QStringLiteral("grow");
    crlf = scenario == QLatin1String("split");
    if (scenario == QLatin1String("silent"))
        return 1;

    if (scenario == QLatin1String("split")) {
        // One message in two writes with a pause between them.
        writeAll("MSG:1005,0,1,\"MakeMKV v1.17.7 linux(x64-release) st");
        sleepMs(300);
        writeAll("arted\",\"%1 started\",\"MakeMKV v1.17.7 linux(x64-release)\"\r\n");
    } else {
        line(QStringLiteral(
            "MSG:1005,0,1,\"MakeMKV v1.17.7 linux(x64-release) started\",\"%1 started\","
            "\"MakeMKV v1.17.7 linux(x64-release)\""));
    }
    progressTitle(QStringLiteral("Opening disc"));
    progress(1, 2);

    if (!QFileInfo(folder).isDir()) {
        message(5010, QStringLiteral("Failed to open output folder ") + folder);
        return 1;
    }
    if (scenario == QLatin1String("no-mkv")) {
        message(5036, QStringLiteral("Copy complete. 1 titles saved."));
        return 0;
    }
    if (scenario == QLatin1String("fail-early")) {
        message(5003, QStringLiteral("Failed to save title 0 to file ") + folder);
        return 1;
    }

    progressTitle(QStringLiteral("Saving to MKV file"));
    const QString path = folder + u'/' + titleFileName(listingFolder, title);
    Writer out(path);
    if (!out.ok()) {
        message(5003, QStringLiteral("Failed to save title to file ") + path);
        return 1;
    }

    const QString movie = variable("FAKE_MAKEMKVCON_MOVIE");
    bool written = false;
    if (!movie.isEmpty())
        written = writeMovie(out, movie);
    else if (scenario == QLatin1String("grow"))
        written = growFixture(out, 72 * mebibyte);
    else if (scenario == QLatin1String("short") || scenario == QLatin1String("split")
             || scenario == QLatin1String("last-5004"))
        written = growFixture(out, 30 * mebibyte);
    else if (scenario == QLatin1String("at-threshold"))
        written = growFixture(out, threshold + 1, threshold, 1600);
    else if (scenario == QLatin1String("stall") || scenario == QLatin1String("killed"))
        written = growFixture(out, 10 * mebibyte);
    else if (scenario == QLatin1String("hang") || scenario == QLatin1String("fail-late")
             || scenario == QLatin1String("nospace"))
        written = growFixture(out, 70 * mebibyte);
    else {
        message(9997, QStringLiteral("stand-in: no extraction scenario ") + scenario);
        return 2;
    }
    if (!written) {
        message(5003, QStringLiteral("Failed to save title to file ") + path);
        return 1;
    }

    if (scenario == QLatin1String("stall") || scenario == QLatin1String("hang"))
        waitForSignal();
    if (scenario == QLatin1String("killed"))
        ::raise(SIGKILL);
    if (scenario == QLatin1String("at-threshold"))
        holdWhileTheConversionStarts(2000); // the conversion sees exactly the threshold's size
    if (scenario == QLatin1String("grow") && movie.isEmpty())
        holdWhileTheConversionStarts(); // finishing the file: the conversion is on it
    if (scenario == QLatin1String("nospace")) {
        holdWhileTheConversionStarts();
        message(2018, QStringLiteral("Error writing ") + path
                          + QStringLiteral(": No space left on device"));
        sleepMs(200);
        return 1;
    }
    if (scenario == QLatin1String("fail-late")) {
        holdWhileTheConversionStarts();
        message(5004, QStringLiteral("0 titles saved, 1 failed"));
        return 0;
    }
    if (scenario == QLatin1String("last-5004")) {
        message(5004, QStringLiteral("0 titles saved, 1 failed"));
        return 0;
    }
    message(5036, QStringLiteral("Copy complete. 1 titles saved."));
    return 0;
}
