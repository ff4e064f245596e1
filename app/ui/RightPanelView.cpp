/*
 * Edits the conversion settings held in AppState through four boxes of fields, menus and
 * checkboxes. Data runs in a loop: a user action writes the model, the model's changed signal
 * queues one refresh(), and refresh() shows the stored values again. The writes hang on
 * textEdited, activated and clicked, which do not fire when code sets a value, so showing a
 * setting does not store it. The four build methods must run before retranslate(), which fills
 * texts and menus and does the first refresh(). What is shown can differ from what is stored, for
 * instance when a layout forces its own container.
 */
#include "RightPanelView.h"

#include "Animations.h"
#include "Caption.h"
#include "ColorScheme.h"
#include "CustomCRFPopover.h"
#include "EqualWidthHStack.h"
#include "GroupBox.h"
#include "Localizer.h"
#include "SettingEntries.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "StateTint.h"
#include "SymbolPainter.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace veltrine {

namespace {

constexpr int symbolPixels = 17; // the title-2 size
// Shared by the folder button and its invisible twin in the Name row, so both ask for the same
// width.
const QSize symbolSize(22, 18);

QColor blue(const QWidget* widget)
{
    return resolveColor(Color::system(Color::System::blue), colorSchemeOf(widget));
}

// The width follows the minimum length of 4 characters and not the longest entry, so a long track
// title cannot widen its column.
QComboBox* menu(const char* objectName, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(4);
    return box;
}

QCheckBox* checkbox(const char* objectName, QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setFont(textFont(TextStyle::footnote));
    return box;
}

// A checkbox's caption in the secondary colour (the disabled look dims it further).
void useSecondaryCaption(QCheckBox* box, const QPalette& inherited)
{
    QPalette palette = box->palette();
    // Read from the surrounding frame's palette, so a scheme change brings the new colour. A
    // secondary alpha of 0.6 becomes 0.3 when disabled.
    const QColor secondary = inherited.color(QPalette::Active, QPalette::PlaceholderText);
    QColor disabled = secondary;
    disabled.setAlphaF(secondary.alphaF() * 0.5);
    palette.setColor(QPalette::Active, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    box->setPalette(palette);
}

void showChecked(QCheckBox* box, bool checked)
{
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

void setTextIfDifferent(QLineEdit* field, const QString& text)
{
    // Typing writes the model, which echoes the text: setting an equal text
    // again would move the cursor and drop the selection.
    if (field->text() != text)
        field->setText(text);
}

// The column of a lower group: 5 px padding, a caption 2 px over its menu
// and 14 px to the next caption.
QVBoxLayout* groupColumn()
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(0);
    return column;
}

} // namespace

RightPanelView::RightPanelView(AppState& appState, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_lastQuality(appState.selectedQuality())
{
    setObjectName(QStringLiteral("rightPanel"));
    // Behind everything: the state's colour, as behind the left panel.
    m_tint = new StateTint(this);
    m_tint->followFrameColor(appState);
    m_tint->lower();

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("lowerGroups"));
    // The build methods store the widget pointers that retranslate() and refresh() use without a
    // null check, so they must have run before retranslate() is called below.
    auto* stack = new EqualWidthHStack(row, 8);
    stack->addWidget(buildVideoGroup());
    stack->addWidget(buildAudioGroup());
    stack->addWidget(buildSubtitlesGroup());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(8);
    column->addWidget(buildOutputGroup());
    column->addWidget(row, 1);
    column->addStretch(1);

    // The fields this panel shows; a burst of stores (a Ready load makes
    // about twenty) is drawn once.
    connect(&appState, &AppState::changed, this, [this](AppState::Field field) {
        using F = AppState::Field;
        // Fields that a refresh reads belong in this list; one left out would show its old value
        // until something else triggers a refresh.
        switch (field) {
        case F::outputFolder:
        case F::outputName:
        case F::selectedOutputFormat:
        case F::selectedContainer:
        case F::selectedEncoder:
        case F::selectedQuality:
        case F::customCRF:
        case F::swapEyes:
        case F::enhanceMids:
        case F::selectedCompression:
        case F::selectedChannel:
        case F::passthroughAudio:
        case F::selectedSubtitleMode:
        case F::selectedSubtitleEmbed:
        case F::make2DCopy:
        case F::selectedSubtitleBurnIn:
        case F::selectedSubtitleTrackIndex:
        case F::audioTracks:
        case F::subsTracks:
            scheduleRefresh();
            break;
        default:
            break;
        }
    });
    // isReady() depends on the state's name and not on a field above, so enabling and dimming need
    // this signal.
    connect(&appState, &AppState::stateEntered, this, &RightPanelView::scheduleRefresh);
    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            retranslate();
    });
    // Also does the first refresh() directly, so the panel is filled when the constructor returns.
    retranslate();
}

