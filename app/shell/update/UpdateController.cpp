/*
 * Takes an update check from the feed to a window or a saved file, as a chain of callbacks.
 * beginCheck fetches the feed, feedArrived parses it and picks an offer, notesArrived shows it
 * with its notes, and choiceMade ends the check or starts the download. m_canCheck works as a
 * lock: beginCheck takes it and endCheck gives it back and sets the timer again, so a new path
 * through the chain must also reach endCheck, directly or through the callback handed to a window.
 * m_userInitiated decides whether a failure is shown.
 */
#include "UpdateController.h"

#include "CompareVersions.h"
#include "Localizer.h"
#include "NetworkUpdateTransport.h"
#include "SettingsManager.h"
#include "UpdateDownload.h"
#include "UpdateFeed.h"
#include "UpdateSchedule.h"
#include "UpdateTransport.h"
#include "UpdateUrlRule.h"
#include "UpdateUserDriver.h"
#include "UpdateWindows.h"
#include "UpdaterDelegate.h"
#include "UrlOpener.h"
#include "UserInterfaceDelegate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTextDocument>

#include <cstdio>

namespace veltrine {

namespace {

// Release notes from the network never load what they refer to.
class NotesDocument final : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The longest a timer waits in one go; a longer wait is taken in steps.
constexpr qint64 longestTimerStep = 24 * 60 * 60;

} // namespace

UpdateController::UpdateController(bool startUpdater, UpdaterDelegate* updaterDelegate,
                                   UserInterfaceDelegate* userInterfaceDelegate, QObject* parent)
    : UpdateController(startUpdater, updaterDelegate, userInterfaceDelegate, Environment{}, parent)
{}

// m_settings is bound from m_env, so m_env has to stay declared before it in the class. The two
// delegates are kept as plain pointers and are not owned: they may be null, but otherwise must
// live as long as checks can run.
UpdateController::UpdateController(bool startUpdater, UpdaterDelegate* updaterDelegate,
                                   UserInterfaceDelegate* userInterfaceDelegate,
                                   Environment environment, QObject* parent)
    : QObject(parent)
    , m_updaterDelegate(updaterDelegate)
    , m_userInterfaceDelegate(userInterfaceDelegate)
    , m_env(std::move(environment))
    , m_settings(m_env.settings ? *m_env.settings : SettingsManager::shared())
{
    if (!m_env.transport)
        m_env.transport = std::make_shared<NetworkUpdateTransport>();
    if (!m_env.userDriver)
        m_env.userDriver = std::make_shared<UpdateWindows>();
    // Only an unset optional takes the build's address. After this line the optional holds a
    // value, which startUpdater() relies on when it dereferences it.
    if (!m_env.defaultFeedURL)
        m_env.defaultFeedURL = builtInFeedURL();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The timer can fire before the check is due, because schedule() waits at most one day at
        // a time. With three days to go it fires after the first, finds now() short of m_dueAt and
        // schedules again.
        if (now() >= m_dueAt)
            checkForUpdatesInBackground();
        else
            schedule();
    });
    if (startUpdater)
        this->startUpdater();
}

UpdateController::~UpdateController()
{
    // Both pointers are QPointers and are null once their objects are gone. As children these
    // objects would be deleted anyway, but only in the QObject destructor, after m_env has let go
    // of the transport; deleting them here stops them while it is still held.
    if (m_transfer)
        m_transfer->abort();
    delete m_transfer;
    delete m_download;
}

QString UpdateController::builtInFeedURL() { return QStringLiteral(VELTRINE_UPDATE_FEED_URL); }

void UpdateController::startUpdater()
{
    if (m_started)
        return;
    // Set before the address is looked at, so a blank or refused address is not tried again by a
    // second call.
    m_started = true;
    // A stored address wins over the default even when it is blank, so a blank setting turns
    // updates off.
    const QString address = m_settings.updateFeedURL().value_or(*m_env.defaultFeedURL).trimmed();
    if (address.isEmpty())
        return; // no feed configured: updates are off
    const QUrl url(address);
    if (!isAllowedUpdateUrl(url)) {
        std::fprintf(
            stderr,
            "Veltrine: update feed refused, only https (or http to this machine) is used: %s\n",
            qPrintable(address));
        return;
    }
    m_feedUrl = url;
    // Has to come before schedule(), which does nothing while m_canCheck is false.
    setCanCheck(true);
    schedule();
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    return m_settings.automaticallyChecksForUpdates();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_settings.setAutomaticallyChecksForUpdates(enabled);
    schedule();
}

std::optional<qint64> UpdateController::scheduledCheckIn() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    // Counts to the due time and not to the timer's next step, which may be nearer. An overdue
    // check gives 0, not a negative number.
    return std::max<qint64>(0, m_dueAt - now());
}

qint64 UpdateController::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentSecsSinceEpoch();
}

