#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace veltrine {

class CheckForUpdatesViewModel;
class UpdateController;
class WindowRegistry;

// Scene identifiers.
namespace scene {
inline constexpr char mainWindow[] = "mainWindow";
inline constexpr char consoleWindow[] = "consoleWindow";
inline constexpr char settingsWindow[] = "SettingsWindow";
inline constexpr char about[] = "about";
inline constexpr char acknowledgements[] = "acknowledgements";
} // namespace scene

// The application's menus: the application menu (About, Check for Updates…,
// Settings…, Quit), the Window menu with the scene shortcuts and the Help
// links. One set of actions serves the menu bars of all windows; their
// texts follow the in-app language.
class AppMenus : public QObject {
    Q_OBJECT
public:
    AppMenus(WindowRegistry& windows, UpdateController& updater, QObject* parent = nullptr);

    // A menu bar for a window (main and console windows carry one).
    QMenuBar* createMenuBar(QWidget* window);

    // Gives a window the application-wide shortcuts (Ctrl+M, Ctrl+., Ctrl+,
    // and Ctrl+Q), so they work whichever window is active.
    void addApplicationShortcuts(QWidget* window);

    // Builds every text again in the current language.
    void retranslate();

    QAction* aboutAction() const { return m_about; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* mainWindowAction() const { return m_mainWindow; }
    QAction* consoleWindowAction() const { return m_consoleWindow; }
    QAction* websiteAction() const { return m_website; }
    QAction* manualAction() const { return m_manual; }
    QAction* tutorialAction() const { return m_tutorial; }

private:
    struct MenuSet {
        QPointer<QMenu> application;
        QPointer<QMenu> window;
        QPointer<QMenu> help;
    };

    QAction* makeAction(const char* objectName);

    WindowRegistry& m_windows;
    UpdateController& m_updater;
    CheckForUpdatesViewModel* m_checkForUpdatesModel;
    QAction* m_about;
    QAction* m_checkForUpdates;
    QAction* m_settings;
    QAction* m_quit;
    QAction* m_mainWindow;
    QAction* m_consoleWindow;
    QAction* m_website;
    QAction* m_manual;
    QAction* m_tutorial;
    QList<MenuSet> m_menus;
};

} // namespace veltrine
