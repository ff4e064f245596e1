#pragma once

#include "UpdaterDelegate.h"

#include <QObject>

namespace veltrine {

class SettingsManager;

// Offers beta versions while the user asks for them ("betaUpdates").
class UpdateChannels : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    // Reads the settings door given, or the shared one.
    explicit UpdateChannels(SettingsManager* settings = nullptr, QObject* parent = nullptr);

    // {"beta"} while "betaUpdates" is true, else none (the default channel
    // only). Read at every call.
    QSet<QString> allowedChannels(const UpdateController& updater) override;

private:
    SettingsManager* m_settings;
};

} // namespace veltrine
