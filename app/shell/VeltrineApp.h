#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace veltrine {

class AppMenus;
class UpdateController;
class WindowRegistry;

// The application object: sets up the shell at start-up and declares the
// five scenes (main window, console window, settings window, About and
// Acknowledgements), each a single window opened by identifier.
class VeltrineApp : public QObject {
    Q_OBJECT
public:
    explicit VeltrineApp(QObject* parent = nullptr);
    ~VeltrineApp() override;

    WindowRegistry& windows() const { return *m_windows; }
    AppMenus& menus() const { return *m_menus; }
    UpdateController& updater() const { return *m_updater; }

    // The main window's content is light instead of dark ("UITestingLightMain").
    static bool lightMainWindow();

private:
    QWidget* buildMainWindow();
    QWidget* buildConsoleWindow();
    QWidget* buildSettingsWindow();
    QWidget* buildAboutWindow();
    QWidget* buildAcknowledgementsWindow();

    std::unique_ptr<WindowRegistry> m_windows;
    UpdateController* m_updater = nullptr;
    AppMenus* m_menus = nullptr;
};

} // namespace veltrine
