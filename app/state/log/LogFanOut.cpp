/*
 * Hands each text to the console, run log and mirror in turn, then queues the parser if there is
 * one.
 */
#include "LogFanOut.h"

#include "ConsoleManager.h"
#include "ConsoleMirror.h"
#include "MainDispatcher.h"
#include "RunLog.h"

namespace veltrine {

LogFanOut::LogFanOut(ConsoleManager& console, RunLog& runLog, ConsoleMirror& mirror,
                     MainDispatcher& dispatcher, Parse parse, QObject* parseContext)
    : m_console(console)
    , m_runLog(runLog)
    , m_mirror(mirror)
    , m_dispatcher(dispatcher)
    , m_parse(std::move(parse))
    , m_parseContext(parseContext)
{}

void LogFanOut::log(const QString& text) const
{
    m_console.append(text);
    m_runLog.append(text);
    m_mirror.write(text);
    if (m_parse) {
        QObject* context = m_parseContext ? m_parseContext : &m_dispatcher;
        // The lambda holds its own copies of parser and text, so it does not need this object when
        // it runs.
        m_dispatcher.post(context, [parse = m_parse, text] { parse(text); });
    }
}

} // namespace veltrine
