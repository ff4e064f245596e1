#pragma once

#include "VideoContainerSetting.h"
#include "VideoOutputSetting.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrine {

class InputFile;
class MountedVolumes;

// The free-space check before a run: how much room each entry's products
// take at their peak, summed per output volume and compared with the volume's
// free space. Sizes are bytes; a gigabyte is 1,000,000,000 bytes.
class DiskSpace {
public:
    static constexpr std::int64_t gigabyte = 1'000'000'000;

    struct Estimate {
        std::int64_t finished = 0; // the products once the run has finished
        std::int64_t peak = 0;     // the run at its largest, intermediates included
        friend bool operator==(const Estimate&, const Estimate&) = default;
    };

    // What an entry's estimate depends on.
    struct EstimateInput {
        std::int64_t inputBytes = 0;
        bool isDiscTitle = false; // the extracted MKV counts towards the peak
        int crf = 23;
        VideoOutputSetting format = VideoOutputSetting::sideBySide;
        VideoContainerSetting container = VideoContainerSetting::mp4;
        bool embedsSubtitles = false; // an MKV gets subtitle tracks
        bool passthroughAudio = false;
        bool make2DCopy = false;
    };

    static Estimate estimate(const EstimateInput& input);
    // The input of an entry whose source is `inputBytes` large (for a disc
    // title the title's size, for a file its size on disk, 0 when unknown).
    static EstimateInput estimateInput(const InputFile& file, std::int64_t inputBytes);
    // The size of an entry's input file; 0 when it cannot be read.
    static std::int64_t fileSize(const QString& path);

    // Entries of one volume run one after another, so only one of them is at
    // its peak at a time: all finished sizes plus the largest extra of a peak.
    static std::int64_t combinedEstimate(const QList<Estimate>& estimates);

    // Whole gigabytes, halves rounded away from zero: "2 GB".
    static QString formatBytes(std::int64_t bytes);
    static QString formatBytes(std::int64_t bytes, const QLocale& locale);

    // A volume as the check sees it.
    struct Volume {
        QString rootPath; // tells volumes apart
        QString name;     // the volume's label; may be empty
        std::optional<std::int64_t> available;
    };

    // Where volume facts come from: the system, or a test's table.
    class VolumeSource {
    public:
        virtual ~VolumeSource() = default;
        // The volume holding `folder`; none when it cannot be read (for
        // example, the folder does not exist).
        virtual std::optional<Volume> volume(const QString& folder) const = 0;
        // Whether `path` (which need not exist) lies on an external volume:
        // a removable device, or one mounted under /media or /run/media. A
        // source that cannot tell says no.
        virtual bool isExternal(const QString& path) const
        {
            (void)path;
            return false;
        }
    };
    // QStorageInfo for the space, the kernel's mount table for "external".
    static std::shared_ptr<const VolumeSource> systemVolumes();
    // The same with another mount table (tests).
    static std::shared_ptr<const VolumeSource> systemVolumes(
        std::shared_ptr<const MountedVolumes> mounts);

    // The volume's label, else the last component of its mount point ("/"
    // for the root file system); never the folder's own name. A folder whose
    // volume cannot be read is looked up through its parents.
    static QString volumeName(const QString& folder, const VolumeSource& source);
    static std::optional<std::int64_t> availableCapacity(const QString& folder,
                                                         const VolumeSource& source);
    // Space the system would free on demand. Linux keeps no such reserve of
    // deleted files, so there is never any, and the warning has no note on it.
    static std::optional<std::int64_t> purgeableSpace(const QString& folder,
                                                      const VolumeSource& source);

    struct VolumeGroup {
        QString key;                             // the volume's root path
        QString name;                            // its name for the user
        QList<std::shared_ptr<InputFile>> files; // in input order
    };
    // Entries grouped by the volume of their output folder, groups in the
    // order of their first entry. Volumes are told apart by their mount
    // point, not their name: two discs may carry the same label.
    static QList<VolumeGroup> groupByOutputVolume(const QList<std::shared_ptr<InputFile>>& files,
                                                  const VolumeSource& source);

    // The question for a volume that is too small.
    struct Warning {
        QString volumeName;
        std::int64_t needed = 0;
        std::int64_t available = 0;
        QString title;       // "Low Disk Space"
        QString informative; // the text under it
    };
    // True for "Convert Anyway".
    using Ask = std::function<bool(const Warning& warning)>;
    using EstimateFor = std::function<Estimate(const InputFile& file)>;

    // True to go on with the start. Asks once per volume whose free space is
    // below its entries' combined estimate; the first answer other than
    // "Convert Anyway" ends the check. A volume whose free space cannot be
    // read is not checked.
    static bool confirm(const QList<std::shared_ptr<InputFile>>& files,
                        const EstimateFor& estimateFor, const VolumeSource& source, const Ask& ask);
};

// The final message of a run that filled its output's volume.
QString conversionStoppedOutOfSpaceMessage(
    const QString& folder, const DiskSpace::VolumeSource& source = *DiskSpace::systemVolumes());

} // namespace veltrine
