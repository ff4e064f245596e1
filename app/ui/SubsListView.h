#pragma once

#include "TrackListView.h"

namespace veltrine {

// The right column of the bottom panel: the selected entry's subtitle tracks
// (language, codec, "Forced"), with checkboxes while the user picks the
// embedded tracks by hand. After each build it reports its grid's natural
// width (contentWidthMeasured), from which the bottom panel sizes the column.
class SubsListView : public TrackListView {
    Q_OBJECT
public:
    explicit SubsListView(AppState& appState, QWidget* parent = nullptr);

    // The grid's natural width.
    double measuredWidth() const;

signals:
    void contentWidthMeasured(double width);

protected:
    bool shows(AppState::Field field) const override;
    QString headerText() const override;
    const QList<TrackInfo>& tracks() const override;
    bool isChoosingByHand() const override;
    void addCells(QGridLayout* grid, int row, int column, const TrackInfo& track) override;
};

} // namespace veltrine