void UpdateController::schedule()
{
    // Stopping first means that each early return below leaves no check scheduled, for instance
    // after automatic checks were switched off.
    m_timer.stop();
    if (!hasFeed() || !m_canCheck)
        return; // a check under way schedules the next one when it ends
    const bool automatic = automaticallyChecksForUpdates();
    const std::optional<qint64> lastCheck = m_settings.lastUpdateCheckTime();
    const qint64 t = now();
    const std::optional<qint64> delay = nextCheckDelay(t, lastCheck,
                                                       m_settings.updateCheckInterval(), automatic);
    if (!delay)
        return;
    if (!lastCheck)
        m_settings.setLastUpdateCheckTime(t); // the first launch: count the interval from now
    m_dueAt = t + *delay;
    // The cap is applied before the change to milliseconds so that the result fits an int: one day
    // is 86,400,000, while 30 days would be 2,592,000,000, above the limit of 2,147,483,647.
    m_timer.start(static_cast<int>(std::min(*delay, longestTimerStep) * 1000));
}

void UpdateController::setCanCheck(bool canCheck)
{
    if (canCheck == m_canCheck)
        return;
    // Stored before the signal goes out, so a receiver that reads the property sees the new value.
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

void UpdateController::checkForUpdates() { beginCheck(true); }

void UpdateController::checkForUpdatesInBackground() { beginCheck(false); }

void UpdateController::beginCheck(bool userInitiated)
{
    // Drops a request made while a check or its window is still open, and any request made without
    // an accepted feed.
    if (!m_canCheck)
        return;
    m_timer.stop();
    setCanCheck(false);
    m_userInitiated = userInitiated;
    // Asked once for each check, so the whole feed is judged by the channels allowed when the
    // check began.
    m_channels = m_updaterDelegate ? m_updaterDelegate->allowedChannels(*this) : QSet<QString>();
    fetch(m_feedUrl, UpdateFeed::maximumSize, L("The update feed is larger than 1 MiB."),
          [this](const QByteArray& body, const QString& error) { feedArrived(body, error); });
}

// Collects a body in memory and calls the handler once, with either the body or an error. The
// limit is tested before a chunk is added: for 1 MiB, 1,048,576 bytes pass and one more ends the
// transfer. This counts on abort() emitting no finished signal, since the handler would then run
// twice. The transfer is released with deleteLater() because it is still emitting the signal being
// handled.
void UpdateController::fetch(const QUrl& url, qint64 maximumSize, const QString& tooLarge,
                             BodyHandler handler)
{
    auto body = std::make_shared<QByteArray>();
    UpdateTransfer* transfer = m_env.transport->get(url);
    transfer->setParent(this);
    m_transfer = transfer;
    connect(transfer, &UpdateTransfer::received, this,
            [this, transfer, body, maximumSize, tooLarge, handler](const QByteArray& chunk) {
                if (body->size() + chunk.size() > maximumSize) {
                    transfer->abort();
                    transfer->deleteLater();
                    handler({}, tooLarge);
                    return;
                }
                body->append(chunk);
            });
    connect(transfer, &UpdateTransfer::finished, this,
            [transfer, body, handler](const QString& error) {
                transfer->deleteLater();
                handler(error.isEmpty() ? *body : QByteArray(), error);
            });
}

void UpdateController::feedArrived(const QByteArray& body, const QString& error)
{
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    QString parseError;
    const std::optional<QList<UpdateItem>> items = UpdateFeed::parse(body, m_feedUrl, &parseError);
    if (!items) {
        fail(parseError);
        return;
    }
    // Stored only once the feed has been read and parsed; a failed check leaves the earlier time
    // in place.
    m_settings.setLastUpdateCheckTime(now());
    const std::optional<UpdateItem> offer = bestItem(*items);
    if (!offer) {
        if (m_userInitiated)
            m_env.userDriver->showUpToDate(QCoreApplication::applicationVersion(),
                                           endCheckCallback());
        else
            endCheck();
        return;
    }
    // Notes inside the feed win over a link to them. With neither, the blank text passed on makes
    // notesArrived() show its placeholder.
    if (!offer->descriptionHtml.trimmed().isEmpty() || !offer->releaseNotesLink.isValid()) {
        notesArrived(*offer, offer->descriptionHtml);
        return;
    }
    // An address that is not allowed costs the user the notes, not the offer.
    if (!isAllowedUpdateUrl(offer->releaseNotesLink)) {
        notesArrived(*offer, QString());
        return;
    }
    const UpdateItem item = *offer;
    fetch(item.releaseNotesLink, maximumNotesSize, L("The release notes are larger than 1 MiB."),
          [this, item](const QByteArray& notes, const QString& notesError) {
              // Notes that cannot be had leave the offer standing without them.
              notesArrived(item, notesError.isEmpty() ? QString::fromUtf8(notes) : QString());
          });
}

std::optional<UpdateItem> UpdateController::bestItem(const QList<UpdateItem>& items) const
{
    const QString running = QCoreApplication::applicationVersion();
    std::optional<UpdateItem> best;
    for (const UpdateItem& item : items) {
        if (!item.channel.isEmpty() && !m_channels.contains(item.channel))
            continue;
        if (compareVersions(item.version, running) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    // The skip is tested against the final pick only. If 1.4.0 was skipped and the feed also has
    // 1.3.0, a background check offers nothing and does not fall back to the older one.
    if (best && !m_userInitiated) {
        const QString skipped = m_settings.skippedUpdateVersion();
        if (!skipped.isEmpty() && compareVersions(best->version, skipped) == 0)
            return std::nullopt;
    }
    return best;
}

void UpdateController::notesArrived(const UpdateItem& item, const QString& html)
{
    NotesDocument notes;
    if (html.trimmed().isEmpty())
        notes.setPlainText(L("No release notes are available for this version."));
    else
        notes.setHtml(html);
    const QString running = QCoreApplication::applicationVersion();
    std::unique_ptr<QTextDocument> trimmed;
    if (m_userInterfaceDelegate)
        trimmed = m_userInterfaceDelegate->trimReleaseNotes(notes, item, running, running);
    QPointer<UpdateController> self(this);
    // The document passed here is local to this call, so the driver has to take what it needs from
    // it before returning. The choice may come much later, when the updater may be gone, hence the
    // guarded pointer.
    m_env.userDriver->showUpdateAvailable(item, running, trimmed ? *trimmed : notes,
                                          [self, item](UpdateUserDriver::Choice choice) {
                                              if (self)
                                                  self->choiceMade(item, static_cast<int>(choice));
                                          });
}

// The choice travels as an int because the header only declares UpdateUserDriver and cannot name
// its nested enum. Downloading is the one choice that keeps the check open, so no other check can
// start until the download's outcome window closes.
void UpdateController::choiceMade(const UpdateItem& item, int choice)
{
    switch (static_cast<UpdateUserDriver::Choice>(choice)) {
    case UpdateUserDriver::Choice::skipThisVersion:
        m_settings.setSkippedUpdateVersion(item.version);
        endCheck();
        return;
    case UpdateUserDriver::Choice::remindMeLater:
        endCheck();
        return;
    case UpdateUserDriver::Choice::download:
        startDownload(item);
        return;
    }
}

// Tests address, checksum, size and folder before the request is made, so an item that cannot be
// verified or saved costs no transfer.
void UpdateController::startDownload(const UpdateItem& item)
{
    m_userInitiated = true; // the user asked for it: its outcome is shown
    if (!isAllowedUpdateUrl(item.enclosureUrl)) {
        fail(L("The update's download address is not https."));
        return;
    }
    if (!UpdateDownload::isSha256Hex(item.enclosureSha256)) {
        fail(L("The update feed gives no SHA-256 checksum for the download, so it cannot be "
               "checked."));
        return;
    }
    if (item.enclosureLength <= 0) {
        fail(L("The update feed gives no size for the download."));
        return;
    }
    QString folder = m_env.downloadFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        fail(L("There is no Downloads folder to save the update in."));
        return;
    }
    const QString name = UpdateDownload::freeFileName(folder, item.enclosureUrl.fileName(),
                                                      item.version);
    const QString path = QDir(folder).filePath(name);
    // The download becomes the owner of the transfer. It is started last because start() can emit
    // finished at once, when the file cannot be opened, and the handler must be connected by then.
    auto* download = new UpdateDownload(m_env.transport->get(item.enclosureUrl), path,
                                        item.enclosureLength, item.enclosureSha256, this);
    m_download = download;
    connect(download, &UpdateDownload::finished, this,
            [this, download, folder](const QString& error) {
                // Deletion waits for the event loop, so filePath() can still be read below.
                download->deleteLater();
                if (!error.isEmpty()) {
                    fail(error);
                    return;
                }
                UrlOpener::open(QUrl::fromLocalFile(folder));
                m_env.userDriver->showDownloaded(download->filePath(), endCheckCallback());
            });
    download->start();
}

void UpdateController::fail(const QString& reason)
{
    if (m_userInitiated)
        m_env.userDriver->showError(reason, endCheckCallback());
    else
        endCheck(); // a background check fails silently
}

std::function<void()> UpdateController::endCheckCallback()
{
    // A window may outlive the updater at quit.
    return [self = QPointer<UpdateController>(this)] {
        if (self)
            self->endCheck();
    };
}

void UpdateController::endCheck()
{
    // The lock is released first, as schedule() returns early while a check counts as under way.
    setCanCheck(true);
    schedule();
}

} // namespace veltrine
