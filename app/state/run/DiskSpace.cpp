#include "DiskSpace.h"

#include "InputFile.h"
#include "Localizer.h"
#include "MountedVolumes.h"
#include "NumberText.h"
#include "ProcMountedVolumes.h"
#include "ScriptSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

namespace veltrine {

namespace {

class SystemVolumes final : public DiskSpace::VolumeSource {
public:
    explicit SystemVolumes(std::shared_ptr<const MountedVolumes> mounts)
        : m_mounts(std::move(mounts))
    {}

    bool isExternal(const QString& path) const override { return m_mounts->isExternal(path); }

    std::optional<DiskSpace::Volume> volume(const QString& folder) const override
    {
        if (folder.isEmpty())
            return std::nullopt;
        const QStorageInfo info(folder);
        if (!info.isValid() || !info.isReady())
            return std::nullopt;
        DiskSpace::Volume volume;
        volume.rootPath = info.rootPath();
        volume.name = info.name();
        const qint64 available = info.bytesAvailable();
        if (available >= 0)
            volume.available = available;
        return volume;
    }

private:
    std::shared_ptr<const MountedVolumes> m_mounts;
};

QString lastPathComponent(const QString& folder)
{
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned == QLatin1String("/"))
        return cleaned;
    return cleaned.section(u'/', -1);
}

} // namespace

DiskSpace::Estimate DiskSpace::estimate(const EstimateInput& input)
{
    const double size = static_cast<double>(std::max<std::int64_t>(input.inputBytes, 0));
    double factor;
    if (input.format == VideoOutputSetting::spatial)
        factor = 2.0;
    else if (input.container == VideoContainerSetting::mp4)
        factor = 1.0;
    else
        factor = input.embedsSubtitles ? 3.0 : 2.0;

    const double ratio = std::min(1.0, 0.2 * std::pow(2.0, (23 - input.crf) / 6.0));
    const double video = ratio * size;
    const double audio = input.passthroughAudio ? 0.1 * size : 0.0;
    const double main = video + audio;
    const double copy = input.make2DCopy ? 0.5 * video + audio : 0.0;

    double peak = std::max(factor * main + copy, factor * copy + main);
    if (input.isDiscTitle)
        peak += size;
    return Estimate{saturatingInt64(main + copy), saturatingInt64(peak)};
}

DiskSpace::EstimateInput DiskSpace::estimateInput(const InputFile& file, std::int64_t inputBytes)
{
    const ScriptSettings settings(file);
    EstimateInput input;
    input.inputBytes = inputBytes;
    input.isDiscTitle = file.disc.has_value();
    input.crf = settings.crf;
    input.format = settings.format;
    input.container = file.settings.selectedContainer;
    input.embedsSubtitles = settings.subtitleEmbed != QLatin1String("NONE")
                            && !file.workingFile.subtitleTracks().isEmpty();
    input.passthroughAudio = settings.passthroughAudio;
    input.make2DCopy = file.settings.make2DCopy;
    return input;
}

std::int64_t DiskSpace::fileSize(const QString& path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo info(path);
    return info.exists() ? std::max<qint64>(info.size(), 0) : 0;
}

std::int64_t DiskSpace::combinedEstimate(const QList<Estimate>& estimates)
{
    std::int64_t finished = 0;
    std::int64_t largestExtra = 0;
    for (const Estimate& e : estimates) {
        finished = saturatingInt64(static_cast<double>(finished) + static_cast<double>(e.finished));
        largestExtra = std::max(largestExtra, e.peak - e.finished);
    }
    return saturatingInt64(static_cast<double>(finished) + static_cast<double>(largestExtra));
}

QString DiskSpace::formatBytes(std::int64_t bytes)
{
    return formatBytes(bytes, language::currentLocale());
}

QString DiskSpace::formatBytes(std::int64_t bytes, const QLocale& locale)
{
    const long long gigabytes = std::llround(static_cast<double>(bytes)
                                             / static_cast<double>(gigabyte));
    return locale.toString(static_cast<qlonglong>(gigabytes)) + QStringLiteral(" GB");
}

