#pragma once

#include "MakeMKVSource.h"

#include <QList>

#include <memory>
#include <optional>

namespace veltrine {

class InputFile;

// The disc source an entry's title is read from; none for a file entry.
std::optional<MakeMKVSource> discSourceOf(const InputFile& entry);
// True when the list is not empty and every entry is a title of `source`.
bool allFilesFromSource(const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source);
// The entries that are not titles of `source`, in order.
QList<std::shared_ptr<InputFile>> filesNotFromSource(const QList<std::shared_ptr<InputFile>>& files,
                                                     const MakeMKVSource& source);
// The titles of `source` a running batch still has to convert (status ok,
// not converted yet), in order; none outside a batch, which always releases
// its disc.
QList<std::shared_ptr<InputFile>> pendingTitlesFromDisc(
    const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source, bool batchRunning);

} // namespace veltrine