QLabel* RightPanelView::makeCaption(const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    m_captions << label;
    return label;
}

// Callers here use the result unchecked, so their names must match the ones given to
// makeCaption(); an unknown name yields null.
QLabel* RightPanelView::caption(const QString& objectName) const
{
    for (QLabel* label : m_captions)
        if (label->objectName() == objectName)
            return label;
    return nullptr;
}

// Lays out a grid with captions in column 0 and contents in column 1, and below them the
// checkboxes across both. Captions stay without text until retranslate().
QWidget* RightPanelView::buildOutputGroup()
{
    m_outputBox = new GroupBox(QString(), this);
    m_outputBox->setObjectName(QStringLiteral("outputBox"));
    QWidget* frame = m_outputBox->frame();

    m_folderField = new QLineEdit(frame);
    m_folderField->setObjectName(QStringLiteral("folderField"));
    m_folderButton = new QToolButton(frame);
    m_folderButton->setObjectName(QStringLiteral("folderButton"));
    m_folderButton->setAutoRaise(true);
    m_folderButton->setIconSize(symbolSize);
    m_folderButton->setCursor(Qt::PointingHandCursor);
    setFolderSymbolDimmed(false);

    m_nameField = new QLineEdit(frame);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    // Keeps the Name row's field as wide as the Folder row's.
    auto* placeholder = new QToolButton(frame);
    // Auto-raise and icon size copy the folder button's, since they go into the size hint that
    // reserves the width.
    placeholder->setAutoRaise(true);
    placeholder->setIconSize(symbolSize);
    placeholder->setIcon(SymbolPainter::icon(QStringLiteral("folder.fill"), Qt::transparent));
    placeholder->setEnabled(false);
    QSizePolicy keep = placeholder->sizePolicy();
    // A layout normally closes the gap of a hidden widget; this policy keeps its space while
    // nothing is painted and no click is taken.
    keep.setRetainSizeWhenHidden(true);
    placeholder->setSizePolicy(keep);
    placeholder->hide();

    m_formatMenu = menu("formatMenu", frame);
    m_formatMenu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_containerCaption = makeCaption("containerCaption", frame);
    m_containerCaption->setContentsMargins(5, 0, 0, 0);
    m_containerMenu = menu("containerMenu", frame);
    m_containerMenu->setFixedWidth(80);
    auto* invisible = new QLabel(frame);
    // Reserves the placeholder's width in the Format row as well, with the same size policy.
    invisible->setFixedSize(placeholder->sizeHint());
    invisible->setSizePolicy(keep);
    invisible->hide();

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folderField, 1);
    folderRow->addWidget(m_folderButton);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_nameField, 1);
    nameRow->addWidget(placeholder);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(10);
    formatRow->addWidget(m_formatMenu, 1);
    formatRow->addWidget(m_containerCaption);
    formatRow->addWidget(m_containerMenu);
    formatRow->addWidget(invisible);

    m_enhanceBox = checkbox("enhanceBox", frame);
    m_swapBox = checkbox("swapBox", frame);
    m_passthroughBox = checkbox("passthroughBox", frame);
    m_copy2DBox = checkbox("copy2DBox", frame);
    auto* checkRow = new QHBoxLayout;
    checkRow->setSpacing(16);
    checkRow->setContentsMargins(0, 4, 0, 0);
    checkRow->addStretch(1);
    for (QCheckBox* box : {m_enhanceBox, m_swapBox, m_passthroughBox, m_copy2DBox})
        checkRow->addWidget(box);
    checkRow->addStretch(1);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    const std::pair<const char*, QLayout*> rows[] = {
        {"folderCaption", folderRow}, {"nameCaption", nameRow}, {"formatCaption", formatRow}};
    int r = 0;
    for (const auto& [name, content] : rows) {
        QLabel* label = makeCaption(name, frame);
        label->setContentsMargins(0, 0, 5, 0);
        grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addLayout(content, r, 1);
        ++r;
    }
    // r is 3 after the three rows, so the checkboxes land beneath them and span 2 columns.
    grid->addLayout(checkRow, r, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    m_outputBox->setContentLayout(grid);
    m_outputBox->layout()->setContentsMargins(0, 10, 0, 0);

    // textEdited reports typing and not setText(), so a refresh that rewrites the field does not
    // store it again.
    connect(m_folderField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_appState.setOutputFolder(text); });
    connect(m_nameField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_appState.setOutputName(text); });
    connect(m_folderButton, &QToolButton::clicked, this,
            [this] { m_appState.chooseOutputFolder(); });
    // activated comes from a user's choice, not from setCurrentIndex(). An empty result from
    // valueAt() writes nothing.
    connect(m_formatMenu, &QComboBox::activated, this, [this](int index) {
        if (const auto layout = valueAt<VideoOutputSetting>(m_formatMenu, index))
            m_appState.setSelectedOutputFormat(*layout);
    });
    connect(m_containerMenu, &QComboBox::activated, this, &RightPanelView::containerChosen);
    // clicked follows user clicks but not setChecked(), so showChecked() cannot write back to the
    // model.
    connect(m_enhanceBox, &QCheckBox::clicked, this,
            [this](bool on) { m_appState.setEnhanceMids(on); });
    connect(m_swapBox, &QCheckBox::clicked, this, [this](bool on) { m_appState.setSwapEyes(on); });
    connect(m_passthroughBox, &QCheckBox::clicked, this,
            [this](bool on) { m_appState.setPassthroughAudio(on); });
    connect(m_copy2DBox, &QCheckBox::clicked, this,
            [this](bool on) { m_appState.setMake2DCopy(on); });
    return m_outputBox;
}

