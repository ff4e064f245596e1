/*
 * Answers requests for files or a folder with one blocking call. A request goes first to a
 * process-wide handler, if one is set; otherwise a modal Qt dialog runs, a plain directory dialog
 * for folders and OpenPanelDialog for files. Cancelling gives an empty list, which the folder
 * helper turns into nullopt.
 */
#include "FilePanels.h"

#include "OpenPanelDialog.h"

#include <QFileDialog>

namespace veltrine {

namespace {

FilePanels::Handler& handler()
{
    static FilePanels::Handler h;
    return h;
}

} // namespace

QStringList FilePanels::run(const FilePanelRequest& request, QWidget* parent)
{
    // An installed handler answers for both kinds, and neither the parent nor a dialog is used.
    if (handler())
        return handler()(request);
    if (request.kind == FilePanelRequest::Kind::chooseFolder) {
        QFileDialog dialog(parent, request.title, request.startFolder);
        // Set before the other properties, as Qt asks for this option.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        const QStringList chosen = dialog.selectedFiles();
        return chosen.isEmpty() ? QStringList() : QStringList{chosen.front()};
    }
    OpenPanelDialog dialog(parent, request);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosenPaths();
}

std::optional<QString> FilePanels::chooseFolder(const QString& title, const QString& startFolder, QWidget* parent)
{
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::chooseFolder;
    request.title = title;
    request.startFolder = startFolder;
    request.multiple = false;
    // Going through run lets a handler answer here too; of several paths only the first counts.
    const QStringList chosen = run(request, parent);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.front();
}

void FilePanels::setHandler(Handler h) { handler() = std::move(h); }

// Assigning nullptr empties the std::function, so run tests false and shows dialogs again.
void FilePanels::resetHandler() { handler() = nullptr; }

} // namespace veltrine
