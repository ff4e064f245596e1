#pragma once

#include "SettingsServices.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace veltrine {

class GroupBox;
class SettingsManager;
class UpdaterSettingsView;

// The General tab: the interface language ("System", then each offered
// language under its own name; stored at once), the relaunch offer while the
// language in effect is not the one the application runs in, and the
// updates group.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsView(SettingsManager& settings, const SettingsServices& services,
                        QWidget* parent = nullptr);

    void retranslate();

    QComboBox* languagePicker() const { return m_picker; }
    QWidget* relaunchRow() const { return m_relaunchRow; }
    QPushButton* relaunchButton() const { return m_relaunch; }
    UpdaterSettingsView* updates() const { return m_updates; }

private:
    void fillPicker();
    void refresh();

    SettingsManager& m_settings;
    SettingsServices m_services;
    GroupBox* m_languageBox;
    QLabel* m_interfaceLabel;
    QComboBox* m_picker;
    QWidget* m_relaunchRow;
    QLabel* m_relaunchNote;
    QPushButton* m_relaunch;
    UpdaterSettingsView* m_updates;
};

} // namespace veltrine
