#pragma once

#include "FilePanels.h"

#include <QFileDialog>

namespace veltrine {

// Qt's file dialog in "existing files" mode that can also take a Blu-ray
// folder: "Open" on a selected folder holding BDMV takes that folder instead
// of entering it. Other folders are entered as usual.
class OpenPanelDialog : public QFileDialog {
    Q_OBJECT
public:
    OpenPanelDialog(QWidget* parent, const FilePanelRequest& request);

    // What the user chose: the files, or the one disc folder.
    QStringList chosenPaths() const;

    static bool isDiscFolder(const QString& path);

public slots:
    void accept() override;

private:
    bool m_takeDiscFolders;
    QStringList m_discFolder;
};

} // namespace veltrine
