#pragma once

#include <QString>

#include <functional>

namespace veltrine {

// Takes a disc out of its drive once nothing more is to be read from it: the
// volume mounted at a folder is unmounted and its drive opened.
class VolumeEjector {
public:
    struct Result {
        bool ok = false;
        QString errorText; // why not, when not ok
        int code = 0;      // the ejecting program's exit status; -1 when it did not run
    };
    using Done = std::function<void(const Result& result)>;

    virtual ~VolumeEjector() = default;

    // Main thread; returns at once. `done` runs later on the main thread,
    // once, unless the ejector is destroyed first.
    virtual void eject(const QString& mountPoint, Done done) = 0;
};

} // namespace veltrine
