#pragma once

#include "TrackListView.h"

namespace veltrine {

// The middle column of the bottom panel: the selected entry's audio tracks
// (language, codec, details), with checkboxes while the channel choice is
// "Select...".
class AudioStreamsView : public TrackListView {
    Q_OBJECT
public:
    explicit AudioStreamsView(AppState& appState, QWidget* parent = nullptr);

protected:
    bool shows(AppState::Field field) const override;
    QString headerText() const override;
    const QList<TrackInfo>& tracks() const override;
    bool isChoosingByHand() const override;
    void addCells(QGridLayout* grid, int row, int column, const TrackInfo& track) override;
    int stretchingCell() const override { return 2; }
};

} // namespace veltrine