// The CRF button is made here for good; refreshVideo() shows it while the quality is custom. The
// menu takes the width that the button leaves in their row.
QWidget* RightPanelView::buildVideoGroup()
{
    m_videoBox = new GroupBox(QString(), this);
    m_videoBox->setObjectName(QStringLiteral("videoBox"));
    QWidget* frame = m_videoBox->frame();
    QLabel* encoderCaption = makeCaption("encoderCaption", frame);
    m_encoderMenu = menu("encoderMenu", frame);
    QLabel* qualityCaption = makeCaption("qualityCaption", frame);
    m_qualityMenu = menu("qualityMenu", frame);
    m_crfButton = new QPushButton(frame);
    m_crfButton->setObjectName(QStringLiteral("crfButton"));
    m_crfButton->setFont(textFont(TextStyle::footnote, FontDesign::monospaced));
    m_crfButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* qualityRow = new QHBoxLayout;
    qualityRow->setSpacing(6);
    qualityRow->addWidget(m_qualityMenu, 1);
    qualityRow->addWidget(m_crfButton);

    QVBoxLayout* column = groupColumn();
    column->addWidget(encoderCaption);
    column->addSpacing(2);
    column->addWidget(m_encoderMenu);
    column->addSpacing(14);
    column->addWidget(qualityCaption);
    column->addSpacing(2);
    column->addLayout(qualityRow);
    column->addStretch(1);
    m_videoBox->setContentLayout(column);

    connect(m_encoderMenu, &QComboBox::activated, this, [this](int index) {
        // The raw choice is stored; the menu shows what the layout makes of it.
        if (const auto encoder = valueAt<VideoEncoderSetting>(m_encoderMenu, index))
            m_appState.setSelectedEncoder(*encoder);
    });
    connect(m_qualityMenu, &QComboBox::activated, this, [this](int index) {
        if (const auto quality = valueAt<VideoQualitySetting>(m_qualityMenu, index))
            m_appState.setSelectedQuality(*quality);
    });
    connect(m_crfButton, &QPushButton::clicked, this, [this] { setShowCustomCRFPopover(true); });
    return m_videoBox;
}

QWidget* RightPanelView::buildAudioGroup()
{
    m_audioBox = new GroupBox(QString(), this);
    m_audioBox->setObjectName(QStringLiteral("audioBox"));
    QWidget* frame = m_audioBox->frame();
    QLabel* normalizationCaption = makeCaption("normalizationCaption", frame);
    m_normalizationMenu = menu("normalizationMenu", frame);
    QLabel* channelsCaption = makeCaption("channelsCaption", frame);
    m_channelsMenu = menu("channelsMenu", frame);

    QVBoxLayout* column = groupColumn();
    column->addWidget(normalizationCaption);
    column->addSpacing(2);
    column->addWidget(m_normalizationMenu);
    column->addSpacing(14);
    column->addWidget(channelsCaption);
    column->addSpacing(2);
    column->addWidget(m_channelsMenu);
    column->addStretch(1);
    m_audioBox->setContentLayout(column);

    connect(m_normalizationMenu, &QComboBox::activated, this, [this](int index) {
        if (const auto preset = valueAt<AudioNormalizationSettings>(m_normalizationMenu, index))
            m_appState.setSelectedCompression(*preset);
    });
    connect(m_channelsMenu, &QComboBox::activated, this, [this](int index) {
        if (const auto channels = valueAt<AudioChannelsSetting>(m_channelsMenu, index)) {
            // Stays alive until the end of the block, so the store below happens while the spring
            // animation is in force.
            Animate spring(Animation::panelSpring);
            m_appState.setSelectedChannel(*channels);
        }
    });
    return m_audioBox;
}

