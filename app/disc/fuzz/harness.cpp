/*
 * Runs arbitrary bytes through the disc parsers and aborts when a result breaks a rule. robot_one
 * parses the whole text as a listing, then feeds each line alone to the single-line parsers.
 * bdmt_one parses the same bytes twice, directly and through the metadata reader over
 * MemoryDiscFiles, and compares the names. Calls cast to void are made just to show that they do
 * not crash.
 */
#include "harness.h"

#include "DiscMetadata.h"
#include "DiscName.h"
#include "DiscTitleInfo.h"
#include "RobotOutput.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdlib>

namespace disc_fuzz {

namespace {

void check(bool condition)
{
    // libFuzzer reports an abort as a crash, and unlike assert this check stays in builds with
    // NDEBUG.
    if (!condition)
        std::abort();
}

// A metadata folder in memory that fails the run when asked for anything
// outside it.
class MemoryDiscFiles : public veltrine::DiscFiles {
public:
    explicit MemoryDiscFiles(QByteArray bdmt) : m_bdmt(std::move(bdmt)) {}

    std::optional<QList<Entry>> list(const QString& folder) const override
    {
        check(folder == QLatin1String("BDMV/META/DL"));
        // The XML entry carries the real size of the input, so the listing and read agree about
        // it.
        return QList<Entry>{
            {"a.jpg", true, 10}, {"b.png", true, 20}, {"bdmt_eng.xml", true, m_bdmt.size()}};
    }
    std::optional<qint64> regularFileSize(const QString& path, const QString& within) const override
    {
        checkInside(path, within);
        // A .jpg reference inside the folder exists and any other is missing, so the input can
        // reach both outcomes.
        return path.endsWith(QLatin1String(".jpg")) ? std::optional<qint64>(10) : std::nullopt;
    }
    std::optional<QByteArray> read(const QString& path, const QString& within,
                                   qint64 maxBytes) const override
    {
        checkInside(path, within);
        if (path.endsWith(QLatin1String("bdmt_eng.xml")))
            return m_bdmt.size() <= maxBytes ? std::optional<QByteArray>(m_bdmt) : std::nullopt;
        return QByteArray("image");
    }

private:
    static void checkInside(const QString& path, const QString& within)
    {
        check(within == QLatin1String("BDMV/META/DL"));
        // The slash keeps a sibling such as BDMV/META/DLX from passing as a prefix match. The
        // parts are checked as text, so ".." fails even where it would lead back inside.
        check(path.startsWith(within + u'/'));
        for (const QString& part : path.split(u'/'))
            check(!part.isEmpty() && part != QLatin1String("..") && part != QLatin1String("."));
    }
    QByteArray m_bdmt;
};

} // namespace

void robot_one(const uint8_t* data, size_t size)
{
    using namespace veltrine;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           static_cast<qsizetype>(size));

    const MakeMKVInfo info = MakeMKVTool::parseInfo(text);
    for (qsizetype i = 0; i < info.titles.size(); ++i) {
        const MakeMKVTitle& title = info.titles[i];
        // Strictly ascending also means that no id occurs twice.
        check(i == 0 || info.titles[i - 1].id < title.id);
        for (qsizetype s = 1; s < title.streams.size(); ++s)
            check(title.streams[s - 1].index < title.streams[s].index);
        (void)title.frameCount();
        const QList<TrackInfo> tracks = discTitleMediaTracks(title);
        for (qsizetype t = 0; t < tracks.size(); ++t)
            check(tracks[t].streamIndex == t);
        DiscTitleInfo disc;
        disc.title = title;
        disc.discName = info.discName;
        (void)disc.displayName();
    }
    const QList<MakeMKVTitle> mvc = MakeMKVTool::mvcTitles(info.titles);
    const QMap<qint64, QString> qualifiers = titleQualifiers(mvc);
    // The main title gets no qualifier: three titles give two, one or none gives zero.
    check(qualifiers.size() == (mvc.size() < 2 ? 0 : mvc.size() - 1));

    for (const MakeMKVDrive& drive : MakeMKVTool::parseDrives(text))
        check(!drive.name.isEmpty());
    // Each line goes to each parser whatever its kind, so the refusals run too.
    for (const QString& line : MakeMKVTool::splitLines(text)) {
        if (const std::optional<RobotLine> parsed = MakeMKVTool::parseRobotLine(line)) {
            check(!parsed->kind.isEmpty() && !parsed->fields.isEmpty());
        }
        (void)MakeMKVTool::parseMessage(line);
        (void)MakeMKVTool::parseProgressTitle(line);
        (void)MakeMKVTool::parseProgressValues(line);
        (void)MakeMKVTool::parseDuration(line);
        (void)cleanDiscName(line);
    }
}

void bdmt_one(const uint8_t* data, size_t size)
{
    using namespace veltrine;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const BdmtContent content = parseBdmt(QString::fromUtf8(bytes));
    if (content.name)
        check(!content.name->isEmpty() && *content.name == content.name->trimmed());

    const std::optional<DiscMetadata> metadata = readMetadata(MemoryDiscFiles(bytes));
    if (metadata) {
        // Metadata may be absent, for instance when the input is too long or not UTF-8; when
        // present, its name must match the direct parse, including having none.
        check(metadata->name == content.name);
        check(!metadata->thumbnail || !metadata->thumbnail->isEmpty());
    }
}

} // namespace disc_fuzz
