#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrine {

// A modal alert.
struct AlertRequest {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    QString message;       // the first, bold line
    QString informative;   // the text below it, shown literally
    QStringList buttons;   // captions in order; the first is the default button
    int cancelButton = -1; // the button Escape answers; -1 for none
};

// The application's open panel for inputs.
struct OpenPanelRequest {
    bool canChooseFolders = false; // a chosen folder is taken, not entered
    bool canCreateFolders = true;
    bool allowsMultiple = true;
    QStringList nameFilters; // "Label (*.a *.b)", the first is selected
};

// A panel that chooses one folder.
struct FolderPanelRequest {
    QString message;
    QString startFolder;
    bool canCreateFolders = false;
};

struct FolderPanelResult {
    bool confirmed = false;
    std::optional<QString> folder; // the chosen folder, when confirmed with one
};

// The one road by which the model asks the user something: alerts, the open
// panel and folder panels. The application installs the widget dialogs;
// tests install scripted answers. Main thread only; every call is modal.
class AppDialogs {
public:
    virtual ~AppDialogs() = default;

    // The index of the chosen button; -1 when the alert went away otherwise.
    virtual int runAlert(const AlertRequest& request) = 0;
    // Absolute paths in the panel's order; none when the user cancelled.
    virtual std::optional<QStringList> runOpenPanel(const OpenPanelRequest& request) = 0;
    virtual FolderPanelResult runFolderPanel(const FolderPanelRequest& request) = 0;
};

// Answers every question as cancelled: what a model without the window's
// dialogs (app/ui's WidgetDialogs) asks goes nowhere.
class CancellingDialogs final : public AppDialogs {
public:
    int runAlert(const AlertRequest&) override { return -1; }
    std::optional<QStringList> runOpenPanel(const OpenPanelRequest&) override
    {
        return std::nullopt;
    }
    FolderPanelResult runFolderPanel(const FolderPanelRequest&) override { return {}; }
};

} // namespace veltrine