// Both menus start empty: refreshSubtitles() decides their entries from the tracks and the output
// settings, and the track menu changes its meaning with the mode.
QWidget* RightPanelView::buildSubtitlesGroup()
{
    m_subtitlesBox = new GroupBox(QString(), this);
    m_subtitlesBox->setObjectName(QStringLiteral("subtitlesBox"));
    QWidget* frame = m_subtitlesBox->frame();
    QLabel* modeCaption = makeCaption("modeCaption", frame);
    m_modeMenu = menu("modeMenu", frame);
    QLabel* trackCaption = makeCaption("trackCaption", frame);
    m_trackMenu = menu("trackMenu", frame);

    QVBoxLayout* column = groupColumn();
    column->addWidget(modeCaption);
    column->addSpacing(2);
    column->addWidget(m_modeMenu);
    column->addSpacing(14);
    column->addWidget(trackCaption);
    column->addSpacing(2);
    column->addWidget(m_trackMenu);
    column->addStretch(1);
    m_subtitlesBox->setContentLayout(column);

    connect(m_modeMenu, &QComboBox::activated, this, [this](int index) {
        if (const auto mode = valueAt<SubtitleModeSetting>(m_modeMenu, index))
            setSubtitleMode(*mode);
    });
    connect(m_trackMenu, &QComboBox::activated, this, &RightPanelView::trackChosen);
    return m_subtitlesBox;
}

// Sets the texts that depend on the language alone. Texts that also depend on settings, such as
// those of the swap box and the track caption, come from the refresh() at the end.
void RightPanelView::retranslate()
{
    m_outputBox->setTitle(L("Output"));
    m_videoBox->setTitle(L("Video"));
    m_audioBox->setTitle(L("Audio"));
    m_subtitlesBox->setTitle(L("Subtitles"));
    caption(QStringLiteral("folderCaption"))->setText(L("Folder"));
    caption(QStringLiteral("nameCaption"))->setText(L("Name"));
    caption(QStringLiteral("formatCaption"))->setText(L("Format"));
    m_containerCaption->setText(L("Container"));
    caption(QStringLiteral("encoderCaption"))->setText(L("Encoder"));
    caption(QStringLiteral("qualityCaption"))->setText(L("Quality"));
    caption(QStringLiteral("normalizationCaption"))->setText(L("Normalization"));
    caption(QStringLiteral("channelsCaption"))->setText(L("Channels"));
    caption(QStringLiteral("modeCaption"))->setText(L("Mode"));
    // Captions in the three lower boxes get the subheadline font; the ones in the output box keep
    // theirs.
    for (QLabel* label : m_captions)
        if (label->parentWidget() != m_outputBox->frame())
            label->setFont(textFont(TextStyle::subheadline));
    m_enhanceBox->setText(L("Boost dark scenes"));
    m_passthroughBox->setText(L("Keep original audio"));
    m_copy2DBox->setText(L("2D Copy"));
    applySchemeColors();
    fillMenu(m_formatMenu, formatEntries());
    fillMenu(m_encoderMenu, encoderEntries());
    fillMenu(m_qualityMenu, qualityEntries());
    fillMenu(m_normalizationMenu, normalizationEntries());
    if (m_popover)
        m_popover->retranslate();
    refresh();
}

// Folds a burst of requests into one refresh, run once control is back in the event loop: of
// twenty calls in a row, the first queues it and nineteen return at once.
void RightPanelView::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh() may have run meanwhile and cleared the flag; its work is then
            // done and this call drops out.
            if (m_refreshQueued)
                refresh();
        },
        Qt::QueuedConnection);
}

bool RightPanelView::isReady() const
{
    return m_appState.currentStateName() == QLatin1String("Ready");
}

bool RightPanelView::canEditTracks(const QList<TrackInfo>& tracks) const
{
    // Without tracks there is nothing to choose, so the track menus stay disabled even in the
    // Ready state when the list is empty.
    return !tracks.isEmpty() && isReady();
}

