#pragma once

#include "DiscTitleInfo.h"
#include "VideoOutputSetting.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // After makemkvcon has exited: whether it finished the title.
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
    virtual std::optional<GrowingExtraction> extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                                  const QString& outputFolder) = 0;
    // Follows a growing title until MakeMKV has finished it; returns at once.
    virtual void monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>& extraction, const QString& mkvPath,
                                          VideoOutputSetting layout) = 0;
    // After a failed launch of the script: keeps the extracted MKV.
    virtual void keepExtractedMKV(const QString& workFolder, const std::shared_ptr<InputFile>& entry) = 0;
    // After the script: keeps or drops the MKV, removes the work folder.
    virtual void cleanUpDiscWork(const std::optional<QString>& workFolder, const std::shared_ptr<InputFile>& entry,
                                 bool completed) = 0;
    // The run ends before its script started (no script, no work folder, no
    // output name): ends a running makemkvcon and takes back the work folder.
    virtual void abandonExtraction(const GrowingExtraction& extraction, const std::shared_ptr<InputFile>& entry) = 0;
};

// Stands in until disc reading exists: a disc title is run as if it were a
// file entry at its own path, with nothing to extract or tidy up. Tests may
// hold the run at the point where the extraction would wait.
class DiscRunStandIn final : public DiscRunSupport {
public:
    std::int64_t titleBytes(const DiscTitleInfo& title) const override;
    std::optional<GrowingExtraction> extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                          const QString& outputFolder) override;
    void monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>&, const QString&, VideoOutputSetting) override {}
    void keepExtractedMKV(const QString&, const std::shared_ptr<InputFile>&) override {}
    void cleanUpDiscWork(const std::optional<QString>&, const std::shared_ptr<InputFile>&, bool) override {}
    void abandonExtraction(const GrowingExtraction&, const std::shared_ptr<InputFile>&) override {}

    // Runs on the run's thread where the extraction would wait (tests).
    void setExtractionWait(std::function<void()> wait);

private:
    mutable std::mutex m_lock;
    std::function<void()> m_wait;
};

} // namespace veltrine
