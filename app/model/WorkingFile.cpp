/*
 * Runs ffprobe on an input file and answers questions about its tracks, length, title and stereo
 * layout. The constructor tries a JSON report first and a plain text listing second, and keeps the
 * text it settled on beside the tracks read from it. Later queries decode that text again, and
 * several search it line by line when the report gives no answer. A disc title skips ffprobe: its
 * queries are answered from the disc data or with fixed values.
 */
#include "WorkingFile.h"

#include "AppPaths.h"
#include "NumberText.h"
#include "ProbeText.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringDecoder>

#include <cmath>

namespace veltrine {

namespace {

using probetext::lines;
using probetext::split;
using probetext::trim;

// Whole seconds as "hh:mm:ss"; hours may have more than two digits.
QString formatWholeSeconds(qint64 s)
{
    // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds, so "01:02:05".
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>((s % 3600) / 60),
                             static_cast<long long>(s % 60));
}

// A finite number inside the 64-bit range, truncated toward zero.
std::optional<qint64> wholeSeconds(double seconds)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Converting a double outside the integer's range is undefined, so it is refused first. 2^63
    // itself does not fit but -2^63 does, hence ">=" on one side and "<" on the other.
    if (!std::isfinite(seconds) || seconds >= limit || seconds < -limit)
        return std::nullopt;
    return static_cast<qint64>(seconds);
}

// The pointer leads into the given report, so the caller must keep that report alive while using
// it.
const FFProbeOutput::Stream* firstVideoStream(const FFProbeOutput& probe)
{
    for (const auto& stream : probe.streams)
        if (stream.codec_type == u"video")
            return &stream;
    return nullptr;
}

// Guards first(), which must not be called on an empty list; lastPiece() does the same for last().
QString firstPiece(const QStringList& pieces)
{
    return pieces.isEmpty() ? QString() : pieces.first();
}
QString lastPiece(const QStringList& pieces)
{
    return pieces.isEmpty() ? QString() : pieces.last();
}

// Reads one "Stream #" line of the listing into a fresh stream entry.
QHash<QString, QString> readStreamLine(const QString& line)
{
    QHash<QString, QString> entry;
    // For "Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side)" the text after "#0:" is cut at its
    // first bracket, leaving "1".
    entry.insert(QStringLiteral("stream_index"),
                 firstPiece(split(lastPiece(split(line, QStringLiteral("#0:"))), u'(')));
    // Cutting the same line at its first ")" leaves "Stream #0:1(eng", whose last piece after "("
    // is "eng".
    entry.insert(QStringLiteral("language"), lastPiece(split(firstPiece(split(line, u')')), u'(')));

    QString codecType = QStringLiteral("unknown");
    if (line.contains(QLatin1String("Video:")))
        codecType = QStringLiteral("video");
    else if (line.contains(QLatin1String("Audio:")))
        codecType = QStringLiteral("audio");
    else if (line.contains(QLatin1String("Subtitle:")))
        codecType = QStringLiteral("subtitle");
    entry.insert(QStringLiteral("codec_type"), codecType);

    // The colons after the input number, the stream and the type put the codec in the fourth
    // piece: " ac3, 48000 Hz, ..." gives "ac3," and then "ac3" without the comma.
    const QStringList colonPieces = split(line, u':');
    if (colonPieces.size() >= 4) {
        const QStringList words = split(trim(colonPieces[3]), u' ');
        if (!words.isEmpty())
            entry.insert(QStringLiteral("codec_name"), QString(words.first()).remove(u','));
    }

    if (codecType == u"audio") {
        const QStringList parts = split(lastPiece(split(line, QStringLiteral("Audio: "))),
                                        QStringLiteral(", "));
        if (parts.size() >= 3) {
            QString details = parts[1] + QLatin1String(", ") + parts[2];
            // "48000 Hz, 5.1(side)" becomes "48 kHz, 5.1(side)". 44100 does not end in "000", so
            // it needs a replacement of its own.
            details.replace(QLatin1String("000 Hz"), QLatin1String(" kHz"));
            details.replace(QLatin1String("44100 Hz"), QLatin1String("44.1 kHz"));
            entry.insert(QStringLiteral("audio_details"), details);
        }
    } else if (codecType == u"video") {
        const QString afterVideo = lastPiece(split(line, QStringLiteral("Video: ")));
        // In "h264 (High), yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], 23.98 fps" the last word before
        // " [SAR" is "1920x1080". TrackInfo::fromDictionary() later drops a word that is not two
        // integers around an "x".
        entry.insert(QStringLiteral("resolution"),
                     lastPiece(split(firstPiece(split(afterVideo, QStringLiteral(" [SAR"))), u' ')));
        // The rate is the last word before " fps", here "23.98"; the unit is then put back.
        const QStringList beforeFps = split(line, QStringLiteral(" fps"));
        const QStringList words = split(beforeFps.isEmpty() ? line : beforeFps.first(), u' ');
        if (!words.isEmpty())
            entry.insert(QStringLiteral("fps"), words.last() + QLatin1String(" fps"));
    }
    return entry;
}

} // namespace

