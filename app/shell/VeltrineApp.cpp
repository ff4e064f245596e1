#include "VeltrineApp.h"

#include "AboutView.h"
#include "AcknowledgementsView.h"
#include "AppDelegate.h"
#include "AppInstance.h"
#include "AppMenus.h"
#include "AppState.h"
#include "BatchRunner.h"
#include "ColorScheme.h"
#include "ColorSchemeObserver.h"
#include "ConsoleManager.h"
#include "ConsoleViewWrapper.h"
#include "ContentView.h"
#include "DBusScreenSaverWatch.h"
#include "DiscMonitor.h"
#include "DiscTitleRun.h"
#include "DockIcon.h"
#include "FinishingSound.h"
#include "LanguageChoice.h"
#include "LanguageOverride.h"
#include "LinuxVolumeEjector.h"
#include "MainWindowShortcuts.h"
#include "ReleaseNotesTrimmer.h"
#include "SceneWindow.h"
#include "SettingsManager.h"
#include "SettingsWindow.h"
#include "UpdateChannels.h"
#include "UpdateController.h"
#include "WidgetDialogs.h"
#include "WindowRegistry.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QUrl>

namespace veltrine {

VeltrineApp::VeltrineApp(AppStateFactory makeAppState, QObject* parent)
    : QObject(parent)
    , m_delegate(new AppDelegate(this))
    , m_makeAppState(std::move(makeAppState))
    , m_windows(std::make_unique<WindowRegistry>())
{
    // The updater with its two delegates, started at once; without a feed
    // address it never fetches anything.
    m_releaseNotesTrimmer = new ReleaseNotesTrimmer(this);
    m_updateChannels = new UpdateChannels(nullptr, this);
    m_updater = new UpdateController(true, m_updateChannels, m_releaseNotesTrimmer, this);
    m_menus = new AppMenus(*m_windows, *m_updater, this);

    // Copy preferences once from the former per-application settings; the
    // outcome is not reported.
    (void)SettingsManager::shared().migrateFromSandbox(legacyPreferencesPath());

    m_windows->registerScene(QLatin1String(scene::mainWindow), [this] { return buildMainWindow(); });
    m_windows->registerScene(QLatin1String(scene::consoleWindow),
                             [this] { return buildConsoleWindow(); });
    m_windows->registerScene(QLatin1String(scene::settingsWindow),
                             [this] { return buildSettingsWindow(); });
    m_windows->registerScene(QLatin1String(scene::about), [this] { return buildAboutWindow(); });
    m_windows->registerScene(QLatin1String(scene::acknowledgements),
                             [this] { return buildAcknowledgementsWindow(); });
    connect(m_windows.get(), &WindowRegistry::windowCreated, this,
            [this](const QString&, QWidget* window) { m_menus->addApplicationShortcuts(window); });

    // Quitting, by the menu, the last window, a signal or a relaunch.
    if (QCoreApplication::instance())
        connect(qApp, &QCoreApplication::aboutToQuit, m_delegate,
                &AppDelegate::applicationWillTerminate);
}

AppState& VeltrineApp::appState()
{
    if (m_appState)
        return *m_appState;
    if (m_makeAppState) {
        m_appState = m_makeAppState();
    } else {
        // The application's model with what it works with, its runner and
        // the effects that follow a run. Never destroyed: a late call at
        // quit must not reach a destroyed model.
        AppState::Services services;
        services.dialogs = makeWidgetDialogs();
        services.screenSaver = new DBusScreenSaverWatch(this);
        services.discMonitor = new DiscMonitor(SettingsManager::shared(), this);
        m_appState = new AppState(std::move(services));
        auto* runner = new BatchRunner(*m_appState);
        runner->discTitleRun().setEjector(std::make_shared<LinuxVolumeEjector>());
        new FinishingSound(*runner, m_appState->settings(), runner);
    }
    DockIcon::follow(*m_appState);
    return *m_appState;
}

namespace {

WindowAppearance appearanceOf(ColorScheme scheme)
{
    return scheme == ColorScheme::light ? WindowAppearance::light : WindowAppearance::dark;
}

} // namespace

void VeltrineApp::mainWindowShown(QWidget* window)
{
    AppState& model = appState();
    m_delegate->setAppState(&model);
    m_delegate->processPendingOpens();
    model.setSystemColorScheme(appearanceOf(colorSchemeOf(window)));
    model.log(QStringLiteral("App init."));
}

void VeltrineApp::receiveLaterLaunches(AppInstance& instance)
{
    instance.setReceiver([app = QPointer<VeltrineApp>(this)](const QStringList& paths) {
        if (!app)
            return;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        // A launch without files only brings the window forward.
        if (!urls.isEmpty())
            app->m_delegate->applicationOpen(urls);
        app->m_windows->open(QLatin1String(scene::mainWindow));
    });
}

VeltrineApp::~VeltrineApp() = default;

bool VeltrineApp::lightMainWindow() { return SettingsManager::shared().uiTestingLightMain(); }

QWidget* VeltrineApp::buildMainWindow()
{
    auto* window = new SceneWindow;
    applyColorScheme(window, lightMainWindow() ? ColorScheme::light : ColorScheme::dark);
    window->setMenuBar(m_menus->createMenuBar(window));
    AppState& model = appState(); // the first build creates the model
    WindowActions actions;
    actions.open = [this](const QString& id) { m_windows->open(id); };
    actions.close = [this](const QString& id) { m_windows->close(id); };
    actions.findContaining = [this](const QString& part) -> std::optional<WindowActions::Found> {
        QWidget* found = m_windows->findContaining(part);
        if (!found)
            return std::nullopt;
        return WindowActions::Found{found->objectName(), SceneWindow::isOnScreen(found)};
    };
    actions.openSettings = [this] { m_windows->open(QLatin1String(scene::settingsWindow)); };
    auto* content = new ContentView(model, std::move(actions), window);
    window->setContent(content);
    // The minimum frames the content; the menu bar comes on top of it.
    content->setMinimumSize(1100, 800);
    window->resize(window->minimumSizeHint().expandedTo(QSize(1100, 800)));

    MainWindowShortcuts shortcuts;
    shortcuts.open = [&model] { model.showOpenPanel(); };
    // The move the Eject button makes, asked of the state machine directly.
    shortcuts.returnToIdle = [&model] { model.enter(StateId::idle); };
    shortcuts.start = [&model] { model.start(); };
    shortcuts.startAll = [&model] { model.startAll(); };
    // Stops at once: unlike the toolbar's Stop, the shortcut asks nothing.
    shortcuts.stop = [&model] { model.stopByUser(); };
    shortcuts.install(window);

    connect(window, &SceneWindow::appeared, this, [this, window] { mainWindowShown(window); });
    new ColorSchemeObserver(
        window, [&model](ColorScheme scheme) { model.setSystemColorScheme(appearanceOf(scheme)); });
    auto retranslate = [window] { window->setWindowTitle(L("Veltrine")); };
    retranslate();
    new LanguageOverride(window, retranslate);
    return window;
}

QWidget* VeltrineApp::buildConsoleWindow()
{
    auto* window = new SceneWindow;
    applyColorScheme(window, ColorScheme::dark);
    window->setMenuBar(m_menus->createMenuBar(window));
    ConsoleManager& console = appState().console(); // the shared console
    window->setContent(new ConsoleViewWrapper(console, window));
    // The console publishes its text only while its window is on screen.
    connect(window, &SceneWindow::appeared, &console,
            [&console] { console.setIsConsoleWindowOpen(true); });
    connect(window, &SceneWindow::disappeared, &console,
            [&console] { console.setIsConsoleWindowOpen(false); });
    auto retranslate = [window] { window->setWindowTitle(L("Veltrine Console")); };
    retranslate();
    new LanguageOverride(window, retranslate);
    return window;
}

QWidget* VeltrineApp::buildSettingsWindow()
{
    auto* window = new SceneWindow;
    applyColorScheme(window, ColorScheme::dark);
    // The window takes exactly the size of its content, which follows the shown tab.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);

    SettingsServices services;
    services.availableLanguages = [] { return language::availableLanguages(); };
    services.languageDisplayName = [](const QString& code) {
        return language::languageDisplayName(code);
    };
    services.relaunch = [] { language::relaunchApp(); };
    services.updatesAvailable = [this] { return m_updater->hasFeed(); };
    services.automaticallyChecksForUpdates = [this] {
        return m_updater->automaticallyChecksForUpdates();
    };
    services.setAutomaticallyChecksForUpdates = [this](bool on) {
        m_updater->setAutomaticallyChecksForUpdates(on);
    };
    // The model's dialogs, asked for only when "Choose…" is clicked.
    services.runFolderPanel = [this](const FolderPanelRequest& request) {
        return appState().dialogs().runFolderPanel(request);
    };
    auto* view = new SettingsWindow(SettingsManager::shared(), std::move(services), window);
    window->setContent(view);

    // The pages are translated in place: the Files tab's chosen folder lives as long as the page.
    auto retranslate = [window, view] {
        window->setWindowTitle(L("Settings"));
        view->retranslate();
    };
    window->setWindowTitle(L("Settings"));
    new LanguageOverride(window, retranslate);
    return window;
}

QWidget* VeltrineApp::buildAboutWindow()
{
    auto* window = new SceneWindow;
    // Not minimisable: no minimise button.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint);
    applyColorScheme(window, ColorScheme::dark);
    auto* view = new AboutView([this] { m_windows->open(QLatin1String(scene::acknowledgements)); },
                               window);
    window->setContent(view);
    window->setFixedSize(view->size());
    auto retranslate = [window, view] {
        window->setWindowTitle(L("About Veltrine"));
        view->retranslate();
    };
    retranslate();
    new LanguageOverride(window, retranslate);
    return window;
}

QWidget* VeltrineApp::buildAcknowledgementsWindow()
{
    auto* window = new SceneWindow;
    applyColorScheme(window, ColorScheme::dark);
    auto* view = new AcknowledgementsView(window);
    window->setContent(view);
    window->setFixedSize(view->size());
    auto retranslate = [window, view] {
        window->setWindowTitle(L("Acknowledgements"));
        view->retranslate();
    };
    retranslate();
    new LanguageOverride(window, retranslate);
    return window;
}

} // namespace veltrine
