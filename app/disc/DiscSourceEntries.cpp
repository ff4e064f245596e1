/*
 * Sorts entries by the disc source they carry. The list queries compare through discSourceOf(), so
 * an entry without disc data matches no source, and the filters keep the list's order.
 */
#include "DiscSourceEntries.h"

#include "InputFile.h"

namespace veltrine {

std::optional<MakeMKVSource> discSourceOf(const InputFile& entry)
{
    if (!entry.disc)
        return std::nullopt;
    return entry.disc->source;
}

bool allFilesFromSource(const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source)
{
    if (files.isEmpty())
        return false;
    // A null entry makes the answer false here, while the filters below skip it.
    for (const auto& file : files)
        if (!file || discSourceOf(*file) != source)
            return false;
    return true;
}

QList<std::shared_ptr<InputFile>> filesNotFromSource(const QList<std::shared_ptr<InputFile>>& files,
                                                     const MakeMKVSource& source)
{
    QList<std::shared_ptr<InputFile>> out;
    for (const auto& file : files)
        if (file && discSourceOf(*file) != source)
            out << file;
    return out;
}

QList<std::shared_ptr<InputFile>> pendingTitlesFromDisc(
    const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source, bool batchRunning)
{
    QList<std::shared_ptr<InputFile>> out;
    if (!batchRunning)
        return out;
    // Titles with another status or already converted are left out, so an empty result means
    // nothing of this source is still to come.
    for (const auto& file : files)
        if (file && discSourceOf(*file) == source && file->status == InputFileStatus::ok
            && !file->isConverted)
            out << file;
    return out;
}

} // namespace veltrine
