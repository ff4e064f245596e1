#pragma once

#include <QSet>
#include <QString>

namespace veltrine {

class UpdateController;

// What the updater asks the application while it checks.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // The channels, besides the default one, whose versions may be offered.
    // Asked once per check.
    virtual QSet<QString> allowedChannels(const UpdateController& updater) = 0;
};

} // namespace veltrine
