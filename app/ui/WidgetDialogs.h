#pragma once

#include "AppDialogs.h"

#include <QFileDialog>

#include <memory>

namespace veltrine {

// Qt's message boxes and (non-native, the same on every desktop) file dialogs.
std::shared_ptr<AppDialogs> makeWidgetDialogs();

// The open panel: Qt's (non-native) file dialog in "existing files" mode.
// Qt has no mode for "files and folders": there "Open" on a folder enters
// it. With folders allowed this one takes the selected items instead, so a
// BDMV folder can be picked; double-clicking a folder still enters it.
class OpenPanelDialog : public QFileDialog {
public:
    explicit OpenPanelDialog(const OpenPanelRequest& request, QWidget* parent = nullptr);

    // Absolute paths of what was accepted, in the panel's order.
    QStringList chosen() const { return m_chosen; }

    void accept() override;

private:
    bool m_takeFolders;
    QStringList m_chosen;
};

} // namespace veltrine
