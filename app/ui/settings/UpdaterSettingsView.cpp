/*
 * Shows the updater's automatic-check switch and the choice of beta versions, which take different
 * routes. The first is read from and written to the service functions, with its starting state
 * taken once in the constructor. The second goes through the settings, whose change signal leads
 * to refresh(), so the checkbox also follows changes made elsewhere. retranslate() supplies the
 * texts and can run again without touching either state.
 */
#include "UpdaterSettingsView.h"

#include "CheckboxLabel.h"
#include "ColorScheme.h"
#include "GroupBox.h"
#include "Localizer.h"
#include "SettingsForm.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

using namespace settingsform;

UpdaterSettingsView::UpdaterSettingsView(SettingsManager& settings,
                                         const SettingsServices& services, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const Group group = addGroup(column, QString());
    m_box = group.box;

    m_checkLabel = makeRowLabel(QString(), this);
    m_automatic = new QCheckBox(this);
    m_automatic->setObjectName(QStringLiteral("automaticallyCheckForUpdates"));
    // Each function is tested before it is called, as an empty one would throw. With no
    // updatesAvailable function the view behaves as if there were no feed.
    const bool hasFeed = services.updatesAvailable && services.updatesAvailable();
    m_automatic->setChecked(services.automaticallyChecksForUpdates
                            && services.automaticallyChecksForUpdates());
    m_automatic->setEnabled(hasFeed);
    addRow(group.rows, m_checkLabel, {m_automatic});
    m_noFeed = new QLabel(this);
    m_noFeed->setFont(textFont(TextStyle::subheadline));
    useSecondaryTextColor(m_noFeed);
    m_noFeed->setVisible(!hasFeed);
    // The empty label takes the same minimum width as the others, which puts the note beneath the
    // checkbox instead of at the left edge.
    addRow(group.rows, makeRowLabel(QString(), this), {m_noFeed});
    // Only the user's changes go to the updater, never the value first shown.
    connect(m_automatic, &QCheckBox::clicked, this,
            [set = services.setAutomaticallyChecksForUpdates](bool on) {
                if (set)
                    set(on);
            });

    m_betasLabel = makeRowLabel(QString(), this);
    m_betas = new CheckboxLabel(QString(), QString(), this);
    m_betas->setObjectName(QStringLiteral("betaUpdates"));
    // The flags mean no stretching and top alignment: the control carries two texts, and the label
    // should line up with the first.
    addRow(group.rows, m_betasLabel, {m_betas}, false, true);
    connect(m_betas, &CheckboxLabel::toggledByUser, this,
            [this](bool on) { m_settings.setBetaUpdates(on); });
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::betaUpdates))
            refresh();
    });
    retranslate();
    refresh();
}

void UpdaterSettingsView::retranslate()
{
    m_box->setTitle(L("Updates"));
    m_checkLabel->setText(L("Check"));
    m_automatic->setText(L("Automatically check for updates"));
    m_noFeed->setText(L("This copy of Veltrine has no update feed."));
    m_betasLabel->setText(L("Betas"));
    m_betas->setTexts(L("Try new features early"), L("Updates include beta versions."));
}

void UpdaterSettingsView::refresh() { m_betas->showChecked(m_settings.betaUpdates()); }

} // namespace veltrine
