/*
 * Derives what the application shows for a disc title from MakeMKV's listing: a name, a track list
 * in ffprobe's terms and a label that tells titles of one disc apart. The track list is built
 * stream by stream, with codec names translated by ffprobeCodecName, so that code reading probed
 * tracks can read these as well. The labels from titleQualifiers have the form that displayName
 * appends in parentheses when a title's qualifier is set.
 */
#include "DiscTitleInfo.h"

#include "DiscName.h"
#include "NumberText.h"

#include <QDir>
#include <QFileInfo>

namespace veltrine {

QString DiscTitleInfo::displayName() const
{
    QString name = cleanDiscName(discName.isEmpty() ? title.name : discName);
    if (name.isEmpty()) {
        // Nothing was left after cleaning, so the file name stands in: "out/title_t01.mkv" gives
        // "title_t01". It is not cleaned or title-cased.
        const QString file = title.outputFileName.section(u'/', -1);
        const qsizetype dot = file.lastIndexOf(u'.');
        name = dot >= 0 ? file.left(dot) : file;
    }
    if (qualifier)
        name += QStringLiteral(" (") + *qualifier + u')';
    return name;
}

QList<TrackInfo> DiscTitleInfo::mediaTracks() const { return discTitleMediaTracks(title); }

// Streams keep their listed order. A stream that is skipped, whether MVC or of another type,
// leaves before the append and so uses up no number.
QList<TrackInfo> discTitleMediaTracks(const MakeMKVTitle& title)
{
    QList<TrackInfo> tracks;
    const bool is3D = title.isMVC3D();
    for (const MakeMKVStream& stream : title.streams) {
        if (stream.codecShort.contains(QLatin1String("MVC")))
            continue;
        TrackInfo track;
        // The number is the track's position in the result, not in the listing: video, MVC video
        // and audio become tracks 0 and 1, with the audio at 1.
        track.streamIndex = tracks.size();
        track.language = stream.languageCode;
        if (stream.type == QLatin1String("Video")) {
            track.codecType = QStringLiteral("video");
            track.codecName = QStringLiteral("h264");
            track.resolution = stream.resolution;
            if (const std::optional<double> rate = stream.fps())
                track.fps = QString::fromStdString(formatShortestWithPoint(*rate))
                            + QStringLiteral(" fps");
            track.pixelFormat = QStringLiteral("yuv420p");
            // The MVC stream itself was skipped above, so the stereo mode on the remaining video
            // track is what still shows that the title is 3D.
            if (is3D)
                track.stereoMode = QStringLiteral("block_lr");
        } else if (stream.type == QLatin1String("Audio")) {
            track.codecType = QStringLiteral("audio");
            track.codecName = ffprobeCodecName(stream.codecShort);
            QStringList details;
            // Empty parts are left out so that no stray comma appears when one of the two texts is
            // missing.
            for (const QString& part : {stream.codecLong, stream.name})
                if (!part.isEmpty())
                    details << part;
            track.audioDetails = details.join(QStringLiteral(", "));
            track.channels = stream.channels;
        } else if (stream.type == QLatin1String("Subtitles")) {
            track.codecType = QStringLiteral("subtitle");
            track.codecName = ffprobeCodecName(stream.codecShort);
            track.isForced = (stream.flags & 4096) != 0;
        } else {
            continue;
        }
        tracks << track;
    }
    return tracks;
}

QMap<qint64, QString> titleQualifiers(const QList<MakeMKVTitle>& titles)
{
    QMap<qint64, QString> qualifiers;
    if (titles.size() < 2)
        return qualifiers;
    qsizetype main = 0;
    // The strict comparison lets the first of several equally large titles be the main one, which
    // gets no label.
    for (qsizetype i = 1; i < titles.size(); ++i)
        if (titles[i].bytes > titles[main].bytes)
            main = i;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (i == main)
            continue;
        // With the main title excluded, lengths of 59, 60 and 89 seconds give "59 s", "1 min" and
        // "1 min".
        const qint64 seconds = titles[i].durationSeconds;
        QString label;
        if (seconds < 60) {
            label = QString::number(seconds) + QStringLiteral(" s");
        } else {
            // Minutes rounded, halves away from zero (90 s is 2 min),
            // without an addition that could overflow.
            const qint64 minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
            label = QString::number(minutes) + QStringLiteral(" min");
        }
        qualifiers.insert(titles[i].id, QStringLiteral("Title ") + QString::number(titles[i].id)
                                            + QStringLiteral(", ") + label);
    }
    return qualifiers;
}

// Names are compared whole and with their case, so "DTS" does not catch "DTS-HD MA" and the order
// of the table does not matter. The results must match the names other code compares with:
// InputFile::expectedStepCount looks for "hdmv_pgs_subtitle".
QString ffprobeCodecName(const QString& makeMKVCodec)
{
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("DTS-HD MA"), QStringLiteral("dts")},
        {QStringLiteral("DTS-HD HR"), QStringLiteral("dts")},
        {QStringLiteral("DTS"), QStringLiteral("dts")},
        {QStringLiteral("DTS-ES"), QStringLiteral("dts")},
        {QStringLiteral("DTS Express"), QStringLiteral("dts")},
        {QStringLiteral("DD"), QStringLiteral("ac3")},
        {QStringLiteral("DD+"), QStringLiteral("eac3")},
        {QStringLiteral("E-AC3"), QStringLiteral("eac3")},
        {QStringLiteral("TrueHD"), QStringLiteral("truehd")},
        {QStringLiteral("LPCM"), QStringLiteral("pcm_bluray")},
        {QStringLiteral("AAC"), QStringLiteral("aac")},
        {QStringLiteral("FLAC"), QStringLiteral("flac")},
        {QStringLiteral("MPEG"), QStringLiteral("mp2")},
        {QStringLiteral("PGS"), QStringLiteral("hdmv_pgs_subtitle")},
        {QStringLiteral("VobSub"), QStringLiteral("dvd_subtitle")},
        {QStringLiteral("SRT"), QStringLiteral("subrip")},
    };
    for (const auto& [makeMKV, ffprobe] : table)
        if (makeMKV == makeMKVCodec)
            return ffprobe;
    return makeMKVCodec.toLower();
}

bool isBlurayFolder(const QString& folder)
{
    // QFileInfo::exists accepts a file as well as a folder, but not a symbolic link whose target
    // is missing.
    return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("BDMV")));
}

} // namespace veltrine
