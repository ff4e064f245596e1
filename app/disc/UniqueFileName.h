#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace veltrine {

// The path in `folder` for `fileName` where nothing exists yet: the name
// itself, else the base name with " 2", " 3", … before the extension.
QString uniqueFileURL(const QString& fileName, const QString& folder);

// Where a move without replacing landed, or why it failed.
struct MoveResult {
    std::optional<QString> destination;
    QString error; // the system's description when there is no destination
};

// Moves `source` into `folder` under `fileName`, or the next free name of
// uniqueFileURL, and never replaces anything: a name taken after it was
// looked at moves on to the next candidate. Both must be on one file system
// (a rename). File systems without an exclusive rename get a link and an
// unlink; where links are refused too, the rename follows a fresh look.
MoveResult moveWithoutReplacing(const QString& source, const QString& fileName,
                                const QString& folder);

namespace detail {
// The system calls the move is made of, replaceable to show each fallback.
struct MoveCalls {
    // renameat2(RENAME_NOREPLACE); 0 or an errno value.
    std::function<int(const char* from, const char* to)> renameNoReplace;
    // link(2); 0 or an errno value.
    std::function<int(const char* from, const char* to)> link;
};
MoveCalls systemMoveCalls();
MoveResult moveWithoutReplacing(const QString& source, const QString& fileName,
                                const QString& folder, const MoveCalls& calls);
} // namespace detail

} // namespace veltrine
