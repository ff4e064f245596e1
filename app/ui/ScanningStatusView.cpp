/*
 * Shows the scanning state: each messageChanged queues the inherited refresh, which copies the
 * state symbol, the dropped file's name in balanced lines and the message into the view.
 */
#include "ScanningStatusView.h"

#include "AppState.h"
#include "BalancedTitleLines.h"

#include <QLabel>

namespace veltrine {

ScanningStatusView::ScanningStatusView(AppState& model, QWidget* parent)
    : SymbolMessageView(model, QStringLiteral("ScanningStatusView"), SymbolView::Effect::rotate,
                        parent)
{
    refreshOn(&model, &AppState::messageChanged);
}

void ScanningStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(symbol());
    title()->setText(balancedTitleLines(model().droppedFileName()));
    status()->setText(model().message());
}

} // namespace veltrine