std::shared_ptr<const DiskSpace::VolumeSource> DiskSpace::systemVolumes()
{
    static const auto source = std::make_shared<SystemVolumes>(
        std::make_shared<ProcMountedVolumes>());
    return source;
}

std::shared_ptr<const DiskSpace::VolumeSource> DiskSpace::systemVolumes(
    std::shared_ptr<const MountedVolumes> mounts)
{
    if (!mounts)
        return systemVolumes();
    return std::make_shared<SystemVolumes>(std::move(mounts));
}

QString DiskSpace::volumeName(const QString& folder, const VolumeSource& source)
{
    // Most Linux volumes have no label (ext4 and tmpfs rarely do): the mount
    // point names them then. A folder that cannot be read (gone meanwhile) is
    // on the volume of its nearest parent that can.
    QString path = QDir::cleanPath(folder);
    while (!path.isEmpty()) {
        if (const std::optional<Volume> volume = source.volume(path))
            return volume->name.isEmpty() ? lastPathComponent(volume->rootPath) : volume->name;
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0 || path == QLatin1String("/"))
            break;
        path = slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
    return QStringLiteral("/");
}

std::optional<std::int64_t> DiskSpace::availableCapacity(const QString& folder,
                                                         const VolumeSource& source)
{
    const std::optional<Volume> volume = source.volume(folder);
    return volume ? volume->available : std::nullopt;
}

std::optional<std::int64_t> DiskSpace::purgeableSpace(const QString&, const VolumeSource&)
{
    return std::nullopt;
}

QList<DiskSpace::VolumeGroup> DiskSpace::groupByOutputVolume(
    const QList<std::shared_ptr<InputFile>>& files, const VolumeSource& source)
{
    QList<VolumeGroup> groups;
    for (const std::shared_ptr<InputFile>& file : files) {
        if (!file)
            continue;
        const std::optional<Volume> volume = source.volume(file->outputFolder);
        // An unreadable volume stays a group of its own folder; it is skipped
        // by the check, and must not hide a readable one.
        const QString key = volume ? volume->rootPath : QStringLiteral("?") + file->outputFolder;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const VolumeGroup& g) { return g.key == key; });
        if (it == groups.end()) {
            groups.append(VolumeGroup{key, volumeName(file->outputFolder, source), {}});
            it = groups.end() - 1;
        }
        it->files.append(file);
    }
    return groups;
}

bool DiskSpace::confirm(const QList<std::shared_ptr<InputFile>>& files,
                        const EstimateFor& estimateFor, const VolumeSource& source, const Ask& ask)
{
    for (const VolumeGroup& group : groupByOutputVolume(files, source)) {
        const QString folder = group.files.front()->outputFolder;
        const std::optional<std::int64_t> available = availableCapacity(folder, source);
        if (!available)
            continue;
        QList<Estimate> estimates;
        for (const auto& file : group.files)
            estimates.append(estimateFor(*file));
        const std::int64_t needed = combinedEstimate(estimates);
        if (*available >= needed)
            continue;

        Warning warning;
        warning.volumeName = group.name;
        warning.needed = needed;
        warning.available = *available;
        warning.title = L("Low Disk Space");
        warning.informative = L("This conversion needs about %1 at its peak. %2 has %3 free.")
                                  .arg(formatBytes(needed), group.name, formatBytes(*available));
        warning.informative += QStringLiteral("\n\n")
                               + L("The conversion stops if the disk fills up.");
        if (!ask || !ask(warning))
            return false;
    }
    return true;
}

QString conversionStoppedOutOfSpaceMessage(const QString& folder,
                                           const DiskSpace::VolumeSource& source)
{
    return L("Conversion stopped because %1 ran out of space.")
        .arg(DiskSpace::volumeName(folder, source));
}

} // namespace veltrine
