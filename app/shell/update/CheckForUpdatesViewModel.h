#pragma once

#include <QObject>

namespace veltrine {

class UpdateController;

// Mirrors the updater's can-check flag for the "Check for Updates…" item:
// false at first, then the updater's value at once and at every change.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    explicit CheckForUpdatesViewModel(UpdateController& updater, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void store(bool canCheck);

    bool m_canCheckForUpdates = false;
};

} // namespace veltrine
