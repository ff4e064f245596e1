#pragma once

#include "StatusView.h"

class QLabel;

namespace veltrine {

class SymbolView;

// Scanning: the rotating disc over the disc's balanced title and the scan's
// message (as it is).
class ScanningStatusView : public StatusView {
    Q_OBJECT
public:
    explicit ScanningStatusView(AppState& model, QWidget* parent = nullptr);

    SymbolView* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QLabel* status() const { return m_status; }

protected:
    void refresh(Animation animation) override;

private:
    SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_status;
};

} // namespace veltrine
