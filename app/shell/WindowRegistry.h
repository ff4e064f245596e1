#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace veltrine {

// The application's scenes, found by identifier. Each scene has at most one
// window; it is built on demand and deleted when closed, so opening it again
// builds fresh content.
class WindowRegistry : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    // Registers how a scene's window is built. The window's object name
    // becomes the identifier.
    void registerScene(const QString& id, Factory factory);
    bool hasScene(const QString& id) const;

    // Shows the scene's window, building it when there is none, restores it
    // from minimised and brings it to the front. Null for an unknown scene.
    QWidget* open(const QString& id);

    // The scene's window, or null when it has none.
    QWidget* find(const QString& id) const;
    // The first window whose identifier contains `part`.
    QWidget* findContaining(const QString& part) const;
    // Closes the scene's window when it has one.
    void close(const QString& id);

    // Existing windows, in the order they were built.
    QList<QWidget*> windows() const;

    // Closes and deletes every window (quit, tests).
    void closeAll();

signals:
    // A scene's window was just built, before it is shown.
    void windowCreated(const QString& id, QWidget* window);

private:
    std::map<QString, Factory> m_factories;
    QList<QPointer<QWidget>> m_windows;
};

} // namespace veltrine