// Takes ready-made parts and runs no process; forDisc() builds its object through this
// constructor.
WorkingFile::WorkingFile(QString filePath, QString ffprobeOutput, std::optional<DiscTitleInfo> disc,
                         QList<TrackInfo> mediaTracks)
    : m_filePath(std::move(filePath))
    , m_ffprobeOutput(std::move(ffprobeOutput))
    , m_disc(std::move(disc))
    , m_mediaTracks(std::move(mediaTracks))
{}

// Blocks until ffprobe has ended, and runs it a second time when the first run yields no tracks.
WorkingFile::WorkingFile(const QString& filePath) : m_filePath(filePath)
{
    const auto json = runFFProbe(filePath, QStringLiteral("json"));
    if (const QString* text = std::get_if<QString>(&json)) {
        QList<TrackInfo> tracks = tracksFromJSON(*text);
        // The report is kept only when it gave tracks, so the stored text and the track list come
        // from the same run.
        if (!tracks.isEmpty()) {
            m_ffprobeOutput = *text;
            m_mediaTracks = std::move(tracks);
            return;
        }
    }
    // The JSON run failed or gave no track (an unreadable file, or one bad
    // stream field): fall back to the text listing, whose failure is the one shown.
    const auto listing = runFFProbe(filePath, QStringLiteral("text"));
    if (const FFProbeError* error = std::get_if<FFProbeError>(&listing)) {
        // The message takes the place of the output and the track list stays empty.
        m_ffprobeOutput = probeErrorText(*error);
        return;
    }
    m_ffprobeOutput = std::get<QString>(listing);
    m_mediaTracks = parseStreamListing(m_ffprobeOutput);
}

// Path and output stay empty, so queries such as title() and durationText() must test m_disc
// before they turn to the report.
WorkingFile WorkingFile::forDisc(const DiscTitleInfo& disc)
{
    return WorkingFile(QString(), QString(), disc, disc.mediaTracks());
}

std::variant<QString, FFProbeError> WorkingFile::runFFProbe(const QString& path, const QString& mode)
{
    const QString executable = AppPaths::ffprobePath();
    // Checked ahead of the start so that a missing program gets its own error kind instead of a
    // general launch failure.
    if (!QFileInfo::exists(executable))
        return FFProbeError{FFProbeError::Kind::executableNotFound, {}};

    QStringList arguments;
    // Any other mode passes the path alone, which makes ffprobe print its readable listing.
    if (mode == u"json")
        arguments << QStringLiteral("-v") << QStringLiteral("quiet")
                  << QStringLiteral("-print_format") << QStringLiteral("json")
                  << QStringLiteral("-show_format") << QStringLiteral("-show_streams");
    arguments << path;

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // ffprobe writes the plain listing to standard error, so without merging the text run would
    // come back empty. In the JSON run "-v quiet" keeps log lines from mixing with the report.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return FFProbeError{FFProbeError::Kind::launchFailed, process.errorString()};
    // No time limit (the default gives up after 30 s); QProcess keeps reading
    // the pipe while it waits. The exit status is not examined.
    process.waitForFinished(-1);
    const QByteArray bytes = process.readAll();

    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy object, and the conversion to QString does the work. hasError()
    // therefore has to be asked after this line, and the type must not become auto.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return FFProbeError{FFProbeError::Kind::outputNotUTF8, {}};
    return text;
}

QString WorkingFile::probeErrorText(const FFProbeError& error)
{
    switch (error.kind) {
    case FFProbeError::Kind::executableNotFound:
        return QStringLiteral("ERROR: ffprobe executable not found in app bundle");
    case FFProbeError::Kind::launchFailed:
        return QStringLiteral("ERROR: Failed to run ffprobe: ") + error.systemDescription;
    case FFProbeError::Kind::outputNotUTF8:
        return QStringLiteral("ERROR: Failed to read ffprobe output");
    }
    return {};
}

