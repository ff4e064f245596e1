#include "ScanningStatusView.h"

#include "AppState.h"
#include "BalancedTitleLines.h"
#include "SymbolView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

ScanningStatusView::ScanningStatusView(AppState& model, QWidget* parent)
    : StatusView(model, parent), m_symbol(new SymbolView(this)), m_title(makeSubheadline(this, true)),
      m_status(makeSubheadline(this, false))
{
    setObjectName(QStringLiteral("ScanningStatusView"));
    m_symbol->setEffect(SymbolView::Effect::rotate);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addSpacing(defaultSpacing);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addSpacing(4 + 1);
    stack->addWidget(m_status, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    refreshOn(&model, &AppState::stateSymbolChanged);
    refreshOn(&model, &AppState::stateColorsChanged);
    refreshOn(&model, &AppState::droppedFileNameChanged);
    refreshOn(&model, &AppState::messageChanged);
}

void ScanningStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(m_symbol);
    m_title->setText(balancedTitleLines(model().droppedFileName()));
    m_status->setText(model().message());
}

} // namespace veltrine
