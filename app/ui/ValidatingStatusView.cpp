/*
 * Fills the two lines while a dropped file is processed: a refresh updates the symbol, shows the
 * file's name and sets a fixed status text.
 */
#include "ValidatingStatusView.h"

#include "AppState.h"
#include "Localizer.h"

#include <QLabel>

namespace veltrine {

ValidatingStatusView::ValidatingStatusView(AppState& model, QWidget* parent)
    : SymbolMessageView(model, QStringLiteral("ValidatingStatusView"),
                        SymbolView::Effect::bounceOnce, parent)
{}

void ValidatingStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(symbol());
    title()->setText(model().droppedFileName());
    status()->setText(L("Processing..."));
}

} // namespace veltrine
