/*
 * Supplies the subtitle half of the shared track list: the heading, the tracks, the fields that
 * trigger a rebuild, the condition for checkboxes and the cells of a row. The base class builds
 * the grid and calls these overrides while doing so. When a build ends the base emits rebuilt,
 * which the constructor turns into a report of the grid's new width.
 */
#include "SubsListView.h"

#include "ColorScheme.h"
#include "Localizer.h"

#include <QGridLayout>
#include <QLabel>

namespace veltrine {

SubsListView::SubsListView(AppState& appState, QWidget* parent)
    : TrackListView(appState, &ConversionSettings::selectedSubtitleEmbedIndices, parent)
{
    setObjectName(QStringLiteral("subsList"));
    connect(this, &TrackListView::rebuilt, this,
            [this] { emit contentWidthMeasured(measuredWidth()); });
    // The first build runs here because the base constructor cannot reach these overrides yet. Its
    // width report goes out before a caller can connect, so the owner reads measuredWidth() for
    // that one.
    rebuild();
}

double SubsListView::measuredWidth() const { return grid() ? grid()->sizeHint().width() : 0; }

bool SubsListView::shows(AppState::Field field) const
{
    using F = AppState::Field;
    // The layout and container decide whether subtitles can be embedded.
    return field == F::subsTracks || field == F::selectedSubtitleMode
           || field == F::selectedSubtitleEmbed || field == F::selectedOutputFormat
           || field == F::selectedContainer;
}

QString SubsListView::headerText() const { return L("Subs"); }

const QList<TrackInfo>& SubsListView::tracks() const { return m_appState.subsTracks(); }

bool SubsListView::isChoosingByHand() const
{
    // The selected index is checked against the list as well, since the list can shrink before the
    // selection is corrected.
    const std::optional<int> selected = m_appState.selectedFile();
    return m_appState.selectedSubtitleMode() == SubtitleModeSetting::embed
           && m_appState.selectedSubtitleEmbed() == SubtitleEmbedSetting::select
           && m_appState.canEmbedSubtitles() && selected
           && *selected < m_appState.inputFiles().size();
}

void SubsListView::addCells(QGridLayout* grid, int row, int column, const TrackInfo& track)
{
    auto* language = new QLabel(track.language);
    language->setMinimumWidth(30);
    grid->addWidget(language, row, column, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(new QLabel(track.codecName), row, column + 1, Qt::AlignTop | Qt::AlignLeft);
    if (track.isForced) {
        auto* forced = new QLabel(L("Forced"));
        forced->setObjectName(QStringLiteral("forcedMark"));
        useSecondaryTextColor(forced);
        grid->addWidget(forced, row, column + 2, Qt::AlignTop | Qt::AlignLeft);
    }
}

} // namespace veltrine
