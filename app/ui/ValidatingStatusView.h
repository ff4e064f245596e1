#pragma once

#include "StatusView.h"

class QLabel;

namespace veltrine {

class SymbolView;

// Validating: the symbol the previous state left, bouncing once, over the
// file's name (as it is) and "Processing...".
class ValidatingStatusView : public StatusView {
    Q_OBJECT
public:
    explicit ValidatingStatusView(AppState& model, QWidget* parent = nullptr);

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
