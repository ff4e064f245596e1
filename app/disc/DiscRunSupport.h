#pragma once

#include "DiscTitleInfo.h"
#include "VideoOutputSetting.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace veltrine {

class ChildProcess;
class InputFile;

// A title that MakeMKV is still writing while the conversion runs.
class DiscExtraction {
public:
    virtual ~DiscExtraction() = default;
    // The running makemkvcon.
    virtual std::shared_ptr<ChildProcess> process() const = 0;
    // After makemkvcon has exited: whether it finished the title (judged
    // once its whole output is read).
    virtual bool finishedTitle() const = 0;
    // The MakeMKV messages worth showing after a failure.
    virtual QStringList significantMessages() const = 0;
};

// What a disc title's extraction gives the run.
struct GrowingExtraction {
    QString mkvPath;                   // the script's input
    std::optional<QString> workFolder; // the hidden folder beside the output
    // Present while makemkvcon still writes the title.
    std::shared_ptr<DiscExtraction> extraction;
};

// The disc work a run of a disc title needs: extracting the title first and
// tidying up afterwards. Called on the run's thread unless said otherwise.
class DiscRunSupport {
public:
    virtual ~DiscRunSupport() = default;

    // The title's size in bytes, for the disk-space check (main thread).
    virtual std::int64_t titleBytes(const DiscTitleInfo& title) const = 0;

    // Blocks until the conversion can start on the title or the title has
    // failed; none means the failure has already been reported.
    virtual std::optional<GrowingExtraction> extractForConversion(
        const std::shared_ptr<InputFile>& entry, const QString& outputFolder)
        = 0;
    // Follows a growing title until MakeMKV has finished it; returns at once.
    virtual void monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>& extraction,
                                          const QString& mkvPath, VideoOutputSetting layout)
        = 0;
    // Moves the MKV of a failed run beside the output under the entry's name
    // (outside a batch the entry then becomes a file entry for it) and removes
    // the work folder.
    virtual void keepExtractedMKV(const QString& workFolder, const std::shared_ptr<InputFile>& entry)
        = 0;
    // After the script: keeps or drops the MKV, removes the work folder.
    virtual void cleanUpDiscWork(const std::optional<QString>& workFolder,
                                 const std::shared_ptr<InputFile>& entry, bool completed)
        = 0;
    // The run ends before its script ran (no script, no work folder, a failed
    // launch): ends a running makemkvcon and waits for it, keeps the MKV only
    // when MakeMKV had finished it, and removes the work folder.
    virtual void abandonExtraction(const GrowingExtraction& extraction,
                                   const std::shared_ptr<InputFile>& entry)
        = 0;
};

} // namespace veltrine
