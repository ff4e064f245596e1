#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace veltrine {

// The optional plain-text copy of everything logged, named by the
// "ConsoleLogPath" default (also as the launch argument -ConsoleLogPath).
// Opened lazily at the first write of the process, emptied then, and kept
// open for the process's life. Writes come from any thread; one lock keeps
// texts from different threads from interleaving.
class ConsoleMirror {
public:
    using PathSource = std::function<std::optional<QString>()>;

    // The process-wide mirror, reading the user defaults. Never destroyed.
    static ConsoleMirror& shared();

    // A separate mirror over its own path source (tests).
    explicit ConsoleMirror(PathSource pathSource);
    ~ConsoleMirror();
    ConsoleMirror(const ConsoleMirror&) = delete;
    ConsoleMirror& operator=(const ConsoleMirror&) = delete;

    // Writes the UTF-8 bytes of `text` exactly as passed; failures are dropped.
    void write(const QString& text);

    // Whether the mirror file is open (after the first write).
    bool isOpen() const;

private:
    void open();

    PathSource m_pathSource;
    std::once_flag m_openOnce;
    mutable std::mutex m_writeMutex;
    int m_fd = -1;
};

} // namespace veltrine
