#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace veltrine {

class AppDelegate;
class AppInstance;
class AppMenus;
class AppState;
class ReleaseNotesTrimmer;
class UpdateChannels;
class UpdateController;
class WindowRegistry;

// The application object: sets up the shell at start-up and declares the
// five scenes (main window, console window, settings window, About and
// Acknowledgements), each a single window opened by identifier. It is the
// composition root: it builds the one application model with its services,
// the conversion runner and the listeners that follow a run, when the main
// window's content is first built.
class VeltrineApp : public QObject {
    Q_OBJECT
public:
    // Makes the application model; by default the application's own (see
    // above). Tests give their own.
    using AppStateFactory = std::function<AppState*()>;

    explicit VeltrineApp(AppStateFactory makeAppState = {}, QObject* parent = nullptr);
    ~VeltrineApp() override;

    // The model, created at the first call.
    AppState& appState();
    bool hasAppState() const { return m_appState != nullptr; }
    AppDelegate& delegate() const { return *m_delegate; }

    WindowRegistry& windows() const { return *m_windows; }
    AppMenus& menus() const { return *m_menus; }
    UpdateController& updater() const { return *m_updater; }

    // Later launches of the application hand their files to this one: they
    // are opened like any open request, and the main window comes to the front.
    void receiveLaterLaunches(AppInstance& instance);

    // The main window's content is light instead of dark ("UITestingLightMain").
    static bool lightMainWindow();

private:
    QWidget* buildMainWindow();
    void mainWindowShown(QWidget* window);
    QWidget* buildConsoleWindow();
    QWidget* buildSettingsWindow();
    QWidget* buildAboutWindow();
    QWidget* buildAcknowledgementsWindow();

    AppDelegate* m_delegate;
    AppStateFactory m_makeAppState;
    AppState* m_appState = nullptr;
    std::unique_ptr<WindowRegistry> m_windows;
    ReleaseNotesTrimmer* m_releaseNotesTrimmer = nullptr;
    UpdateChannels* m_updateChannels = nullptr;
    UpdateController* m_updater = nullptr;
    AppMenus* m_menus = nullptr;
};

} // namespace veltrine