// Embedding that the current settings do not allow is shown as no subtitles. The stored mode stays
// embed, so it shows again once canEmbedSubtitles() is true.
SubtitleModeSetting RightPanelView::effectiveSubtitleMode() const
{
    const SubtitleModeSetting mode = m_appState.selectedSubtitleMode();
    if (mode == SubtitleModeSetting::embed && !m_appState.canEmbedSubtitles())
        return SubtitleModeSetting::none;
    return mode;
}

// The burn-in menu lists these tracks. The codec name must match exactly, and the tracks keep
// their order, which setSubtitleMode() relies on when it takes the first.
QList<TrackInfo> RightPanelView::pgsSubtitleTracks(const QList<TrackInfo>& tracks)
{
    QList<TrackInfo> pgs;
    for (const TrackInfo& track : tracks)
        if (track.codecName == QLatin1String("hdmv_pgs_subtitle"))
            pgs << track;
    return pgs;
}

// Narrows the PGS list, so a forced track of another codec does not count as forced here.
QList<TrackInfo> RightPanelView::forcedPGSSubtitleTracks(const QList<TrackInfo>& tracks)
{
    QList<TrackInfo> forced;
    for (const TrackInfo& track : pgsSubtitleTracks(tracks))
        if (track.isForced)
            forced << track;
    return forced;
}

// Halves round away from zero: 22.5 gives 23 and 22.4 gives 22.
int RightPanelView::roundedCRF(double value) { return static_cast<int>(std::lround(value)); }

// Builds a name plus at most one suffix, a title winning over the forced mark. In English, "eng"
// with the title "Commentary" gives "English (Commentary)"; "eng" forced and untitled gives
// "English (Forced)"; no language, no title and an unforced stream 3 give "Track 3".
QString RightPanelView::burnInTrackTitle(const TrackInfo& track)
{
    QString name;
    if (track.language.isEmpty()) {
        name = Lf("Track %lld", track.streamIndex);
    } else {
        // Discs carry ISO 639-2 codes ("eng", "fre", "ger").
        const QLocale::Language language = QLocale::codeToLanguage(track.language,
                                                                   QLocale::AnyLanguageCode);
        // An unknown code comes back as AnyLanguage, and the raw code is then shown instead.
        name = language == QLocale::AnyLanguage ? track.language
                                                : QLocale::languageToString(language);
    }
    if (track.title && !track.title->isEmpty())
        return name + QStringLiteral(" (") + *track.title + QLatin1Char(')');
    if (track.isForced)
        return name + QStringLiteral(" (") + L("Forced") + QLatin1Char(')');
    return name;
}

// Burn-in needs a track choice before the mode is stored. An index of 0 or more counts as chosen
// and is kept. Otherwise PGS streams 3 and 5 with none forced select stream 3, while a forced one
// among them, or no PGS track at all, leads to the forced setting.
void RightPanelView::setSubtitleMode(SubtitleModeSetting mode)
{
    if (mode == SubtitleModeSetting::burnIn && m_appState.selectedSubtitleTrackIndex() < 0) {
        const QList<TrackInfo> pgs = pgsSubtitleTracks(m_appState.subsTracks());
        if (forcedPGSSubtitleTracks(m_appState.subsTracks()).isEmpty() && !pgs.isEmpty()) {
            m_appState.setSelectedSubtitleBurnIn(SubtitleBurnInSetting::select);
            m_appState.setSelectedSubtitleTrackIndex(pgs.first().streamIndex);
        } else {
            m_appState.setSelectedSubtitleBurnIn(SubtitleBurnInSetting::forced);
        }
    }
    Animate spring(Animation::panelSpring);
    // Stored last, so whatever reacts to the mode already finds the burn-in choice in place.
    m_appState.setSelectedSubtitleMode(mode);
}

// An equal value does nothing. Closing leaves the flag to the popover's dismissed signal, so a
// popover that closes by its own doing is tracked as well.
void RightPanelView::setShowCustomCRFPopover(bool show)
{
    if (show == m_showCustomCRFPopover)
        return;
    if (show)
        openCustomCRFPopover();
    else if (m_popover)
        m_popover->hide(); // its hide clears the flag
}

// The popover is created on first use and kept as a child of this panel. It is refreshed before it
// pops up, so it opens with the present value.
void RightPanelView::openCustomCRFPopover()
{
    if (!m_popover) {
        m_popover = new CustomCRFPopover(m_appState, this);
        connect(m_popover, &CustomCRFPopover::dismissed, this,
                [this] { m_showCustomCRFPopover = false; });
    }
    m_showCustomCRFPopover = true;
    m_popover->refresh();
    m_popover->popUp(m_crfButton);
}

