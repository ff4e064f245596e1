#include "RunLog.h"

#include "AppIdentity.h"
#include "LogWrite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <unistd.h>

#include "NumberText.h"

#ifndef VELTRINE_VERSION
#define VELTRINE_VERSION ""
#endif
#ifndef VELTRINE_BUILD_NUMBER
#define VELTRINE_BUILD_NUMBER ""
#endif

namespace veltrine {

// Lives on the log's thread; nothing else touches its members.
class RunLogWorker : public QObject {
public:
    explicit RunLogWorker(QString folder) : m_folder(std::move(folder)) {}
    ~RunLogWorker() override { closeFile(); }

    void begin(const QString& name, Date date)
    {
        closeFile();
        QDir().mkpath(m_folder);
        const QString path = m_folder + u'/' + RunLog::fileName(name, date);
        // Replaces a file of the same name; on failure the pending text waits
        // for the next begin.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        m_fd = fd;
        trimPending();
        writeWholeOrDrop(m_fd, (RunLog::headerLine(date) + m_pending).toUtf8());
        m_pending = QString();
        m_trimThreshold = 2 * RunLog::pendingLimit;
        RunLog::prune(m_folder, RunLog::keptLogs);
    }

    void append(const QString& text)
    {
        if (m_fd >= 0) {
            writeWholeOrDrop(m_fd, text.toUtf8());
            return;
        }
        m_pending += text;
        // Trimming needs a grapheme scan, so it waits until the buffer has
        // doubled: each scan is paid for by as much new text as it keeps.
        // The next log still receives exactly the newest characters.
        if (m_pending.size() > m_trimThreshold) {
            trimPending();
            m_trimThreshold = std::max<qsizetype>(2 * RunLog::pendingLimit, 2 * m_pending.size());
        }
    }

    void close() { closeFile(); }

private:
    void closeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Keeps the last pendingLimit user-perceived characters (a CR LF pair or
    // a letter with combining marks counts as one).
    void trimPending()
    {
        // A character is at least one UTF-16 unit, so short text needs no count.
        if (m_pending.size() <= RunLog::pendingLimit)
            return;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_pending);
        finder.toEnd();
        qsizetype start = m_pending.size();
        for (qsizetype kept = 0; kept < RunLog::pendingLimit; ++kept) {
            start = finder.toPreviousBoundary();
            if (start <= 0)
                return;
        }
        m_pending.remove(0, start);
    }

    QString m_folder;
    int m_fd = -1;
    QString m_pending;
    qsizetype m_trimThreshold = 2 * RunLog::pendingLimit;
};

namespace {

// Becomes ready once the log's thread has done everything queued before it.
std::future<void> markQueued(RunLogWorker* worker)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    QMetaObject::invokeMethod(
        worker, [done] { done->set_value(); }, Qt::QueuedConnection);
    return future;
}

} // namespace

RunLog& RunLog::shared()
{
    static RunLog* const log = new RunLog(defaultFolder());
    return *log;
}

QString RunLog::defaultFolder()
{
    // Qt 6.4 has no state location; XDG says to ignore a relative value.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + u'/' + QLatin1String(identity::applicationName) + QStringLiteral("/logs");
}

RunLog::RunLog(const QString& folder)
    : m_folder(folder)
    , m_thread(new QThread)
    , m_worker(new RunLogWorker(folder))
{
    m_thread->setObjectName(QStringLiteral("RunLog"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

RunLog::~RunLog()
{
    // Every earlier operation completes first; then the thread is told to
    // quit directly. A quit queued to the thread itself could end it while
    // this thread is still inside postEvent(): Qt 6.4 wakes the receiver's
    // event dispatcher after releasing the queue's lock, and the ending
    // thread deletes that dispatcher meanwhile.
    if (m_thread->isRunning())
        markQueued(m_worker).wait();
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

void RunLog::begin(const QString& name, Date date)
{
    RunLogWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, name, date] { worker->begin(name, date); }, Qt::QueuedConnection);
}

void RunLog::append(const QString& text)
{
    RunLogWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, text] { worker->append(text); }, Qt::QueuedConnection);
}

void RunLog::close()
{
    RunLogWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker] { worker->close(); }, Qt::QueuedConnection);
}

bool RunLog::waitForIdle(int timeoutMs) const
{
    return markQueued(m_worker).wait_for(std::chrono::milliseconds(timeoutMs))
           == std::future_status::ready;
}

QString RunLog::fileName(const QString& name, Date date)
{
    const qint64 ms = saturatingInt64(std::floor(date.secondsSinceEpoch() * 1000));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QString stamp = QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd HH.mm.ss"));

    QString cleaned = name;
    cleaned.replace(u'/', u'-');
    cleaned.replace(u':', u'-');
    // Horizontal white space only: tabs and space separators, not line breaks.
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0;
    qsizetype to = cleaned.size();
    while (from < to && blank(cleaned[from]))
        ++from;
    while (to > from && blank(cleaned[to - 1]))
        --to;
    cleaned = cleaned.mid(from, to - from);
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("Conversion");
    return stamp + u' ' + cleaned + QStringLiteral(".log");
}

QString RunLog::headerLine(Date date)
{
    return headerLine(date, QStringLiteral(VELTRINE_VERSION), QStringLiteral(VELTRINE_BUILD_NUMBER));
}

QString RunLog::headerLine(Date date, const QString& version, const QString& build)
{
    const qint64 seconds = saturatingInt64(std::floor(date.secondsSinceEpoch()));
    const QString utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    auto orUnknown = [](const QString& s) { return s.isEmpty() ? QStringLiteral("?") : s; };
    return QStringLiteral("Veltrine ") + orUnknown(version) + QStringLiteral(" (")
           + orUnknown(build) + QStringLiteral("), ") + QSysInfo::prettyProductName()
           + QStringLiteral(", ") + utc + QStringLiteral("\n\n");
}

void RunLog::prune(const QString& folder, int keep)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    QStringList logs;
    for (const QString& entry : dir.entryList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (entry.endsWith(QLatin1String(".log")))
            logs.append(entry);
    }
    // Names begin with the timestamp, so the greatest names are the newest.
    std::sort(logs.begin(), logs.end(), [](const QString& a, const QString& b) { return b < a; });
    for (qsizetype i = keep; i < logs.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir.filePath(logs[i])).toStdString(), ignored);
    }
}

} // namespace veltrine
