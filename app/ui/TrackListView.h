#pragma once

#include "AppState.h"

#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QScrollArea;

namespace veltrine {

// What the Audio and Subs lists share: a header over a grid of one row per
// track, with a checkbox column while the user picks tracks by hand. The grid
// is built again (once per burst of model changes) when a field it shows
// changes, never on other stores. A checkbox keeps the entry's position and
// the track's stream index from when it was built: it reads the entry anew
// and changes its set in place.
class TrackListView : public QWidget {
    Q_OBJECT
public:
    // Which set of an entry a list's checkboxes change.
    using SelectionSet = QSet<qint64> ConversionSettings::*;

    bool isRunning() const;
    QLabel* header() const { return m_header; }
    QWidget* grid() const { return m_grid; }
    QList<QCheckBox*> checkboxes() const { return m_checkboxes; }
    // Builds the grid now.
    void rebuild();

signals:
    void rebuilt();

protected:
    TrackListView(AppState& appState, SelectionSet set, QWidget* parent);

    // The fields whose change rebuilds the list (beside the list, the
    // selection, the state and the entries' selection sets).
    virtual bool shows(AppState::Field field) const = 0;
    virtual QString headerText() const = 0;
    virtual const QList<TrackInfo>& tracks() const = 0;
    virtual bool isChoosingByHand() const = 0;
    // Adds a track's cells from `column` on in grid row `row`.
    virtual void addCells(QGridLayout* grid, int row, int column, const TrackInfo& track) = 0;
    // The text cell (counted from the first) that takes the spare width; -1
    // keeps the cells at their natural widths.
    virtual int stretchingCell() const { return -1; }

    // Whether the entry at `position` holds `streamIndex` in its set (false for
    // a position outside the list).
    bool isTicked(int position, qint64 streamIndex) const;
    // Announces the change, then inserts or removes the index in place;
    // nothing is written for a position outside the list.
    void tick(int position, qint64 streamIndex, bool on);

    AppState& m_appState;

private:
    void scheduleRebuild();
    void retranslate();

    SelectionSet m_set;
    QLabel* m_header;
    QScrollArea* m_scroll;
    QWidget* m_grid = nullptr;
    QList<QCheckBox*> m_checkboxes;
    bool m_rebuildQueued = false;
};

} // namespace veltrine
