#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace veltrine {

class AppState;

// Receives the documents the application is asked to open (files named on
// the command line, which is how the desktop hands them over), holds them
// until the application model exists, turns them into input entries or a
// disc scan, and stops running work when the application quits.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    // Set each time the main window is shown; never cleared.
    void setAppState(AppState* appState) { m_appState = appState; }
    bool openedTestFiles() const { return m_openedTestFiles; }
    const QList<QUrl>& pendingOpenURLs() const { return m_pendingOpenURLs; }

    // Documents to open: handled at once when the model exists, else queued.
    void applicationOpen(const QList<QUrl>& urls);
    // The main window was shown: queue the test switch's files once, then
    // hand over everything queued.
    void processPendingOpens();
    // Opens the documents on a later turn of the event loop.
    void handleOpen(const QList<QUrl>& urls);
    // Opens the documents now: a disc scan for the first disc among them, or
    // new input entries. Only while the window is empty (Idle).
    void openURLs(const QList<QUrl>& urls);
    // The application is about to quit. A running conversion is stopped as
    // a discarding stop by the conversion run itself, which follows the same
    // quit notification; at most a partial output stays, under its
    // unfinished name.
    void applicationWillTerminate();

private:
    AppState* m_appState = nullptr;
    bool m_openedTestFiles = false;
    QList<QUrl> m_pendingOpenURLs;
};

} // namespace veltrine
