#pragma once

#include "SettingsServices.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace veltrine {

class CheckboxLabel;
class ElidedLabel;
class GroupBox;
class SettingsManager;

// The Files tab: the default output folder ("Choose…", "Reset"), what a stop
// keeps, the finishing sound, whether a disc's MKV stays (only while MakeMKV
// is installed), and the run-log folder.
class FilesSettingsView : public QWidget {
    Q_OBJECT
public:
    FilesSettingsView(SettingsManager& settings, const SettingsServices& services,
                      QWidget* parent = nullptr);

    void retranslate();
    // Reads every stored value, the sound list and the MakeMKV check again.
    void refresh();

    // The folder shown: worked out once from the stored bookmark, then
    // changed only by "Choose…" and "Reset".
    std::optional<QString> defaultFolderPath() const { return m_folderPath; }
    // The run-log folder with the home folder written "~".
    static QString logsFolderText();

    ElidedLabel* folderLabel() const { return m_folder; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* resetButton() const { return m_reset; }
    CheckboxLabel* keepPartial() const { return m_keepPartial; }
    QComboBox* soundPicker() const { return m_sound; }
    GroupBox* discGroup() const { return m_discBox; }
    CheckboxLabel* keepDiscMKV() const { return m_keepDisc; }
    ElidedLabel* logsLabel() const { return m_logs; }
    QPushButton* openLogsButton() const { return m_openLogs; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose();
    void reset();
    void showFolder();
    void fillSounds();

    SettingsManager& m_settings;
    SettingsServices m_services;
    std::optional<QString> m_folderPath;
    GroupBox* m_outputBox;
    GroupBox* m_discBox;
    GroupBox* m_logsBox;
    QLabel* m_folderRowLabel;
    ElidedLabel* m_folder;
    QPushButton* m_choose;
    QPushButton* m_reset;
    QLabel* m_stoppedLabel;
    CheckboxLabel* m_keepPartial;
    QLabel* m_finishedLabel;
    QComboBox* m_sound;
    CheckboxLabel* m_keepDisc;
    QLabel* m_logsRowLabel;
    ElidedLabel* m_logs;
    QPushButton* m_openLogs;
    QLabel* m_logsNote;
};

} // namespace veltrine
