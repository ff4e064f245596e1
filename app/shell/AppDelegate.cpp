#include "AppDelegate.h"

#include "AppState.h"
#include "DiscScanRequest.h"
#include "InputFile.h"
#include "SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace veltrine {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

void AppDelegate::applicationOpen(const QList<QUrl>& urls)
{
    if (m_appState)
        handleOpen(urls);
    else
        m_pendingOpenURLs += urls;
}

void AppDelegate::processPendingOpens()
{
    if (!m_appState)
        return;
    if (!m_openedTestFiles) {
        // Read again each time until it is found; honoured once per process.
        if (const std::optional<QStringList> paths = SettingsManager::shared().uiTestingOpenFiles()) {
            m_openedTestFiles = true;
            for (const QString& path : *paths)
                m_pendingOpenURLs << QUrl::fromLocalFile(path);
        }
    }
    if (!m_pendingOpenURLs.isEmpty()) {
        const QList<QUrl> taken = std::exchange(m_pendingOpenURLs, {});
        handleOpen(taken);
    }
}

void AppDelegate::handleOpen(const QList<QUrl>& urls)
{
    // Never inside the caller (a window being shown, a launch callback).
    QTimer::singleShot(0, this, [this, urls] { openURLs(urls); });
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    if (!m_appState) {
        m_pendingOpenURLs += urls;
        return;
    }
    AppState& appState = *m_appState;
    if (!appState.isIn(StateId::idle)) {
        appState.log(QStringLiteral("Ignoring open request while a file is loaded.\n"));
        return;
    }
    // The first disc among the documents is scanned; the rest are dropped.
    for (const QUrl& url : urls) {
        if (const std::optional<DiscScanRequest> request = DiscScanRequest::fromFile(
                url.toLocalFile())) {
            appState.requestDiscScan(*request);
            return;
        }
    }
    std::optional<QString> firstNew;
    for (const QUrl& url : urls) {
        const bool known = std::any_of(
            appState.inputFiles().cbegin(), appState.inputFiles().cend(),
            [&](const InputFilePtr& file) { return file && file->fileURL == url; });
        if (known)
            continue;
        QList<InputFilePtr> files = appState.inputFiles();
        files << InputFile::fromFileURL(url, appState.settings());
        appState.setInputFiles(files);
        appState.setSelectedFile(0);
        if (!firstNew)
            firstNew = url.toLocalFile();
    }
    if (firstNew)
        appState.checkOutputFolderAccess(*firstNew);
}

void AppDelegate::applicationWillTerminate()
{
    // The application's conversion runs end the script's whole process tree
    // at this same moment (they stop themselves when the application is about
    // to quit, as a discarding stop, and remove the script's work folder; the
    // script removes its own unfinished output, and only one it had no time
    // to remove stays, under its unfinished name), so nothing more is needed
    // here.
}

} // namespace veltrine
