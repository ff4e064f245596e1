/*
 * Fills the general track list with audio tracks: it names the state fields the list depends on,
 * supplies the tracks and lays out three cells for each.
 */
#include "AudioStreamsView.h"

#include "ElidedLabel.h"
#include "Localizer.h"

#include <QGridLayout>
#include <QLabel>

namespace veltrine {

AudioStreamsView::AudioStreamsView(AppState& appState, QWidget* parent)
    : TrackListView(appState, &ConversionSettings::selectedAudioTrackIndices, parent)
{
    setObjectName(QStringLiteral("audioList"));
    // Virtual calls made during the base constructor would not reach this class's overrides, so
    // the list is first built here.
    rebuild();
}

bool AudioStreamsView::shows(AppState::Field field) const
{
    return field == AppState::Field::audioTracks || field == AppState::Field::selectedChannel;
}

QString AudioStreamsView::headerText() const { return L("Audio"); }

const QList<TrackInfo>& AudioStreamsView::tracks() const { return m_appState.audioTracks(); }

bool AudioStreamsView::isChoosingByHand() const
{
    const std::optional<int> selected = m_appState.selectedFile();
    return m_appState.selectedChannel() == AudioChannelsSetting::select && selected
           && *selected < m_appState.inputFiles().size();
}

void AudioStreamsView::addCells(QGridLayout* grid, int row, int column, const TrackInfo& track)
{
    // Track texts are shown as they are.
    auto* language = new QLabel(track.language);
    language->setMinimumWidth(30);
    auto* codec = new QLabel(track.codecName);
    codec->setMinimumWidth(35);
    auto* details = new ElidedLabel(track.audioDetails, Qt::ElideRight);
    details->setObjectName(QStringLiteral("audioDetails"));
    grid->addWidget(language, row, column, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(codec, row, column + 1, Qt::AlignTop | Qt::AlignLeft);
    // No horizontal alignment here, so the label fills its column, the one stretchingCell() names,
    // and elides to that width.
    grid->addWidget(details, row, column + 2, Qt::AlignTop);
}

} // namespace veltrine
