#include "ConsoleManager.h"

#include "MainDispatcher.h"

#include <QTimer>

namespace veltrine {

ConsoleManager& ConsoleManager::shared()
{
    // Heap and never deleted: log calls may still arrive at exit.
    static ConsoleManager* const console = [] {
        MainDispatcher& dispatcher = MainDispatcher::instance();
        auto* c = new ConsoleManager(dispatcher);
        if (c->thread() != dispatcher.thread())
            c->moveToThread(dispatcher.thread());
        return c;
    }();
    return *console;
}

ConsoleManager::ConsoleManager(MainDispatcher& dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_consoleOutput(QStringLiteral("Veltrine Console\n\n"))
    , m_lines{QString::fromLatin1(header), QString()}
{}

void ConsoleManager::setIsConsoleWindowOpen(bool open)
{
    Q_ASSERT(isMainThread());
    m_isConsoleWindowOpen = open;
    emit isConsoleWindowOpenChanged();
    if (open)
        m_dispatcher.post(this, [this] { refreshIfOpen(); });
}

QStringList ConsoleManager::lines() const { return QStringList(m_lines.begin(), m_lines.end()); }

void ConsoleManager::append(const QString& text)
{
    // Always queued, also from the main thread, so texts keep their order
    // with the parse queued right after them.
    m_dispatcher.post(this, [this, text] { appendOnMainThread(text); });
}

void ConsoleManager::appendOnMainThread(const QString& text)
{
    Q_ASSERT(isMainThread());
    // Pieces between line feeds, empty ones kept; a CR LF pair inside the
    // text is one character and does not separate.
    qsizetype start = 0;
    bool first = true;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'\n' || (i > 0 && text[i - 1] == u'\r'))
            continue;
        const QStringView piece = QStringView(text).sliced(start, i - start);
        if (first) {
            m_tail += piece;
            first = false;
        } else {
            m_lines.push_back(std::move(m_tail));
            m_tail = piece.toString();
        }
        start = i + 1;
    }
    const QStringView last = QStringView(text).sliced(start);
    if (first) {
        m_tail += last;
    } else {
        m_lines.push_back(std::move(m_tail));
        m_tail = last.toString();
    }
    while (m_lines.size() > static_cast<size_t>(maxLines))
        m_lines.pop_front();
    scheduleRefresh();
}

void ConsoleManager::scheduleRefresh()
{
    Q_ASSERT(isMainThread());
    if (!m_isConsoleWindowOpen || m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QTimer::singleShot(refreshIntervalMs, Qt::PreciseTimer, this, [this] {
        m_refreshScheduled = false;
        refreshIfOpen();
    });
}

void ConsoleManager::refreshIfOpen()
{
    // The window may have closed since the refresh was planned.
    if (m_isConsoleWindowOpen)
        refresh();
}

void ConsoleManager::refresh()
{
    Q_ASSERT(isMainThread());
    qsizetype length = m_tail.size();
    for (const QString& line : m_lines)
        length += line.size() + 1;
    QString text;
    text.reserve(length);
    for (const QString& line : m_lines) {
        text += line;
        text += u'\n';
    }
    text += m_tail;
    if (text == m_consoleOutput)
        return;
    m_consoleOutput = std::move(text);
    emit consoleOutputChanged();
}

} // namespace veltrine
