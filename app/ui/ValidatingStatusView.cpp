#include "ValidatingStatusView.h"

#include "AppState.h"
#include "Localizer.h"
#include "SymbolView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

ValidatingStatusView::ValidatingStatusView(AppState& model, QWidget* parent)
    : StatusView(model, parent), m_symbol(new SymbolView(this)), m_title(makeSubheadline(this, true)),
      m_status(makeSubheadline(this, false))
{
    setObjectName(QStringLiteral("ValidatingStatusView"));
    m_symbol->setEffect(SymbolView::Effect::bounceOnce);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addSpacing(defaultSpacing);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addSpacing(4 + 1); // 4 between the lines, the second 1 point down
    stack->addWidget(m_status, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    refreshOn(&model, &AppState::stateSymbolChanged);
    refreshOn(&model, &AppState::stateColorsChanged);
    refreshOn(&model, &AppState::droppedFileNameChanged);
}

void ValidatingStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(m_symbol);
    m_title->setText(model().droppedFileName());
    m_status->setText(L("Processing..."));
}

} // namespace veltrine
