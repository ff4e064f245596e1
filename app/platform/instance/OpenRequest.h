#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace veltrine {

// What a later launch sends the running instance, and its answer:
//
//   request = "VELTRINE-OPEN/1\n" { absolute path, NUL } "\n"
//   answer  = "ok\n" (the files were taken) | "refused\n"
//
// Paths are the file system's bytes; each is at most maxPathBytes long, the
// whole request at most maxRequestBytes.
struct OpenRequest {
    static constexpr qsizetype maxPathBytes = 4096;
    static constexpr qsizetype maxRequestBytes = 1024 * 1024;
    static constexpr char taken[] = "ok\n";
    static constexpr char refused[] = "refused\n";

    enum class State { incomplete, complete, malformed };

    State state = State::incomplete;
    QStringList paths; // when complete

    // None when a path is not absolute, holds a NUL or is too long, or the
    // request would be too long.
    static std::optional<QByteArray> encode(const QStringList& paths);
    // The bytes read so far: a whole request, the start of one, or bytes
    // that can never become one (anything after the end included).
    static OpenRequest read(const QByteArray& bytes);
};

} // namespace veltrine