// A report that does not decode and one without streams both give an empty list, which the
// constructor takes as its cue to try the listing.
QList<TrackInfo> WorkingFile::tracksFromJSON(const QString& json)
{
    QList<TrackInfo> tracks;
    if (const auto probe = FFProbeOutput::decode(json.toUtf8()))
        for (const auto& stream : probe->streams)
            tracks.append(TrackInfo::fromStream(stream));
    return tracks;
}

// Collects one entry at a time: a "Stream #" line closes the entry before it and opens a new one,
// and the "key: value" lines that follow add to it until the next such line.
QList<TrackInfo> WorkingFile::parseStreamListing(const QString& listing)
{
    QList<TrackInfo> tracks;
    // Lines before the first stream (banner, container section, warnings)
    // fill an entry without a stream index, which gives no track.
    QHash<QString, QString> entry;
    const auto finish = [&] {
        if (entry.isEmpty())
            return;
        if (auto track = TrackInfo::fromDictionary(entry))
            tracks.append(std::move(*track));
        entry.clear();
    };

    for (const QString& rawLine : lines(listing)) {
        const QString line = trim(rawLine);
        if (line.startsWith(QLatin1String("Stream #"))) {
            finish();
            entry = readStreamLine(line);
            continue;
        }
        if (line.contains(QLatin1String("Metadata:")) || line.contains(QLatin1String("Side data:"))
            || !line.contains(u':'))
            continue;
        const QStringList pieces = split(line, u':');
        if (pieces.isEmpty())
            continue;
        // "DURATION-eng : 01:53:21.120" is split at each colon, so the value is joined again from
        // all pieces after the key. A repeated key overwrites the earlier value, including one set
        // by readStreamLine().
        entry.insert(trim(pieces.first()), trim(pieces.mid(1).join(u':')));
    }
    // No further "Stream #" line closes the last entry; without this call the last stream would be
    // lost.
    finish();
    return tracks;
}

// Decodes the kept text anew on each call, so a query should hold on to the result while it uses
// parts of it.
std::optional<FFProbeOutput> WorkingFile::decodedProbe() const
{
    return FFProbeOutput::decode(m_ffprobeOutput.toUtf8());
}

// Compares only the start of the trimmed line, and the first match wins. totalFrames() relies on
// this: the key "NUMBER_OF_FRAMES" also finds "NUMBER_OF_FRAMES-eng: 163080" and gives "163080".
std::optional<QString> WorkingFile::textValue(const QString& key) const
{
    for (const QString& line : lines(m_ffprobeOutput)) {
        if (!trim(line).startsWith(key))
            continue;
        // Only the first ":" separates; the value may hold more of them.
        const qsizetype colon = line.indexOf(u':');
        QStringList pieces;
        if (colon < 0) {
            pieces << line;
        } else {
            pieces << line.left(colon) << line.mid(colon + 1);
            pieces.removeAll(QString());
        }
        if (pieces.isEmpty())
            return std::nullopt;
        return trim(pieces.last());
    }
    return std::nullopt;
}

// Keeps the stream order, on which the subtitle selection in TrackInfo depends when it takes the
// first audio track.
QList<TrackInfo> WorkingFile::tracksOfType(const QString& codecType) const
{
    QList<TrackInfo> result;
    for (const TrackInfo& track : m_mediaTracks)
        if (track.codecType == codecType)
            result.append(track);
    return result;
}

QList<TrackInfo> WorkingFile::subtitleTracks() const
{
    return tracksOfType(QStringLiteral("subtitle"));
}

QList<TrackInfo> WorkingFile::audioTracks() const { return tracksOfType(QStringLiteral("audio")); }

// Keeps the video tracks with the largest picture: beside a 1920x1080 stream (2,073,600 pixels) a
// 640x360 one (230,400) is dropped, while two streams of equal size both stay. If no track has a
// usable size, all video tracks are returned.
QList<TrackInfo> WorkingFile::mainVideoTracks() const
{
    const QList<TrackInfo> video = tracksOfType(QStringLiteral("video"));
    // Exact in 128 bits: the product of two 64-bit sizes from a report may not fit in 64.
    __extension__ using Area = __int128;
    const auto area = [](const TrackInfo& t) -> Area {
        return t.resolution.size() == 2 ? Area(t.resolution[0]) * Area(t.resolution[1]) : Area(0);
    };
    Area largest = 0;
    for (const TrackInfo& t : video)
        largest = std::max(largest, area(t));
    if (largest <= 0)
        return video;
    QList<TrackInfo> result;
    for (const TrackInfo& t : video)
        if (area(t) == largest)
            result.append(t);
    return result;
}

