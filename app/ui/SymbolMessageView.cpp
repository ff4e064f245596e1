/*
 * Centres a symbol, a title and a status line in a column and registers three model signals as
 * triggers for a refresh. The two labels stay empty here; a subclass fills them in its refresh.
 */
#include "SymbolMessageView.h"

#include "AppState.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

SymbolMessageView::SymbolMessageView(AppState& model, const QString& name,
                                     SymbolView::Effect effect, QWidget* parent)
    : StatusView(model, parent)
    , m_symbol(new SymbolView(this))
    , m_title(makeSubheadline(this, true))
    , m_status(makeSubheadline(this, false))
{
    setObjectName(name);
    m_symbol->setEffect(effect);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the block
    // vertically centred.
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

} // namespace veltrine
