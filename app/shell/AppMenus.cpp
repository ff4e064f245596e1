/*
 * Builds one set of QActions and hangs the same objects into the menu bar of each window that asks
 * for one, so that texts, shortcuts and enabling are changed in one place. The constructor wires
 * the actions to the window registry, the updater and the URL opener. createMenuBar puts fresh
 * menus around them and remembers those in m_menus. retranslate writes the texts of the actions
 * and of the remembered menus; it runs at construction, after each new bar and whenever the
 * language setting changes.
 */
#include "AppMenus.h"

#include "CheckForUpdatesViewModel.h"
#include "HelpLinks.h"
#include "LanguageChoice.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "SymbolPainter.h"
#include "UpdateController.h"
#include "UrlOpener.h"
#include "WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace veltrine {

// Both references are kept and used when an action fires, so the registry and the updater must
// outlive this object.
AppMenus::AppMenus(WindowRegistry& windows, UpdateController& updater, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_updater(updater)
{
    m_about = makeAction("aboutMenuItem");
    m_about->setIcon(SymbolPainter::icon(QStringLiteral("info.circle"), QColor(0x8E, 0x8E, 0x93)));
    connect(m_about, &QAction::triggered, this,
            [this] { m_windows.open(QLatin1String(scene::about)); });

    m_checkForUpdates = makeAction("checkForUpdatesMenuItem");
    m_checkForUpdates->setIcon(SymbolPainter::icon(QStringLiteral("arrow.triangle.2.circlepath"),
                                                   QColor(0x8E, 0x8E, 0x93)));
    // Enabled exactly while the updater can start a check.
    m_checkForUpdatesModel = new CheckForUpdatesViewModel(updater, this);
    // The signal reports only later changes, so the starting state has to be copied once by hand.
    m_checkForUpdates->setEnabled(m_checkForUpdatesModel->canCheckForUpdates());
    connect(m_checkForUpdatesModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged,
            m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, this, [this] { m_updater.checkForUpdates(); });

    m_settings = makeAction("settingsMenuItem");
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Without an explicit role Qt guesses from the action's text which entry is the preferences
    // one, and that text changes with the language.
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this,
            [this] { m_windows.open(QLatin1String(scene::settingsWindow)); });

    m_quit = makeAction("quitMenuItem");
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });

    m_mainWindow = makeAction("mainWindowMenuItem");
    m_mainWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(m_mainWindow, &QAction::triggered, this,
            [this] { m_windows.open(QLatin1String(scene::mainWindow)); });

    m_consoleWindow = makeAction("consoleWindowMenuItem");
    m_consoleWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_consoleWindow, &QAction::triggered, this,
            [this] { m_windows.open(QLatin1String(scene::consoleWindow)); });

    // The default context reacts only in the active window that holds the action; this one reacts
    // in whichever window of the application is active.
    for (QAction* a : {m_settings, m_quit, m_mainWindow, m_consoleWindow})
        a->setShortcutContext(Qt::ApplicationShortcut);

    m_website = makeAction("websiteMenuItem");
    connect(m_website, &QAction::triggered, this,
            [] { UrlOpener::open(QUrl(QString::fromLatin1(links::productWebsite))); });
    m_manual = makeAction("manualMenuItem");
    // The address is built at each click, so it follows a language change made since the menu was
    // created.
    connect(m_manual, &QAction::triggered, this, [] { UrlOpener::open(language::manualURL()); });
    m_tutorial = makeAction("tutorialMenuItem");
    connect(m_tutorial, &QAction::triggered, this,
            [] { UrlOpener::open(QUrl(QString::fromLatin1(links::usageTutorial))); });

    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            retranslate();
    });
    // The actions have no text until this call. m_menus is still empty, so only the actions are
    // written here.
    retranslate();
}

// The action belongs to this object, not to a window, so it survives the closing of any window
// that shows it.
QAction* AppMenus::makeAction(const char* objectName)
{
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

// The bar and its menus belong to the window and go with it, while the actions in them stay. The
// menus start with empty titles, which the retranslate call at the end fills in.
QMenuBar* AppMenus::createMenuBar(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    // Keeps the bar inside the window even on desktops that offer a global menu bar.
    bar->setNativeMenuBar(false);
    MenuSet set;
    set.application = bar->addMenu(QString());
    set.application->setObjectName(QStringLiteral("applicationMenu"));
    set.application->addAction(m_about);
    set.application->addAction(m_checkForUpdates);
    set.application->addSeparator();
    set.application->addAction(m_settings);
    set.application->addSeparator();
    set.application->addAction(m_quit);
    set.window = bar->addMenu(QString());
    set.window->setObjectName(QStringLiteral("windowMenu"));
    set.window->addAction(m_mainWindow);
    set.window->addAction(m_consoleWindow);
    set.help = bar->addMenu(QString());
    set.help->setObjectName(QStringLiteral("helpMenu"));
    set.help->addAction(m_website);
    set.help->addAction(m_manual);
    set.help->addAction(m_tutorial);
    // The menus drop down as windows of their own, which take the
    // application's palette; they follow the window whose bar holds them.
    for (QMenu* menu : {set.application, set.window, set.help})
        menu->setPalette(window->palette());
    // Must come before retranslate, which gives titles only to the menus in this list.
    m_menus << set;
    retranslate();
    return bar;
}

void AppMenus::addApplicationShortcuts(QWidget* window)
{
    window->addActions({m_settings, m_quit, m_mainWindow, m_consoleWindow});
}

void AppMenus::retranslate()
{
    // The English text is the look-up key and also what appears when no translation is found, so
    // changing a string here detaches it from its translations.
    m_about->setText(L("About Veltrine"));
    m_checkForUpdates->setText(L("Check for Updates…"));
    m_settings->setText(L("Settings…"));
    m_quit->setText(L("Quit Veltrine"));
    m_mainWindow->setText(L("Veltrine"));
    m_consoleWindow->setText(L("Console Output"));
    m_website->setText(L("Veltrine Website"));
    m_manual->setText(L("Veltrine Manual"));
    m_tutorial->setText(L("Veltrine Usage Tutorial"));
    // The QPointers turn null when a window takes its menus with it. After a second window is
    // destroyed, its set is dropped here and the first window's set stays.
    m_menus.removeIf([](const MenuSet& s) { return !s.application; });
    for (const MenuSet& set : m_menus) {
        set.application->setTitle(L("Veltrine"));
        if (set.window)
            set.window->setTitle(L("Window"));
        if (set.help)
            set.help->setTitle(L("Help"));
    }
}

} // namespace veltrine
