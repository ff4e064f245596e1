/*
 * Builds the page of default conversion settings and keeps its controls in step with
 * SettingsManager. A change by the user is queued with storeLater; when the manager emits changed,
 * refresh() reads the values back into the controls, so the stored settings stay the one source of
 * truth. The constructor creates the widgets without texts, and retranslate() then fills in
 * labels, menus and segments and ends with refresh(). Rows and segments are matched to their texts
 * and values by position, so the tables here and the building code must keep the same order.
 */
#include "EncodingSettingsView.h"

#include "CheckboxLabel.h"
#include "GroupBox.h"
#include "Localizer.h"
#include "SegmentedControl.h"
#include "SettingEntries.h"
#include "SettingsForm.h"
#include "SettingsManager.h"
#include "Stepper.h"
#include "TextStyle.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace veltrine {

using namespace settingsform;

namespace {

// The CRF range shared by the slider, which multiplies it by sliderScale, and the stepper, which
// takes it as it is.
constexpr int minimumCRF = 14;
constexpr int maximumCRF = 35;

// The row labels, in the order the rows are built.
const char* const rowKeys[] = {
    QT_TRANSLATE_NOOP("Veltrine", "Format"),      QT_TRANSLATE_NOOP("Veltrine", "Container"),
    QT_TRANSLATE_NOOP("Veltrine", "Encoder"),     QT_TRANSLATE_NOOP("Veltrine", "Quality"),
    QT_TRANSLATE_NOOP("Veltrine", "Enhancement"), QT_TRANSLATE_NOOP("Veltrine", "Normalization"),
    QT_TRANSLATE_NOOP("Veltrine", "Channels"),    QT_TRANSLATE_NOOP("Veltrine", "Passthrough"),
    QT_TRANSLATE_NOOP("Veltrine", "Mode"),
};

// The offered value of each segment, in order.
const VideoContainerSetting containers[] = {VideoContainerSetting::mp4, VideoContainerSetting::mkv};
// The order must match the labels given to setSegments in retranslate(): index 1 is main here and
// "Main Channel" there.
const AudioChannelsSetting channelValues[] = {AudioChannelsSetting::all, AudioChannelsSetting::main};
const SubtitleModeSetting subtitleModes[] = {SubtitleModeSetting::none, SubtitleModeSetting::embed,
                                             SubtitleModeSetting::burnIn};

// Gives the position of a stored value in one of the tables above, such as 1 for embed in
// subtitleModes. A value that is not offered gives -1, which marks no segment.
template <class T, std::size_t N>
int indexIn(const T (&values)[N], const T& value)
{
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// The argument is already divided by sliderScale: slider position 234 arrives as 23.4 and gives
// 23, while 235 arrives as 23.5 and gives 24.
int EncodingSettingsView::customCRFFromSlider(double value)
{
    return static_cast<int>(std::lround(value));
}

EncodingSettingsView::EncodingSettingsView(SettingsManager& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    QVBoxLayout* column = makePage(this);
    // Each call appends a label to m_labels, and retranslate() gives the label at position i the
    // text rowKeys[i]. A new row that uses this helper therefore needs its key at the same place
    // in rowKeys.
    auto label = [this] {
        QLabel* l = makeRowLabel(QString(), this);
        m_labels << l;
        return l;
    };

    // Video
    const Group video = addGroup(column, QString());
    m_video = video.box;
    m_format = makePicker(this);
    m_format->setObjectName(QStringLiteral("defaultFormat"));
    addRow(video.rows, label(), {m_format});
    m_container = new SegmentedControl(this);
    m_container->setObjectName(QStringLiteral("defaultContainer"));
    addRow(video.rows, label(), {m_container});
    m_encoder = makePicker(this);
    m_encoder->setObjectName(QStringLiteral("defaultEncoder"));
    addRow(video.rows, label(), {m_encoder});
    m_quality = makePicker(this);
    m_quality->setObjectName(QStringLiteral("defaultQuality"));
    addRow(video.rows, label(), {m_quality});

    // The custom CRF row has a widget of its own so that refresh() can show or hide all its parts
    // at once. Its label is kept in m_customLabel, outside m_labels, and so takes no place in
    // rowKeys.
    m_customRow = new QWidget(this);
    m_customRow->setObjectName(QStringLiteral("customCRFRow"));
    auto* custom = new QHBoxLayout(m_customRow);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(rowSpacing);
    m_customLabel = makeRowLabel(QString(), m_customRow);
    m_slider = new QSlider(Qt::Horizontal, m_customRow);
    // Positions run from 140 to 350. Keyboard and page steps are 10 positions, one whole CRF; only
    // a drag can land in between.
    m_slider->setRange(minimumCRF * sliderScale, maximumCRF * sliderScale);
    m_slider->setSingleStep(sliderScale);
    m_slider->setPageStep(sliderScale);
    m_crfValue = new QLabel(m_customRow);
    m_crfValue->setFont(textFont(TextStyle::body, FontDesign::monospaced));
    // Reserves room for two digits, enough for every CRF from 14 to 35, so the slider beside it
    // keeps its width as the number changes.
    m_crfValue->setMinimumWidth(m_crfValue->fontMetrics().horizontalAdvance(QStringLiteral("00")));
    m_stepper = new Stepper(m_customRow);
    m_stepper->setRange(minimumCRF, maximumCRF);
    custom->addWidget(m_customLabel);
    custom->addWidget(m_slider, 1);
    custom->addWidget(m_crfValue);
    custom->addWidget(m_stepper);
    video.rows->addWidget(m_customRow);

    m_enhance = new CheckboxLabel(QString(), QString(), this);
    m_enhance->setObjectName(QStringLiteral("defaultEnhanceMids"));
    addRow(video.rows, label(), {m_enhance}, false, true);
    m_copy2D = new CheckboxLabel(QString(), QString(), this);
    m_copy2D->setObjectName(QStringLiteral("defaultMake2DCopy"));
    // This blank label is made directly, not with label(): an entry in m_labels would shift the
    // later texts by one and put "Normalization" on this row.
    addRow(video.rows, makeRowLabel(QString(), this), {m_copy2D}, false, true);

    // Audio
    const Group audio = addGroup(column, QString());
    m_audio = audio.box;
    m_normalization = new SegmentedControl(this);
    m_normalization->setObjectName(QStringLiteral("defaultNormalization"));
    addRow(audio.rows, label(), {m_normalization});
    m_channels = new SegmentedControl(this);
    m_channels->setObjectName(QStringLiteral("defaultChannels"));
    addRow(audio.rows, label(), {m_channels});
    m_passthrough = new CheckboxLabel(QString(), QString(), this);
    m_passthrough->setObjectName(QStringLiteral("defaultPassthrough"));
    addRow(audio.rows, label(), {m_passthrough}, false, true);

    // Subtitles
    const Group subtitles = addGroup(column, QString());
    m_subtitles = subtitles.box;
    m_subtitleMode = new SegmentedControl(this);
    m_subtitleMode->setObjectName(QStringLiteral("defaultSubtitleMode"));
    addRow(subtitles.rows, label(), {m_subtitleMode});
    column->addStretch(1);

    // Every change is stored on the next turn (storeLater), carrying its value.
    auto later = [this](std::function<void(SettingsManager&)> store) {
        storeLater(m_settings, std::move(store));
    };
    // QComboBox emits activated only for a choice by the user, so filling the menu or showing a
    // stored value writes nothing back. An index without a value stores nothing.
    connect(m_format, &QComboBox::activated, this, [this, later](int index) {
        if (const auto value = valueAt<VideoOutputSetting>(m_format, index))
            later([v = *value](SettingsManager& s) { s.setOutputFormat(v); });
    });
    connect(m_encoder, &QComboBox::activated, this, [this, later](int index) {
        if (const auto value = valueAt<VideoEncoderSetting>(m_encoder, index))
            later([v = *value](SettingsManager& s) { s.setEncoder(v); });
    });
    connect(m_quality, &QComboBox::activated, this, [this, later](int index) {
        if (const auto value = valueAt<VideoQualitySetting>(m_quality, index))
            later([v = *value](SettingsManager& s) { s.setQuality(v); });
    });
    // The segment index is used directly as the table index, so the control must not have more
    // segments than containers has values.
    connect(m_container, &SegmentedControl::activated, this, [later](int index) {
        later([v = containers[index]](SettingsManager& s) { s.setContainer(v); });
    });
    // Unlike activated, valueChanged also fires when code moves the slider, which is why refresh()
    // blocks its signals. A drag to 237 stores 24, and the next refresh() puts the handle on 240.
    connect(m_slider, &QSlider::valueChanged, this, [later](int value) {
        const int crf = customCRFFromSlider(double(value) / sliderScale);
        later([crf](SettingsManager& s) { s.setCustomCRF(crf); });
    });
    connect(m_stepper, &Stepper::valueChanged, this,
            [later](int crf) { later([crf](SettingsManager& s) { s.setCustomCRF(crf); }); });
    connect(m_enhance, &CheckboxLabel::toggledByUser, this,
            [later](bool on) { later([on](SettingsManager& s) { s.setEnhanceMids(on); }); });
    connect(m_copy2D, &CheckboxLabel::toggledByUser, this,
            [later](bool on) { later([on](SettingsManager& s) { s.setMake2DCopy(on); }); });
    connect(m_normalization, &SegmentedControl::activated, this, [later](int index) {
        // The index fits because retranslate() makes one segment per entry, in the order of
        // normalizationEntries().
        const AudioNormalizationSettings value = normalizationEntries()[index].value;
        later([value](SettingsManager& s) {
            // A value that cannot be written as text is removed: readers fall back to Medium.
            const QString json = value.jsonString();
            s.setCompressionStorage(json.isEmpty() ? std::nullopt : std::optional<QString>(json));
        });
    });
    connect(m_channels, &SegmentedControl::activated, this, [later](int index) {
        later([v = channelValues[index]](SettingsManager& s) { s.setAudioChannel(v); });
    });
    connect(m_passthrough, &CheckboxLabel::toggledByUser, this,
            [later](bool on) { later([on](SettingsManager& s) { s.setAudioPassthrough(on); }); });
    connect(m_subtitleMode, &SegmentedControl::activated, this, [later](int index) {
        later([v = subtitleModes[index]](SettingsManager& s) { s.setSubtitleMode(v); });
    });

    // Also catches changes made elsewhere than on this page.
    connect(&m_settings, &SettingsManager::changed, this, [this] { refresh(); });
    // Must come last: it reaches into all the controls built above, and through refresh() shows
    // their stored values.
    retranslate();
}

void EncodingSettingsView::retranslate()
{
    m_video->setTitle(L("Video"));
    m_audio->setTitle(L("Audio"));
    m_subtitles->setTitle(L("Subtitles"));
    // Runs over the labels, so rowKeys needs at least as many entries as there were label() calls;
    // both are nine now.
    for (int i = 0; i < m_labels.size(); ++i)
        m_labels[i]->setText(L(rowKeys[i]));
    m_customLabel->setText(L("Custom CRF"));
    fillMenu(m_format, formatEntries());
    fillMenu(m_encoder, encoderEntries());
    fillMenu(m_quality, qualityEntries());
    m_container->setSegments(
        {QStringLiteral("MP4"), QStringLiteral("MKV")}); // names, not translated
    QStringList normalization;
    for (const auto& entry : normalizationEntries())
        normalization << L(entry.key);
    m_normalization->setSegments(normalization);
    m_channels->setSegments({L("All Channels"), L("Main Channel")});
    m_subtitleMode->setSegments({L("None"), L("Embed"), L("Burn-in")});
    m_enhance->setTexts(L("Boost dark scenes"),
                        L("Gently boosts dark scenes and leaves bright scenes as they are."));
    m_copy2D->setTexts(L("2D Copy"),
                       L("Also writes a 2D file of the movie with the same settings."));
    m_passthrough->setTexts(L("Keep original audio"),
                            L("Copies the tracks as they are, without normalization."));
    // The menus and segments were just refilled, so the stored choices have to be marked again.
    refresh();
}

void EncodingSettingsView::refresh()
{
    showValue(m_format, m_settings.outputFormat());
    showValue(m_encoder, m_settings.encoder());
    const VideoQualitySetting quality = m_settings.quality();
    showValue(m_quality, quality);
    m_container->setCurrentIndex(indexIn(containers, m_settings.container()));

    // The slider, number and stepper below are updated even while the row is hidden, so they are
    // right when it appears.
    m_customRow->setVisible(quality == VideoQualitySetting::custom);
    const int crf = m_settings.customCRF();
    {
        // Without the blocker, setValue would emit valueChanged and queue a store of a value that
        // was only being shown. QSlider also clamps to its range: for a CRF of 40 it would stop at
        // 350, and the slider would store 35.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(crf * sliderScale);
    }
    m_crfValue->setText(QString::number(crf));
    m_stepper->setValue(crf);

    m_enhance->showChecked(m_settings.enhanceMids());
    m_copy2D->showChecked(m_settings.make2DCopy());

    // A stored normalisation matching no preset marks no segment.
    const AudioNormalizationSettings compression = m_settings.compression();
    int marked = -1;
    const auto& entries = normalizationEntries();
    // Compares whole settings values, not names. The loop does not stop at a match, so the last of
    // several equal entries would be marked.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].value == compression)
            marked = static_cast<int>(i);
    m_normalization->setCurrentIndex(marked);
    const bool passthrough = m_settings.audioPassthrough();
    // Passthrough copies the tracks without normalization, so that choice has no effect then. The
    // control keeps its marked segment while disabled.
    m_normalization->setEnabled(!passthrough);
    m_passthrough->showChecked(passthrough);
    m_channels->setCurrentIndex(indexIn(channelValues, m_settings.audioChannel()));
    m_subtitleMode->setCurrentIndex(indexIn(subtitleModes, m_settings.subtitleMode()));
}

} // namespace veltrine