void RightPanelView::refresh()
{
    // Cleared before the work, so a change arriving during the refresh queues another one.
    m_refreshQueued = false;
    const bool ready = isReady();
    refreshOutput(ready);
    refreshVideo(ready);
    refreshAudio(ready);
    refreshSubtitles();
}

// Redraws the icon when the dimming or the scheme's blue has changed. The colour is compared as
// well because a light or dark switch can change it while dimmed stays the same.
void RightPanelView::setFolderSymbolDimmed(bool dimmed)
{
    QColor color = blue(this);
    if (dimmed)
        color.setAlphaF(0.5);
    // Drawing the symbol is the dearest part of a refresh: only when it changes.
    if (dimmed == m_folderSymbolDimmed && color == m_folderSymbolColor)
        return;
    m_folderSymbolDimmed = dimmed;
    m_folderSymbolColor = color;
    // The symbol dims; the button stays enabled and takes clicks.
    m_folderButton->setIcon(SymbolPainter::icon(QStringLiteral("folder"), color, color));
}

void RightPanelView::refreshOutput(bool ready)
{
    const VideoOutputSetting layout = m_appState.selectedOutputFormat();
    const bool spatial = layout == VideoOutputSetting::spatial;
    const QString name = m_appState.outputName();

    setTextIfDifferent(m_folderField, m_appState.outputFolder());
    m_folderField->setEnabled(ready);
    // The symbol and the name field also need a non-empty name, while the folder field follows
    // readiness alone.
    setFolderSymbolDimmed(name.isEmpty() || !ready);
    setTextIfDifferent(m_nameField, name);
    m_nameField->setEnabled(ready && !name.isEmpty());

    showValue(m_formatMenu, layout);
    m_formatMenu->setEnabled(ready);
    // MOV is offered for spatial output, where the menu is locked to it; the other layouts choose
    // between MP4 and MKV.
    QList<MenuItem> containers{{QStringLiteral("MP4"), QStringLiteral("mp4")},
                               {QStringLiteral("MKV"), QStringLiteral("mkv")}};
    if (spatial)
        containers << MenuItem{QStringLiteral("MOV"), QStringLiteral("mov")};
    setMenuItems(m_containerMenu, containers);
    // The stored container is not overwritten: with MKV stored, spatial shows MOV, and a return to
    // another layout shows MKV again.
    const QString container = spatial ? QStringLiteral("mov")
                              : m_appState.selectedContainer() == VideoContainerSetting::mkv
                                  ? QStringLiteral("mkv")
                                  : QStringLiteral("mp4");
    showData(m_containerMenu, container);
    m_containerMenu->setEnabled(ready && !spatial);

    for (const char* name : {"folderCaption", "nameCaption", "formatCaption", "containerCaption"})
        setCaptionDimmed(caption(QLatin1String(name)), !ready);

    m_swapBox->setText(isTopAndBottom(layout) ? L("Swap top/bottom eyes")
                                              : L("Swap left/right eyes"));
    showChecked(m_enhanceBox, m_appState.enhanceMids());
    showChecked(m_swapBox, m_appState.swapEyes());
    showChecked(m_passthroughBox, m_appState.passthroughAudio());
    showChecked(m_copy2DBox, m_appState.make2DCopy());
    m_enhanceBox->setEnabled(ready);
    m_swapBox->setEnabled(ready);
    m_passthroughBox->setEnabled(ready && !m_appState.audioTracks().isEmpty());
    m_copy2DBox->setEnabled(ready);
}

// Runs after a palette change too, since the captions hold explicit colours that would otherwise
// stay those of the old scheme.
void RightPanelView::applySchemeColors()
{
    for (QCheckBox* box : {m_enhanceBox, m_swapBox, m_passthroughBox, m_copy2DBox})
        useSecondaryCaption(box, m_outputBox->frame()->palette());
}

