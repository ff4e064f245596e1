#include "MakeMKVExtraction.h"

#include "ChildProcess.h"
#include "MakeMKVMessageLog.h"
#include "ProcessTree.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace veltrine {

QStringList MakeMKVExtraction::arguments(const MakeMKVSource& source, qint64 titleId,
                                         const QString& workFolder)
{
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("--progress=-same")};
    if (source.kind != MakeMKVSource::Kind::disc)
        arguments << QStringLiteral("--noscan");
    arguments << QStringLiteral("mkv") << source.argument() << QString::number(titleId)
              << workFolder;
    return arguments;
}

MakeMKVExtraction::MakeMKVExtraction(std::shared_ptr<ChildProcess> process, QString outputFolder,
                                     std::chrono::milliseconds killGrace)
    : m_process(std::move(process))
    , m_outputFolder(std::move(outputFolder))
    , m_killGrace(killGrace)
    , m_log(std::make_shared<MakeMKVMessageLog>())
{}

MakeMKVExtraction::~MakeMKVExtraction()
{
    std::lock_guard lock(m_readerLock);
    if (!m_reader.joinable())
        return;
    // The reader returns only once makemkvcon has exited.
    if (m_process && m_process->isRunning())
        ProcessTree::terminate(m_process, m_killGrace);
    m_reader.join();
}

void MakeMKVExtraction::startReading(MakeMKVOutputHandler::MessageCallback onMessage,
                                     MakeMKVOutputHandler::ProgressCallback onProgress)
{
    std::lock_guard lock(m_readerLock);
    if (m_reader.joinable() || !m_process)
        return;
    // The thread holds the process and the log, never this object, so the
    // last owner may drop it anywhere.
    m_reader = std::thread(
        [process = m_process, handler = std::make_shared<MakeMKVOutputHandler>(
                                  m_log, std::move(onMessage), std::move(onProgress))] {
            process->readUntilExit(
                [&handler](const char* data, std::size_t size) { handler->feed(data, size); });
            handler->finish();
        });
}

bool MakeMKVExtraction::waitForOutput() const
{
    if (!m_process || m_process->isRunning())
        return false;
    std::lock_guard lock(m_readerLock);
    if (m_reader.joinable())
        m_reader.join();
    return true;
}

std::optional<QString> MakeMKVExtraction::finishedMKV() const
{
    if (!m_process || !waitForOutput())
        return std::nullopt;
    if (m_process->terminationStatus().value_or(-1) != 0)
        return std::nullopt;
    for (const MakeMKVMessage& message : m_log->lines())
        if (MakeMKVTool::failureCodes().contains(message.code))
            return std::nullopt;
    return MakeMKVTool::firstMKV(m_outputFolder);
}

QStringList MakeMKVExtraction::significantMessages() const
{
    waitForOutput();
    return MakeMKVTool::significantMessages(m_log->lines());
}

namespace MakeMKVTool {

namespace {

struct FolderEntry {
    std::string name;
    std::optional<std::int64_t> size;
};

// The MKVs of a folder, by name in byte order.
std::vector<FolderEntry> mkvFiles(const QString& folder)
{
    std::vector<FolderEntry> entries;
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 4)
            continue;
        std::string extension = name.substr(name.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension != ".mkv")
            continue;
        FolderEntry item{name, std::nullopt};
        struct stat info;
        if (::fstatat(::dirfd(dir), name.c_str(), &info, 0) == 0)
            item.size = static_cast<std::int64_t>(info.st_size);
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

QString joined(const QString& folder, const std::string& name)
{
    return folder + u'/' + QFile::decodeName(QByteArray::fromStdString(name));
}

} // namespace

std::optional<QString> firstMKV(const QString& folder)
{
    const std::vector<FolderEntry> entries = mkvFiles(folder);
    if (entries.empty())
        return std::nullopt;
    return joined(folder, entries.front().name);
}

std::optional<QString> findGrowingMKV(const QString& folder)
{
    for (const FolderEntry& entry : mkvFiles(folder))
        if (entry.size && *entry.size > growingThreshold)
            return joined(folder, entry.name);
    return std::nullopt;
}

} // namespace MakeMKVTool
} // namespace veltrine
