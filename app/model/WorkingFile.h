#pragma once

#include "DiscTitleInfo.h"
#include "FFProbeOutput.h"
#include "TrackInfo.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace veltrine {

// Why one ffprobe run gave no text.
struct FFProbeError {
    enum class Kind { executableNotFound, launchFailed, outputNotUTF8 };
    Kind kind = Kind::executableNotFound;
    QString systemDescription; // launchFailed: the system's description of the error

    friend bool operator==(const FFProbeError&, const FFProbeError&) = default;
};

// A probed input: a file with what ffprobe printed about it (the probe text),
// or a disc title with what MakeMKV said about it. Made once, then only read;
// every query reads the probe text again, nothing decoded is kept.
class WorkingFile {
public:
    WorkingFile() = default;
    WorkingFile(QString filePath, QString ffprobeOutput, std::optional<DiscTitleInfo> disc,
                QList<TrackInfo> mediaTracks);

    // Probes the file: ffprobe's JSON report, or when that gives no track its
    // text listing. Blocks until ffprobe has ended (once or twice), with no
    // time limit; never fails: a failed probe leaves an "ERROR: " text.
    explicit WorkingFile(const QString& filePath);

    // The disc-title form: no probe text, the title's tracks.
    static WorkingFile forDisc(const DiscTitleInfo& disc);

    // One run of the ffprobe beside the application; mode "json" asks for the
    // JSON report, anything else for the plain listing.
    static std::variant<QString, FFProbeError> runFFProbe(const QString& path, const QString& mode);
    static QString probeErrorText(const FFProbeError& error);
    // Every stream of the JSON report as a track; empty when it does not decode.
    static QList<TrackInfo> tracksFromJSON(const QString& json);
    // The tracks of ffprobe's text listing.
    static QList<TrackInfo> parseStreamListing(const QString& listing);

    const QString& filePath() const { return m_filePath; }
    const QString& ffprobeOutput() const { return m_ffprobeOutput; }
    const std::optional<DiscTitleInfo>& disc() const { return m_disc; }
    const QList<TrackInfo>& mediaTracks() const { return m_mediaTracks; }

    std::optional<FFProbeOutput> decodedProbe() const;
    // The value of the first "key : value" line whose trimmed form starts with `key`.
    std::optional<QString> textValue(const QString& key) const;

    QList<TrackInfo> subtitleTracks() const;
    QList<TrackInfo> audioTracks() const;
    // The video tracks with the largest picture (all of them when no size is known).
    QList<TrackInfo> mainVideoTracks() const;
    double durationSeconds() const;
    QString durationText() const; // "hh:mm:ss", "n/a" or empty
    std::optional<QString> title() const;
    qint64 totalFrames() const;
    bool hasAVCMVCTrack() const;
    QString stereoMode() const; // "block_lr", "block_rl", another tag text, or "n/a"

private:
    QList<TrackInfo> tracksOfType(const QString& codecType) const;

    QString m_filePath;
    QString m_ffprobeOutput;
    std::optional<DiscTitleInfo> m_disc;
    QList<TrackInfo> m_mediaTracks;
};

} // namespace veltrine
