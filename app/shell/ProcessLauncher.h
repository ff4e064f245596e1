#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace veltrine {

// Starts programs that outlive the request (the relaunch shell), or hands the
// command to a test's recorder. Arguments are passed as separate words, never
// through a shell's parsing.
class ProcessLauncher {
public:
    using Handler = std::function<bool(const QString& program, const QStringList& arguments)>;

    // True when the program started.
    static bool startDetached(const QString& program, const QStringList& arguments);

    static void setHandler(Handler handler);
    static void resetHandler();
};

} // namespace veltrine
