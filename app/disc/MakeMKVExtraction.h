#pragma once

#include "DiscRunSupport.h"
#include "MakeMKVOutputHandler.h"
#include "MakeMKVSource.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrine {

class ChildProcess;
class MakeMKVMessageLog;

// One title that makemkvcon writes as an MKV into a work folder: the
// process, every message it printed and the folder. A thread of its own
// reads the output (MakeMKVOutputHandler) from the start until makemkvcon has
// exited and what it wrote is read.
//
// Safe from any thread. The reader is joined before anything is judged, so
// a message printed just before the exit always counts.
class MakeMKVExtraction final : public DiscExtraction {
public:
    // "-r --progress=-same [--noscan] mkv <source> <title> <folder>";
    // --noscan for an image or a folder.
    static QStringList arguments(const MakeMKVSource& source, qint64 titleId,
                                 const QString& workFolder);

    // Takes over a makemkvcon that has just been started.
    MakeMKVExtraction(std::shared_ptr<ChildProcess> process, QString outputFolder,
                      std::chrono::milliseconds killGrace = std::chrono::milliseconds(1000));
    // Ends a makemkvcon that still runs and waits for the reader.
    ~MakeMKVExtraction() override;
    MakeMKVExtraction(const MakeMKVExtraction&) = delete;
    MakeMKVExtraction& operator=(const MakeMKVExtraction&) = delete;

    // Starts the reader (once); the callbacks run on its thread.
    void startReading(MakeMKVOutputHandler::MessageCallback onMessage,
                      MakeMKVOutputHandler::ProgressCallback onProgress);

    std::shared_ptr<ChildProcess> process() const override { return m_process; }
    const std::shared_ptr<MakeMKVMessageLog>& log() const { return m_log; }
    const QString& outputFolder() const { return m_outputFolder; }

    // Once makemkvcon has exited: waits until its output is read to the end.
    // Returns at once while it still runs (false).
    bool waitForOutput() const;
    // The finished MKV: none while makemkvcon runs, when it exited with a
    // status other than 0, when a message has a failure code, or when its
    // folder holds no MKV. Reads the output to its end first.
    std::optional<QString> finishedMKV() const;
    bool finishedTitle() const override { return finishedMKV().has_value(); }
    QStringList significantMessages() const override;

private:
    const std::shared_ptr<ChildProcess> m_process;
    const QString m_outputFolder;
    const std::chrono::milliseconds m_killGrace;
    const std::shared_ptr<MakeMKVMessageLog> m_log;
    mutable std::mutex m_readerLock;
    mutable std::thread m_reader;
};

namespace MakeMKVTool {

// An MKV must have grown past this before a conversion starts on it.
inline constexpr std::int64_t growingThreshold = 67'108'863;

// The first MKV of a folder (extension compared in lower case), in file-name
// order (readdir's order differs between file systems); none when there is
// none or the folder cannot be read.
std::optional<QString> firstMKV(const QString& folder);
// The first MKV larger than growingThreshold; files whose size cannot be
// read are skipped.
std::optional<QString> findGrowingMKV(const QString& folder);

} // namespace MakeMKVTool
} // namespace veltrine
