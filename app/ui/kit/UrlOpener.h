#pragma once

#include <QUrl>

#include <functional>

namespace veltrine {

// Opens web addresses and files with the desktop (the user's browser), or
// hands them to a test's recorder.
class UrlOpener {
public:
    using Handler = std::function<bool(const QUrl&)>;
    static bool open(const QUrl& url);
    static void setHandler(Handler handler);
    static void resetHandler();
};

} // namespace veltrine
