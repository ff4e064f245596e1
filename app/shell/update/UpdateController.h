#pragma once

#include "UpdateItem.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrine {

class SettingsManager;
class UpdateDownload;
class UpdateTransfer;
class UpdateTransport;
class UpdateUserDriver;
class UpdaterDelegate;
class UserInterfaceDelegate;

// The application's software updater. It reads the update feed named by
// "UpdateFeedURL" (default: the build's VELTRINE_UPDATE_FEED_URL, empty
// unless a packager sets it), offers the newest eligible version newer than
// the running one, shows its release notes and, when asked, downloads the
// file into the Downloads folder after checking its size and SHA-256. It
// never opens or runs what it downloads: the user installs it.
//
// Without an accepted feed address (https, or http to this machine) nothing
// is ever fetched: canCheckForUpdates stays false. Automatic checks run
// in the background an interval after the last one ("UpdateCheckInterval",
// default one day), never at start-up.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static constexpr qint64 maximumNotesSize = 1024 * 1024;

    // What the updater works with; empty members take the application's own.
    struct Environment {
        std::shared_ptr<UpdateTransport> transport;   // default: the network
        std::shared_ptr<UpdateUserDriver> userDriver; // default: the update windows
        QString downloadFolder;                       // default: the user's Downloads folder
        std::function<qint64()> now;                  // seconds since 1970; default: the clock
        SettingsManager* settings = nullptr;          // default: the shared settings door
        std::optional<QString> defaultFeedURL;        // default: the build's
    };

    // `startUpdater`: start at once (accept the feed, schedule checks).
    UpdateController(bool startUpdater, UpdaterDelegate* updaterDelegate,
                     UserInterfaceDelegate* userInterfaceDelegate, QObject* parent = nullptr);
    UpdateController(bool startUpdater, UpdaterDelegate* updaterDelegate,
                     UserInterfaceDelegate* userInterfaceDelegate, Environment environment,
                     QObject* parent = nullptr);
    ~UpdateController() override;

    // Accepts or refuses the feed address and schedules the first automatic check.
    void startUpdater();
    bool isStarted() const { return m_started; }

    // A feed address was accepted: checks can run.
    bool hasFeed() const { return m_feedUrl.isValid(); }
    QUrl feedUrl() const { return m_feedUrl; }

    // Whether a user-initiated check can start now: false without a feed and
    // from the start of a check until its outcome window closes.
    bool canCheckForUpdates() const { return m_canCheck; }
    // Starts a user-initiated check; it ends in one window: up to date,
    // error, or update available.
    void checkForUpdates();
    // The automatic check: shows only an available update, stays silent
    // otherwise, and does not offer the version the user skipped.
    void checkForUpdatesInBackground();

    // The updater checks by itself (stored; only effective with a feed).
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

    // Seconds until the scheduled automatic check; none when none is scheduled.
    std::optional<qint64> scheduledCheckIn() const;

    // The feed's default address, built in.
    static QString builtInFeedURL();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    using BodyHandler = std::function<void(const QByteArray& body, const QString& error)>;

    void beginCheck(bool userInitiated);
    void fetch(const QUrl& url, qint64 maximumSize, const QString& tooLarge, BodyHandler handler);
    void feedArrived(const QByteArray& body, const QString& error);
    std::optional<UpdateItem> bestItem(const QList<UpdateItem>& items) const;
    void notesArrived(const UpdateItem& item, const QString& html);
    void choiceMade(const UpdateItem& item, int choice);
    void startDownload(const UpdateItem& item);
    void fail(const QString& reason);
    void endCheck();
    std::function<void()> endCheckCallback();
    void schedule();
    void setCanCheck(bool canCheck);
    qint64 now() const;

    UpdaterDelegate* m_updaterDelegate;
    UserInterfaceDelegate* m_userInterfaceDelegate;
    Environment m_env;
    SettingsManager& m_settings;
    bool m_started = false;
    bool m_canCheck = false;
    bool m_userInitiated = false;
    QUrl m_feedUrl;
    QSet<QString> m_channels;
    QPointer<UpdateTransfer> m_transfer;
    QPointer<UpdateDownload> m_download;
    QTimer m_timer;
    qint64 m_dueAt = 0;
};

} // namespace veltrine
