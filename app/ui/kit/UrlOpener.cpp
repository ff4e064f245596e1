/*
 * Sends a URL to the installed handler, or to the desktop when there is none, and returns the
 * success flag of that call.
 */
#include "UrlOpener.h"

#include <QDesktopServices>

namespace veltrine {

namespace {
UrlOpener::Handler& handler()
{
    static UrlOpener::Handler h;
    return h;
}
} // namespace

bool UrlOpener::open(const QUrl& url)
{
    if (handler())
        return handler()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setHandler(Handler h) { handler() = std::move(h); }

void UrlOpener::resetHandler() { handler() = nullptr; }

} // namespace veltrine
