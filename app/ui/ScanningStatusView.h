#pragma once

#include "SymbolMessageView.h"

namespace veltrine {

// Scanning: the rotating disc over the disc's balanced title and the scan's
// message (as it is).
class ScanningStatusView : public SymbolMessageView {
    Q_OBJECT
public:
    explicit ScanningStatusView(AppState& model, QWidget* parent = nullptr);

protected:
    void refresh(Animation animation) override;
};

} // namespace veltrine