// Reads the length from the JSON report only and keeps its fraction. 0.0 also stands for an
// unknown length, as when only a listing is held.
double WorkingFile::durationSeconds() const
{
    if (m_disc)
        return static_cast<double>(m_disc->durationSeconds());
    const auto probe = decodedProbe();
    if (!probe || !probe->format || !probe->format->duration)
        return 0.0;
    return readNumber(*probe->format->duration).value_or(0.0);
}

// Tries the disc, then the report, then a listing line that starts with "Duration". JSON keys
// begin with a quotation mark, so a report without a usable duration normally ends in an empty
// text.
QString WorkingFile::durationText() const
{
    if (m_disc)
        return formatWholeSeconds(m_disc->durationSeconds());
    if (const auto probe = decodedProbe(); probe && probe->format && probe->format->duration)
        if (const auto seconds = readNumber(*probe->format->duration))
            if (const auto whole = wholeSeconds(*seconds))
                return formatWholeSeconds(*whole);

    for (const QString& rawLine : lines(m_ffprobeOutput)) {
        const QString line = trim(rawLine);
        if (!line.startsWith(QLatin1String("Duration")))
            continue;
        // "Duration: 01:53:21.12, start: ..." gives "01:53:21"; "N/A" gives "n/a".
        const QString beforeComma = firstPiece(split(line, u','));
        const QString lastWord = lastPiece(split(beforeComma, u' '));
        return firstPiece(split(lastWord, u'.')).toLower();
    }
    return {};
}

std::optional<QString> WorkingFile::title() const
{
    if (m_disc)
        return m_disc->displayName();
    // A decoded report settles the matter even when it has no title; the line search is left for
    // listings.
    if (const auto probe = decodedProbe()) {
        if (probe->format && probe->format->tags)
            return probe->format->tags->title;
        return std::nullopt;
    }
    return textValue(QStringLiteral("title"));
}

// 0 stands for an unknown count, whether the tag is missing or is not an integer.
qint64 WorkingFile::totalFrames() const
{
    if (m_disc)
        return m_disc->frameCount();
    if (const auto probe = decodedProbe())
        if (const auto* video = firstVideoStream(*probe);
            video && video->tags && video->tags->NUMBER_OF_FRAMES_eng)
            if (const auto frames = readInteger(*video->tags->NUMBER_OF_FRAMES_eng))
                return *frames;
    return readInteger(textValue(QStringLiteral("NUMBER_OF_FRAMES")).value_or(QStringLiteral("0")))
        .value_or(0);
}

bool WorkingFile::hasAVCMVCTrack() const
{
    if (m_disc)
        return true;
    if (const auto probe = decodedProbe())
        if (const auto* video = firstVideoStream(*probe)) {
            // The first video stream decides alone.
            const auto mode = video->tags ? video->tags->stereo_mode : std::nullopt;
            // An absent pixel format or mode compares unequal and gives false. The format must
            // match as a whole, so "yuv420p10le" does not count.
            return video->pix_fmt == QStringLiteral("yuv420p")
                   && (mode == QStringLiteral("block_lr") || mode == QStringLiteral("block_rl"));
        }
    // The two marks are gathered apart because a listing has the pixel format on the "Stream" line
    // and the stereo mode on a metadata line below it.
    bool yuv420Video = false;
    bool stereoTag = false;
    for (const QString& line : lines(m_ffprobeOutput)) {
        if (line.contains(QLatin1String("Video:")) && line.contains(QLatin1String("yuv420p")))
            yuv420Video = true;
        if (line.contains(QLatin1String("stereo_mode"))
            && (line.contains(QLatin1String("block_lr"))
                || line.contains(QLatin1String("block_rl"))))
            stereoTag = true;
    }
    return yuv420Video && stereoTag;
}

// The first video stream's tag is returned as it stands, whatever its value, whereas the line
// search recognises only the two block modes. "n/a" means that neither gave a mode.
QString WorkingFile::stereoMode() const
{
    if (m_disc)
        return QStringLiteral("block_lr");
    if (const auto probe = decodedProbe())
        if (const auto* video = firstVideoStream(*probe);
            video && video->tags && video->tags->stereo_mode)
            return *video->tags->stereo_mode;
    // The line scan may also hit another stream's JSON line.
    for (const QString& line : lines(m_ffprobeOutput)) {
        if (!line.contains(QLatin1String("stereo_mode")))
            continue;
        if (line.contains(QLatin1String("block_lr")))
            return QStringLiteral("block_lr");
        if (line.contains(QLatin1String("block_rl")))
            return QStringLiteral("block_rl");
    }
    return QStringLiteral("n/a");
}

} // namespace veltrine
