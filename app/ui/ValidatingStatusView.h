#pragma once

#include "SymbolMessageView.h"

namespace veltrine {

// Validating: the symbol the previous state left, bouncing once, over the
// file's name (as it is) and "Processing...".
class ValidatingStatusView : public SymbolMessageView {
    Q_OBJECT
public:
    explicit ValidatingStatusView(AppState& model, QWidget* parent = nullptr);

protected:
    void refresh(Animation animation) override;
};

} // namespace veltrine
