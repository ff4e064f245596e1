/*
 * Passes a detached start to the installed handler, whose result is returned unchanged, or to
 * QProcess when none is set.
 */
#include "ProcessLauncher.h"

#include <QProcess>

namespace veltrine {

namespace {
ProcessLauncher::Handler& handler()
{
    static ProcessLauncher::Handler h;
    return h;
}
} // namespace

bool ProcessLauncher::startDetached(const QString& program, const QStringList& arguments)
{
    // An empty std::function tests false, which is the state after resetHandler().
    if (handler())
        return handler()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

void ProcessLauncher::setHandler(Handler h) { handler() = std::move(h); }

void ProcessLauncher::resetHandler() { handler() = nullptr; }

} // namespace veltrine
