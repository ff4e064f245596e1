/*
 * Builds the error state's centred column once, with the symbol, the dropped name and a message
 * line, and refills it from the model. The constructor creates the widgets and subscribes to model
 * signals; the contents come from refresh(). LeftPanelView calls refreshNow() before show().
 */
#include "ErrorStatusView.h"

#include "AppState.h"
#include "SymbolView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

ErrorStatusView::ErrorStatusView(AppState& model, QWidget* parent)
    : StatusView(model, parent)
    , m_symbol(new SymbolView(this))
    , m_title(makeSubheadline(this, true))
    , m_message(new MessageLine(QStringLiteral("exclamationmark.triangle"), this))
{
    setObjectName(QStringLiteral("ErrorStatusView"));
    m_symbol->setEffect(SymbolView::Effect::bounceOnce);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addSpacing(defaultSpacing);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addSpacing(4);
    stack->addWidget(m_message, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // These signals match what refresh() shows; a further model value used there needs its signal
    // here, or the view goes stale.
    for (auto signal : {&AppState::stateSymbolChanged, &AppState::stateColorsChanged,
                        &AppState::messageChanged, &AppState::droppedFileNameChanged})
        refreshOn(&model, signal);
}

void ErrorStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(m_symbol);
    m_title->setText(model().droppedFileName()); // no capitalising, no balancing
    m_message->setText(model().message());
}

} // namespace veltrine
