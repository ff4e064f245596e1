#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <optional>

namespace veltrine {

// The flags of one run, shared between the main thread (a stop, the output
// parser), the run's own thread and MakeMKV's message handler: each one
// flag or one text, shared safely.
struct RunFlags {
    std::atomic<bool> wasStoppedByUser{false};
    std::atomic<bool> ranOutOfSpace{false};
    std::atomic<bool> extractionFailed{false};

    std::optional<QString> outputPath() const
    {
        QMutexLocker lock(&m_outputPathLock);
        return m_outputPath;
    }
    void setOutputPath(const std::optional<QString>& path)
    {
        QMutexLocker lock(&m_outputPathLock);
        m_outputPath = path;
    }

private:
    mutable QMutex m_outputPathLock;
    std::optional<QString> m_outputPath;
};

} // namespace veltrine
