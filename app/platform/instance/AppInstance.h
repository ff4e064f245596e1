#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace veltrine {

// One running application per user. The first launch holds the application's
// name; a later launch hands the files it was asked to open to the instance
// that holds it and ends, as the desktop's open requests reach a running
// application. The application uses LocalSocketAppInstance; tests also use
// FakeAppInstance.
class AppInstance {
public:
    enum class Claim {
        first,      // this launch holds the name; later launches' files reach the receiver
        handedOver, // the running instance took this launch's files; this launch ends
        refused,    // an instance runs but did not take them (errorText says why)
        alone,      // no name can be held here (errorText says why); this launch runs on its own
    };
    // The absolute paths of the files a later launch was asked to open, in
    // its order; none when it was started without files. Main thread.
    using Receiver = std::function<void(const QStringList& paths)>;

    virtual ~AppInstance() = default;

    // Holds the name, or hands `paths` (absolute) to the instance that holds
    // it. Called once, before anything else of the application is built;
    // returns in bounded time.
    virtual Claim claim(const QStringList& paths) = 0;
    // Why the last claim was refused, or ran alone.
    virtual QString errorText() const = 0;
    // Where later launches' files go. Those that came before a receiver was
    // set are handed over when it is set.
    virtual void setReceiver(Receiver receiver) = 0;
};

} // namespace veltrine
