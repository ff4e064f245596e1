// Alerts and file panels drawn with Qt widgets.

#include "WidgetDialogs.h"

#include "Alerts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace veltrine {

OpenPanelDialog::OpenPanelDialog(const OpenPanelRequest& request, QWidget* parent)
    : QFileDialog(parent)
    , m_takeFolders(request.canChooseFolders)
{
    // Options come first because Qt wants them set before other dialog properties change.
    setOption(QFileDialog::DontUseNativeDialog);
    // ReadOnly takes away creating folders, and with it renaming and deleting inside the panel.
    setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(request.allowsMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.nameFilters.isEmpty())
        setNameFilters(request.nameFilters);
}

// Decides between taking the selection as it stands and leaving it to QFileDialog. In the
// existing-file modes the base method enters a selected folder, so a selection that holds a folder
// is closed through QDialog::accept() instead. That skips the base class's checks, which is why
// existence is tested here. A selection of files only, or one with a missing path, goes to the
// base class.
void OpenPanelDialog::accept()
{
    const QStringList selected = selectedFiles();
    if (m_takeFolders && !selected.isEmpty()) {
        const bool anyFolder = std::any_of(
            selected.cbegin(), selected.cend(),
            [](const QString& path) { return QFileInfo(path).isDir(); });
        const bool allExist = std::all_of(
            selected.cbegin(), selected.cend(),
            [](const QString& path) { return QFileInfo::exists(path); });
        if (anyFolder && allExist) {
            m_chosen.clear();
            for (const QString& path : selected)
                m_chosen << QFileInfo(path).absoluteFilePath();
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
    m_chosen.clear();
    // The base method may leave the panel open, for instance after reporting a missing file. Only
    // a result of Accepted means there is a selection to keep; otherwise the list stays empty.
    if (result() == QDialog::Accepted)
        for (const QString& path : selectedFiles())
            m_chosen << QFileInfo(path).absoluteFilePath();
}

namespace {

// Keeps no fields: each panel is a local dialog whose exec() returns only once it is closed.
class WidgetDialogs final : public AppDialogs {
public:
    int runAlert(const AlertRequest& request) override
    {
        AlertSpec spec;
        switch (request.style) {
        case AlertRequest::Style::informational:
            spec.style = AlertSpec::Style::informational;
            break;
        case AlertRequest::Style::warning:
            spec.style = AlertSpec::Style::warning;
            break;
        case AlertRequest::Style::critical:
            spec.style = AlertSpec::Style::critical;
            break;
        }
        spec.message = request.message;
        spec.informative = request.informative;
        spec.buttons = request.buttons;
        // The first button is the default; an empty list gives -1, as there is no index to point
        // at.
        spec.defaultButton = request.buttons.isEmpty() ? -1 : 0;
        spec.cancelButton = request.cancelButton;
        return Alerts::ask(spec, QApplication::activeWindow());
    }

    std::optional<QStringList> runOpenPanel(const OpenPanelRequest& request) override
    {
        OpenPanelDialog dialog(request, QApplication::activeWindow());
        // An accepted panel without paths counts as cancelled, so a returned list has at least one
        // entry.
        if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty())
            return std::nullopt;
        return dialog.chosen();
    }

    FolderPanelResult runFolderPanel(const FolderPanelRequest& request) override
    {
        QFileDialog dialog(QApplication::activeWindow(), request.message, request.startFolder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        FolderPanelResult result;
        if (dialog.exec() != QDialog::Accepted)
            return result;
        // Set before the path is read: a panel accepted without a usable path is still reported as
        // confirmed, with the folder left as constructed.
        result.confirmed = true;
        const QStringList selected = dialog.selectedFiles();
        if (!selected.isEmpty() && !selected.front().isEmpty())
            result.folder = QFileInfo(selected.front()).absoluteFilePath();
        return result;
    }
};

} // namespace

std::shared_ptr<AppDialogs> makeWidgetDialogs() { return std::make_shared<WidgetDialogs>(); }

} // namespace veltrine