void RightPanelView::refreshVideo(bool ready)
{
    const VideoOutputSetting layout = m_appState.selectedOutputFormat();
    // Shows what effective() makes of the stored choice for this layout, without storing the
    // result; TV layouts lock the menu.
    showValue(m_encoderMenu, effective(m_appState.selectedEncoder(), layout));
    m_encoderMenu->setEnabled(ready && !isTV(layout));
    const VideoQualitySetting quality = m_appState.selectedQuality();
    showValue(m_qualityMenu, quality);
    m_qualityMenu->setEnabled(ready);
    const bool custom = quality == VideoQualitySetting::custom;
    m_crfButton->setText(Lf("%lld", m_appState.customCRF()));
    // Comes before the popover can open further down, because that uses this button as its anchor.
    m_crfButton->setVisible(custom);
    m_crfButton->setEnabled(ready);
    setCaptionDimmed(caption(QStringLiteral("encoderCaption")), !ready);
    setCaptionDimmed(caption(QStringLiteral("qualityCaption")), !ready);

    if (m_popover)
        m_popover->refresh();
    // The popover opens by itself when the quality becomes custom, not for the
    // value the panel was built with nor for an equal value stored again.
    if (quality != m_lastQuality) {
        // Recorded even while the panel is hidden, so a switch to custom made then does not open
        // the popover later.
        m_lastQuality = quality;
        if (custom && isVisible())
            setShowCustomCRFPopover(true);
    }
    if (!custom)
        setShowCustomCRFPopover(false);
}

void RightPanelView::refreshAudio(bool ready)
{
    Q_UNUSED(ready);
    const QList<TrackInfo>& tracks = m_appState.audioTracks();
    // Already includes the Ready test, which is why the parameter is not needed.
    const bool editable = canEditTracks(tracks);
    const bool passthrough = m_appState.passthroughAudio();
    showValue(m_normalizationMenu, m_appState.selectedCompression());
    // Audio that is passed through is not normalized, so passthrough disables this menu; the
    // channel choice below stays available.
    m_normalizationMenu->setEnabled(editable && !passthrough);
    setCaptionDimmed(caption(QStringLiteral("normalizationCaption")), !(editable && !passthrough));

    QList<MenuItem> channels;
    using C = AudioChannelsSetting;
    // None is offered just while there are no tracks, so a stored value of none has an entry to
    // show then.
    if (tracks.isEmpty())
        channels << MenuItem{L("None"), QVariant::fromValue(C::none)};
    channels << MenuItem{L("Main"), QVariant::fromValue(C::main)}
             << MenuItem{L("All"), QVariant::fromValue(C::all)}
             << MenuItem{L("Select..."), QVariant::fromValue(C::select)};
    setMenuItems(m_channelsMenu, channels);
    showValue(m_channelsMenu, m_appState.selectedChannel());
    m_channelsMenu->setEnabled(editable);
    setCaptionDimmed(caption(QStringLiteral("channelsCaption")), !editable);
}

// Works from tracks to modes to track entries: the tracks help decide which modes are offered, and
// the effective mode decides what the second menu lists and whether it can be enabled.
void RightPanelView::refreshSubtitles()
{
    const QList<TrackInfo>& tracks = m_appState.subsTracks();
    const bool editable = canEditTracks(tracks);
    const QList<TrackInfo> pgs = pgsSubtitleTracks(tracks);
    const QList<TrackInfo> forced = forcedPGSSubtitleTracks(tracks);
    using M = SubtitleModeSetting;

    QList<MenuItem> modes{{L("None"), QVariant::fromValue(M::none)}};
    if (m_appState.canEmbedSubtitles())
        modes << MenuItem{L("Embed"), QVariant::fromValue(M::embed)};
    // Burn-in needs a PGS track; tracks of other codecs can make the menu editable without adding
    // this entry.
    if (!pgs.isEmpty())
        modes << MenuItem{L("Burn-in"), QVariant::fromValue(M::burnIn)};
    setMenuItems(m_modeMenu, modes);
    const M effectiveMode = effectiveSubtitleMode();
    showValue(m_modeMenu, effectiveMode);
    m_modeMenu->setEnabled(editable);
    setCaptionDimmed(caption(QStringLiteral("modeCaption")), !editable);

    QLabel* trackCaption = caption(QStringLiteral("trackCaption"));
    trackCaption->setText(effectiveMode == M::embed ? L("Tracks") : L("Track"));
    setCaptionDimmed(trackCaption, !(editable && effectiveMode != M::none));

    QList<MenuItem> items;
    // The form is recorded with the entries, because trackChosen() must read their data by the
    // matching type: embed settings in one case, stream indexes in the other.
    switch (effectiveMode) {
    case M::none:
        m_trackMenuForm = TrackMenuForm::none;
        items << MenuItem{L("None"), 0};
        setMenuItems(m_trackMenu, items);
        showData(m_trackMenu, 0);
        break;
    case M::embed: {
        m_trackMenuForm = TrackMenuForm::embed;
        // English has no translation of the key; its text is "Main".
        QString main = L("Main subtitle tracks");
        if (main == QLatin1String("Main subtitle tracks"))
            main = QStringLiteral("Main");
        using E = SubtitleEmbedSetting;
        items << MenuItem{main, QVariant::fromValue(E::main)}
              << MenuItem{L("All"), QVariant::fromValue(E::all)}
              << MenuItem{L("Select..."), QVariant::fromValue(E::select)};
        setMenuItems(m_trackMenu, items);
        showValue(m_trackMenu, m_appState.selectedSubtitleEmbed());
        break;
    }
    case M::burnIn: {
        m_trackMenuForm = TrackMenuForm::burnIn;
        // The value -2 stands for the forced choice and the empty item becomes a separator. With
        // PGS streams 3 and 5, 5 being forced, the menu holds Forced, a separator, 3 and 5.
        if (!forced.isEmpty())
            items << MenuItem{L("Forced"), qint64(-2)} << MenuItem{};
        for (const TrackInfo& track : pgs)
            items << MenuItem{burnInTrackTitle(track), track.streamIndex};
        setMenuItems(m_trackMenu, items);
        const qint64 selection = m_appState.selectedSubtitleBurnIn()
                                         == SubtitleBurnInSetting::forced
                                     ? qint64(-2)
                                     : m_appState.selectedSubtitleTrackIndex();
        showValue(m_trackMenu, selection);
        break;
    }
    }
    m_trackMenu->setEnabled(editable && effectiveMode != M::none);
}

