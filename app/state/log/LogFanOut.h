#pragma once

#include <QString>

#include <functional>

class QObject;

namespace veltrine {

class ConsoleManager;
class ConsoleMirror;
class MainDispatcher;
class RunLog;

// The one path by which a message reaches the console, the run log, the
// console mirror file and the output parser. Callable from any thread; never
// waits for the main thread or the disk (except the mirror's raw write).
class LogFanOut {
public:
    using Parse = std::function<void(const QString& text)>;

    // `parse` runs on the main thread, queued on `parseContext` (dropped if
    // that object is gone by then; the dispatcher itself when null).
    LogFanOut(ConsoleManager& console, RunLog& runLog, ConsoleMirror& mirror,
              MainDispatcher& dispatcher, Parse parse, QObject* parseContext);

    // In this order: console append (queued), run-log append (queued on its
    // thread), mirror write (on this thread), parse (queued). Texts logged
    // from one thread keep their order in every target, and the console
    // always has a text before the parser sees it.
    void log(const QString& text) const;

private:
    ConsoleManager& m_console;
    RunLog& m_runLog;
    ConsoleMirror& m_mirror;
    MainDispatcher& m_dispatcher;
    Parse m_parse;
    QObject* m_parseContext;
};

} // namespace veltrine
