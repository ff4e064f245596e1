/*
 * Sets up Qt's file dialog from a request and changes what accepting does when a single disc
 * folder is selected. The accept step records that folder, and chosenPaths reports it in place of
 * the normal selection, so read the paths after the dialog was accepted.
 */
#include "OpenPanelDialog.h"

#include <QDir>
#include <QFileInfo>

namespace veltrine {

OpenPanelDialog::OpenPanelDialog(QWidget* parent, const FilePanelRequest& request)
    : QFileDialog(parent, request.title, request.startFolder), m_takeDiscFolders(request.takeDiscFolders)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.nameFilters.isEmpty())
        setNameFilters(request.nameFilters);
}

bool OpenPanelDialog::isDiscFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && QDir(path).exists(QStringLiteral("BDMV"));
}

QStringList OpenPanelDialog::chosenPaths() const
{
    if (!m_discFolder.isEmpty())
        return m_discFolder;
    QStringList paths;
    for (const QString& p : selectedFiles())
        paths << QFileInfo(p).absoluteFilePath();
    return paths;
}

void OpenPanelDialog::accept()
{
    // Drops the folder of an earlier accept, which would otherwise hide a later choice of files in
    // chosenPaths.
    m_discFolder.clear();
    if (m_takeDiscFolders) {
        const QStringList selected = selectedFiles();
        // Several selected entries, or one folder without BDMV, take the normal route below.
        if (selected.size() == 1 && isDiscFolder(selected.front())) {
            m_discFolder = {QFileInfo(selected.front()).absoluteFilePath()};
            // Calls QDialog's version directly, since QFileDialog::accept would enter the folder
            // instead of closing the dialog.
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}

} // namespace veltrine
