/*
 * Builds the page for the output folder, the finishing sound, the disc option and the run logs.
 * Checkbox changes are queued with storeLater, while the sound and the folder are stored at once.
 * The manager's changed signal, a language change and showing the page all lead to refresh(),
 * which reads the settings and asks the services again. The folder is the exception: its path
 * lives in m_folderPath, which choose() and reset() update together with the stored bookmark.
 */
#include "FilesSettingsView.h"

#include "CheckboxLabel.h"
#include "ColorScheme.h"
#include "ElidedLabel.h"
#include "FolderAccess.h"
#include "GroupBox.h"
#include "Localizer.h"
#include "MakeMKVTool.h"
#include "RunLog.h"
#include "SettingsForm.h"
#include "SettingsManager.h"
#include "SoundPlayer.h"
#include "TextStyle.h"
#include "UrlOpener.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace veltrine {

using namespace settingsform;

FilesSettingsView::FilesSettingsView(SettingsManager& settings, const SettingsServices& services,
                                     QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_services(services)
{
    // Fills in the real sources only where the caller gave none. This has to happen before
    // retranslate() at the end of the constructor, because refresh() calls both functions without
    // checking them. runFolderPanel gets no default; choose() tests for it.
    if (!m_services.soundNames)
        m_services.soundNames = [] { return SoundPlayer::availableSoundNames(); };
    if (!m_services.isMakeMKVInstalled)
        m_services.isMakeMKVInstalled = [] { return MakeMKVTool::isInstalled(); };
    m_folderPath = settings.defaultOutputFolder();

    QVBoxLayout* column = makePage(this);

    const Group output = addGroup(column, QString());
    m_outputBox = output.box;
    m_folderRowLabel = makeRowLabel(QString(), this);
    m_folder = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    m_folder->setObjectName(QStringLiteral("outputFolderPath"));
    useSecondaryTextColor(m_folder);
    // With the Ignored policy a long path does not widen the page; the label takes the space left
    // and elides the middle.
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_choose = new QPushButton(this);
    m_choose->setObjectName(QStringLiteral("chooseOutputFolder"));
    m_reset = new QPushButton(this);
    m_reset->setObjectName(QStringLiteral("resetOutputFolder"));
    QHBoxLayout* folderRow = addRow(output.rows, m_folderRowLabel, {m_folder}, true);
    folderRow->addWidget(m_choose);
    folderRow->addWidget(m_reset);
    connect(m_choose, &QPushButton::clicked, this, &FilesSettingsView::choose);
    connect(m_reset, &QPushButton::clicked, this, &FilesSettingsView::reset);

    m_stoppedLabel = makeRowLabel(QString(), this);
    m_keepPartial = new CheckboxLabel(QString(), QString(), this);
    m_keepPartial->setObjectName(QStringLiteral("keepPartialOnStop"));
    addRow(output.rows, m_stoppedLabel, {m_keepPartial}, false, true);
    connect(m_keepPartial, &CheckboxLabel::toggledByUser, this, [this](bool on) {
        storeLater(m_settings, [on](SettingsManager& s) { s.setKeepPartialOnStop(on); });
    });

    m_finishedLabel = makeRowLabel(QString(), this);
    m_sound = makePicker(this);
    m_sound->setObjectName(QStringLiteral("finishedSoundPicker"));
    addRow(output.rows, m_finishedLabel, {m_sound});
    connect(m_sound, &QComboBox::activated, this, [this](int index) {
        // The name is copied out first, because storing it can lead through changed to refresh(),
        // which clears and refills this list.
        const QString name = m_sound->itemData(index).toString();
        m_settings.setFinishedSound(name);
        SoundPlayer::play(name); // the user hears what was just chosen
    });

    const Group disc = addGroup(column, QString());
    m_discBox = disc.box;
    m_keepDisc = new CheckboxLabel(QString(), QString(), this);
    m_keepDisc->setObjectName(QStringLiteral("keepDiscMKV"));
    addRow(disc.rows, nullptr, {m_keepDisc}, false, true);
    connect(m_keepDisc, &CheckboxLabel::toggledByUser, this, [this](bool on) {
        storeLater(m_settings, [on](SettingsManager& s) { s.setKeepDiscMKV(on); });
    });

    const Group logs = addGroup(column, QString());
    m_logsBox = logs.box;
    m_logsRowLabel = makeRowLabel(QString(), this);
    m_logs = new ElidedLabel(logsFolderText(), Qt::ElideMiddle, this);
    m_logs->setObjectName(QStringLiteral("logsFolderPath"));
    useSecondaryTextColor(m_logs);
    m_logs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_openLogs = new QPushButton(this);
    m_openLogs->setObjectName(QStringLiteral("openLogsFolder"));
    QHBoxLayout* logsRow = addRow(logs.rows, m_logsRowLabel, {m_logs}, true);
    logsRow->addWidget(m_openLogs);
    m_logsNote = new QLabel(this);
    m_logsNote->setFont(textFont(TextStyle::subheadline));
    useSecondaryTextColor(m_logsNote);
    logs.rows->addWidget(m_logsNote);
    connect(m_openLogs, &QPushButton::clicked, this, [] {
        // Creating the folder first lets the button work before any log has been written; mkpath
        // also succeeds when the folder already exists.
        const QString folder = RunLog::defaultFolder();
        (void)QDir().mkpath(folder); // a failure is not reported; opening shows what there is
        UrlOpener::open(QUrl::fromLocalFile(folder));
    });

    column->addStretch(1);
    connect(&m_settings, &SettingsManager::changed, this, [this] { refresh(); });
    retranslate();
}

// Shortens a path inside the home folder: with home /home/u, /home/u/logs becomes ~/logs. The
// slash in the prefix test keeps /home/user/logs from matching, and mid() starts at that slash, so
// it stays in the result. When home is the root, a folder below it is shown in full.
QString FilesSettingsView::logsFolderText()
{
    const QString folder = QDir::cleanPath(RunLog::defaultFolder());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (folder == home)
        return QStringLiteral("~");
    if (home != u"/" && folder.startsWith(home + u'/'))
        return u'~' + folder.mid(home.size());
    return folder;
}

void FilesSettingsView::retranslate()
{
    m_outputBox->setTitle(L("Output"));
    m_folderRowLabel->setText(L("Folder"));
    m_choose->setText(L("Choose…"));
    m_reset->setText(L("Reset"));
    m_stoppedLabel->setText(L("When stopped"));
    m_keepPartial->setTexts(L("Keep the part converted so far"),
                            L("Named with “(partial)”. Not for MV-HEVC Spatial Video."));
    m_finishedLabel->setText(L("When finished"));
    m_discBox->setTitle(L("Disc"));
    m_keepDisc->setTexts(
        L("Keep the MKV extracted from the disc"),
        L("Saves it beside the converted file, so you can convert it again without the disc."));
    m_logsBox->setTitle(L("Logs"));
    m_logsRowLabel->setText(L("Folder"));
    m_openLogs->setText(L("Open Folder"));
    // The number comes from RunLog::keptLogs, so the sentence follows that constant.
    m_logsNote->setText(
        Lf("The console of the last %lld conversions, to attach when you report a problem.",
           RunLog::keptLogs));
    refresh();
}

// showFolder() only redraws m_folderPath; a bookmark changed elsewhere is not picked up here.
void FilesSettingsView::refresh()
{
    showFolder();
    m_keepPartial->showChecked(m_settings.keepPartialOnStop());
    m_keepDisc->showChecked(m_settings.keepDiscMKV());
    // Asked again on each refresh, so the group can appear or vanish while the application runs.
    m_discBox->setVisible(m_services.isMakeMKVInstalled());
    fillSounds();
}

void FilesSettingsView::showEvent(QShowEvent* event)
{
    // Installed sounds and MakeMKV can change without a changed signal, so they are checked each
    // time the page is shown.
    refresh();
    QWidget::showEvent(event);
}

void FilesSettingsView::fillSounds()
{
    // Clearing and refilling moves the current index; the blocker keeps the picker's signals quiet
    // until the stored sound is marked.
    const QSignalBlocker blocker(m_sound);
    m_sound->clear();
    m_sound->addItem(L("No sound"), QString());
    m_sound->insertSeparator(1);
    for (const QString& name : m_services.soundNames())
        m_sound->addItem(name, name);
    // A stored name that is not offered marks nothing.
    const QString stored = m_settings.finishedSound();
    int marked = -1;
    // Matches the item data, not the visible text, so a translated "No sound" still works. Index 1
    // is the separator, whose missing data also reads as an empty string; as the last match wins,
    // it would otherwise take the mark from "No sound" at index 0.
    for (int i = 0; i < m_sound->count(); ++i)
        if (i != 1 && m_sound->itemData(i).toString() == stored)
            marked = i;
    m_sound->setCurrentIndex(marked);
}

void FilesSettingsView::showFolder()
{
    m_folder->setText(m_folderPath ? *m_folderPath : L("Same as input file"));
    // Without a chosen folder there is nothing to reset.
    m_reset->setVisible(m_folderPath.has_value());
}

void FilesSettingsView::choose()
{
    FolderPanelRequest request;
    request.canCreateFolders = true;
    const FolderPanelResult result = m_services.runFolderPanel ? m_services.runFolderPanel(request)
                                                               : FolderPanelResult{};
    // A cancelled panel leaves the current folder and its bookmark as they are.
    if (!result.confirmed || !result.folder)
        return;
    // A path is shown only when its bookmark was stored; without one no
    // default folder exists, and the row says so.
    const std::optional<QByteArray> bookmark = FolderAccess::instance().makeBookmark(*result.folder);
    // If no bookmark could be made, nullopt is stored as well, which also clears an earlier
    // default folder. The member is set before the setting, so a refresh() caused by the store
    // already shows the new state.
    m_folderPath = bookmark ? result.folder : std::nullopt;
    m_settings.setDefaultOutputFolderBookmark(bookmark);
    showFolder();
}

void FilesSettingsView::reset()
{
    // Cleared before the setting, in the same order as in choose().
    m_folderPath.reset();
    m_settings.setDefaultOutputFolderBookmark(std::nullopt);
    showFolder();
}

} // namespace veltrine
