#pragma once

#include "StatusView.h"
#include "SymbolView.h"

class QLabel;

namespace veltrine {

// The layout Validating and Scanning share: the state's symbol with its
// effect over a semibold title line and a status line; the subclasses say
// what the two lines read.
class SymbolMessageView : public StatusView {
    Q_OBJECT
public:
    SymbolView* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QLabel* status() const { return m_status; }

protected:
    SymbolMessageView(AppState& model, const QString& name, SymbolView::Effect effect,
                      QWidget* parent);

private:
    SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_status;
};

} // namespace veltrine
