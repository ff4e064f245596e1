#pragma once

#include <QObject>

namespace veltrine {

// The application's connection to its software updater.
//
// No update framework is chosen for Linux yet, so this is a stand-in with the
// interface the menus and the settings window use: it never offers a check
// (the "Check for Updates…" item stays disabled), a check does nothing, and
// the automatic-check switch is only stored. The real updater replaces it.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // `startUpdater`: start checking at once (the stand-in has nothing to start).
    explicit UpdateController(bool startUpdater, QObject* parent = nullptr);

    // Whether a user-initiated check can start now.
    bool canCheckForUpdates() const { return m_canCheck; }
    // Starts a user-initiated check; the updater's own windows show the outcome.
    void checkForUpdates();

    // The updater checks for new versions by itself.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

    bool isStarted() const { return m_started; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

protected:
    void setCanCheckForUpdates(bool canCheck);

private:
    bool m_started;
    bool m_canCheck = false;
};

} // namespace veltrine
