#pragma once

#include "SettingsServices.h"

#include <QWidget>

class QCheckBox;
class QLabel;

namespace veltrine {

class CheckboxLabel;
class GroupBox;
class SettingsManager;

// The "Updates" group of the General tab: the updater's automatic-check
// switch (read once when the view is made, written at each change; disabled
// with a note when the build has no update feed) and "Try new features
// early", which stores "betaUpdates" at once.
class UpdaterSettingsView : public QWidget {
    Q_OBJECT
public:
    UpdaterSettingsView(SettingsManager& settings, const SettingsServices& services,
                        QWidget* parent = nullptr);

    void retranslate();

    QCheckBox* automaticCheck() const { return m_automatic; }
    QLabel* noFeedNote() const { return m_noFeed; }
    CheckboxLabel* betas() const { return m_betas; }

private:
    void refresh();

    SettingsManager& m_settings;
    GroupBox* m_box;
    QLabel* m_checkLabel;
    QLabel* m_betasLabel;
    QCheckBox* m_automatic;
    QLabel* m_noFeed;
    CheckboxLabel* m_betas;
};

} // namespace veltrine
