/*
 * Builds a settings page with a language picker, a row offering a relaunch, and the embedded
 * updates group. A pick in the list is written to the settings; their change signal then brings
 * control back to refresh(), which selects the stored value and shows or hides the relaunch row.
 * retranslate() sets the texts, refills the picker and ends in refresh(), because refilling loses
 * the selection. The constructor creates the labels empty and leaves their first texts to that
 * same method.
 */
#include "GeneralSettingsView.h"

#include "ColorScheme.h"
#include "GroupBox.h"
#include "Localizer.h"
#include "SettingsForm.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TextStyle.h"
#include "UpdaterSettingsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace veltrine {

using namespace settingsform;

namespace {
const QString systemChoice = QStringLiteral("system");
}

GeneralSettingsView::GeneralSettingsView(SettingsManager& settings,
                                         const SettingsServices& services, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_services(services)
{
    QVBoxLayout* column = makePage(this);
    const Group language = addGroup(column, QString());
    m_languageBox = language.box;
    m_interfaceLabel = makeRowLabel(QString(), this);
    m_picker = makePicker(this);
    m_picker->setObjectName(QStringLiteral("languagePicker"));
    addRow(language.rows, m_interfaceLabel, {m_picker});

    m_relaunchRow = new QWidget(this);
    auto* relaunchLayout = new QHBoxLayout(m_relaunchRow);
    relaunchLayout->setContentsMargins(0, 0, 0, 0);
    m_relaunchNote = new QLabel(m_relaunchRow);
    m_relaunchNote->setFont(textFont(TextStyle::subheadline));
    useSecondaryTextColor(m_relaunchNote);
    m_relaunch = new QPushButton(m_relaunchRow);
    m_relaunch->setObjectName(QStringLiteral("relaunchButton"));
    relaunchLayout->addWidget(m_relaunchNote);
    relaunchLayout->addStretch(1);
    relaunchLayout->addWidget(m_relaunch);
    language.rows->addWidget(m_relaunchRow);
    // The function is tested at the click because calling an empty std::function throws; without
    // one the button does nothing.
    connect(m_relaunch, &QPushButton::clicked, this, [this] {
        if (m_services.relaunch)
            m_services.relaunch();
    });

    m_updates = new UpdaterSettingsView(settings, services, this);
    column->addWidget(m_updates);
    column->addStretch(1);

    // activated is emitted for a user's choice and not for setCurrentIndex(), so refresh() cannot
    // write a value back. An entry without data gives an empty code and is skipped.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString code = m_picker->itemData(index).toString();
        if (!code.isEmpty())
            m_settings.setLanguage(code);
    });
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            refresh();
    });
    // Runs last, since it touches the labels, the picker and m_updates, which must all exist by
    // then.
    retranslate();
}

void GeneralSettingsView::fillPicker()
{
    // Clearing and filling move the current index; the blocker keeps those passing states from
    // listeners on the picker.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(L("System"), systemChoice);
    // The separator takes index 1, so the offered languages start at index 2. Entries are looked
    // up by their data, not by position.
    m_picker->insertSeparator(1);
    const QStringList codes = m_services.availableLanguages ? m_services.availableLanguages()
                                                            : QStringList();
    for (const QString& code : codes)
        m_picker->addItem(
            m_services.languageDisplayName ? m_services.languageDisplayName(code) : code, code);
}

void GeneralSettingsView::retranslate()
{
    m_languageBox->setTitle(L("Language"));
    m_interfaceLabel->setText(L("Interface"));
    m_relaunchNote->setText(L("Standard dialogs and buttons change at the next launch."));
    m_relaunch->setText(L("Relaunch"));
    fillPicker();
    m_updates->retranslate();
    refresh();
}

void GeneralSettingsView::refresh()
{
    {
        const QSignalBlocker blocker(m_picker);
        // findData() gives -1 for a stored code that is not offered, which leaves the picker with
        // nothing selected.
        m_picker->setCurrentIndex(m_picker->findData(m_settings.language()));
    }
    // A relaunch is due while the language in effect is not the running one.
    m_relaunchRow->setVisible(language::effectiveLanguage() != language::runningLanguage());
}

} // namespace veltrine
