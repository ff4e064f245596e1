/*
 * Builds the grid behind both track lists and keeps it current. A model change, a new state or a
 * changed selection set queues a rebuild, and several in a row end in one; a language change
 * rebuilds at once. rebuild() makes a whole new grid, asks the subclass for tracks and cells,
 * swaps it into the scroll area and then emits rebuilt. Ticks go straight into the entry's set,
 * which a member pointer given at construction picks out.
 */
#include "TrackListView.h"

#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace veltrine {

TrackListView::TrackListView(AppState& appState, SelectionSet set, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_set(set)
{
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("listHeader"));
    m_header->setFont(boldTextFont(TextStyle::subheadline));
    m_header->setContentsMargins(8, 6, 8, 2);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_header);
    column->addWidget(m_scroll, 1);

    // Both connections to the model only queue work, so a run of stores costs one rebuild.
    connect(&appState, &AppState::changed, this, [this](AppState::Field field) {
        using F = AppState::Field;
        if (field == F::selectedFile || field == F::inputFiles || shows(field))
            scheduleRebuild();
    });
    connect(&appState, &AppState::stateEntered, this, &TrackListView::scheduleRebuild);
    connect(&appState, &AppState::entrySelectionsChanged, this, &TrackListView::scheduleRebuild);
    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            retranslate();
    });
}

bool TrackListView::isRunning() const
{
    return m_appState.currentStateName() == QLatin1String("Running");
}

bool TrackListView::isTicked(int position, qint64 streamIndex) const
{
    const QList<InputFilePtr>& files = m_appState.inputFiles();
    if (position < 0 || position >= files.size())
        return false;
    return (files[position]->settings.*m_set).contains(streamIndex);
}

void TrackListView::tick(int position, qint64 streamIndex, bool on)
{
    // Announced before the list is fetched, so the range check below sees the list as the
    // listeners left it.
    m_appState.announceChange();
    const QList<InputFilePtr>& files = m_appState.inputFiles();
    if (position < 0 || position >= files.size())
        return;
    QSet<qint64>& set = files[position]->settings.*m_set;
    if (on)
        set.insert(streamIndex);
    else
        set.remove(streamIndex);
}

void TrackListView::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    // Queuing also protects a checkbox during its own click: rebuild() deletes the old grid with
    // its boxes, and the click handler still uses the box after tick().
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct rebuild() in the meantime has cleared the flag, and the queued call then
            // has nothing left to do.
            if (m_rebuildQueued)
                rebuild();
        },
        Qt::QueuedConnection);
}

void TrackListView::retranslate()
{
    m_header->setText(headerText());
    rebuild(); // the "Forced" marks
}

void TrackListView::rebuild()
{
    m_rebuildQueued = false;
    m_header->setText(headerText());
    // Emptied before the old grid goes, as these pointers belong to its boxes.
    m_checkboxes.clear();
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("trackGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setHorizontalSpacing(20);
    layout->setVerticalSpacing(12);

    const bool running = isRunning();
    const bool byHand = isChoosingByHand();
    const std::optional<int> selected = m_appState.selectedFile();
    // With no selection this is -1, which isTicked() and tick() treat as outside the list.
    const int position = selected.value_or(-1);
    int row = 0;
    for (const TrackInfo& track : tracks()) {
        int column = 0;
        if (byHand) {
            auto* box = new QCheckBox(grid);
            box->setObjectName(QStringLiteral("trackCheckbox"));
            box->setChecked(isTicked(position, track.streamIndex));
            box->setEnabled(!running);
            const qint64 streamIndex = track.streamIndex;
            // clicked fires for the user's action and not for setChecked(). Position and stream
            // index are copied, because the track reference ends with the loop.
            connect(box, &QCheckBox::clicked, this, [this, box, position, streamIndex](bool on) {
                tick(position, streamIndex, on);
                // Shows what the entry now holds (unticked when it is gone).
                const QSignalBlocker blocker(box);
                box->setChecked(isTicked(position, streamIndex));
            });
            layout->addWidget(box, row, column++, Qt::AlignTop);
            m_checkboxes << box;
        }
        addCells(layout, row, column, track);
        ++row;
    }
    // Rows stay at the top; the spare width goes to the stretching cell, or
    // past the last column.
    layout->setRowStretch(row, 1);
    const int stretch = stretchingCell();
    // A stretching cell 2 becomes column 3 beside checkboxes and stays 2 without them; with -1,
    // columnCount() names the first column past the used ones.
    layout->setColumnStretch(stretch >= 0 ? (byHand ? 1 : 0) + stretch : layout->columnCount(), 1);
    if (running) {
        auto* effect = new QGraphicsOpacityEffect(grid);
        effect->setOpacity(0.5);
        grid->setGraphicsEffect(effect);
    }
    // setWidget() would delete the widget it replaces, so the old grid is taken out first and
    // deleted once m_grid points to the new one.
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(grid);
    m_grid = grid;
    delete old;
    // Sent last, so that listeners measure the new grid.
    emit rebuilt();
}

} // namespace veltrine
