#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace veltrine {

// What the main window's views may do with the application's windows; the
// shell fills it from its window registry (app/ui cannot see the shell).
struct WindowActions {
    struct Found {
        QString id;
        bool onScreen = false; // visible and not minimised
    };
    // Opens (or shows and raises) the scene with this identifier.
    std::function<void(const QString& id)> open;
    // Closes the scene's window when it has one.
    std::function<void(const QString& id)> close;
    // The first window whose identifier contains `part`, if any.
    std::function<std::optional<Found>(const QString& part)> findContaining;
    // Opens the settings window.
    std::function<void()> openSettings;
};

} // namespace veltrine