// Rebuilds the menu when texts or values differ, so a refresh that changes nothing leaves the box
// and its selection alone. Callers set the selection afterwards.
void RightPanelView::setMenuItems(QComboBox* menu, const QList<MenuItem>& items)
{
    QList<MenuItem> current;
    // A separator reads back as empty text without a value, which matches the empty MenuItem it
    // was made from.
    for (int i = 0; i < menu->count(); ++i)
        current << MenuItem{menu->itemText(i), menu->itemData(i)};
    if (current == items)
        return;
    const QSignalBlocker blocker(menu);
    menu->clear();
    for (const MenuItem& item : items) {
        if (item.value.isValid())
            menu->addItem(item.text, item.value);
        else
            menu->insertSeparator(menu->count());
    }
    // Qt selects the first item added to an empty box; -1 undoes that and leaves the choice to the
    // caller.
    menu->setCurrentIndex(-1);
}

void RightPanelView::showData(QComboBox* menu, const QVariant& value)
{
    const QSignalBlocker blocker(menu);
    // findData() gives -1 for a value not in the menu, which leaves the box without a selection.
    menu->setCurrentIndex(menu->findData(value));
}

void RightPanelView::containerChosen(int index)
{
    const QString choice = m_containerMenu->itemData(index).toString();
    VideoContainerSetting container = m_appState.selectedContainer(); // "mov" keeps the one held
    if (choice == QLatin1String("mp4"))
        container = VideoContainerSetting::mp4;
    else if (choice == QLatin1String("mkv"))
        container = VideoContainerSetting::mkv;
    m_appState.setSelectedContainer(container);
}

// Reads the chosen entry according to the form that refreshSubtitles() last filled in.
void RightPanelView::trackChosen(int index)
{
    switch (m_trackMenuForm) {
    case TrackMenuForm::none:
        return; // the fixed "None" never writes
    case TrackMenuForm::embed:
        if (const auto embed = valueAt<SubtitleEmbedSetting>(m_trackMenu, index)) {
            Animate spring(Animation::panelSpring);
            m_appState.setSelectedSubtitleEmbed(*embed);
        }
        return;
    case TrackMenuForm::burnIn:
        if (const auto value = valueAt<qint64>(m_trackMenu, index)) {
            if (*value == -2) {
                m_appState.setSelectedSubtitleBurnIn(SubtitleBurnInSetting::forced);
            } else {
                // Both halves are stored: the setting says that a track is selected, the index
                // says which.
                m_appState.setSelectedSubtitleBurnIn(SubtitleBurnInSetting::select);
                m_appState.setSelectedSubtitleTrackIndex(*value);
            }
        }
        return;
    }
}

void RightPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The tint lies outside the column layout and has to be sized by hand.
    m_tint->setGeometry(rect());
}

void RightPanelView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The captions' and the symbol's colours come from the scheme.
    if (event->type() == QEvent::PaletteChange) {
        // This recolours the checkboxes, whose own palette events do not come back to this panel,
        // so there is no loop. The rest waits for one queued refresh.
        applySchemeColors();
        scheduleRefresh();
    }
}

} // namespace veltrine
