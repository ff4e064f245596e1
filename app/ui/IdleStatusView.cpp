/*
 * Takes file drops for the idle state and shows the invitation text. Qt sends a drag through
 * dragEnterEvent and dragMoveEvent, which accept whatever carries URLs; the stricter sorting waits
 * for dropEvent. That one turns the URLs into a list for handleFileDrop, whose answer decides
 * whether the drop counts as accepted.
 */
#include "IdleStatusView.h"

#include "AppState.h"
#include "FileDrop.h"
#include "Localizer.h"
#include "SymbolView.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

namespace veltrine {

IdleStatusView::IdleStatusView(AppState& model, QWidget* parent)
    : StatusView(model, parent)
    , m_symbol(new SymbolView(this))
    , m_first(makeSubheadline(this, false))
    , m_second(makeSubheadline(this, false))
{
    setObjectName(QStringLiteral("IdleStatusView"));
    setAcceptDrops(true);
    m_symbol->setEffect(SymbolView::Effect::pulse, 0.5);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(defaultSpacing);
    stack->addStretch(1);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addSpacing(defaultSpacing); // the symbol's padding below
    stack->addWidget(m_first, 0, Qt::AlignHCenter);
    stack->addWidget(m_second, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    refreshOn(&model, &AppState::stateSymbolChanged);
    refreshOn(&model, &AppState::stateColorsChanged);
}

void IdleStatusView::refresh(Animation /*animation*/)
{
    updateStateSymbol(m_symbol);
    m_first->setText(L("Drop MakeMKV"));
    m_second->setText(L("3D AVC+MVC file(s) here"));
}

void IdleStatusView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Qt asks again as the pointer moves, so this repeats the test of dragEnterEvent; a different
// answer here would turn the drag away midway.
void IdleStatusView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void IdleStatusView::dropEvent(QDropEvent* event)
{
    // Holds one entry per URL in drop order: a file and then a web link give {file, nullopt}, so
    // handleFileDrop still sees that something else was dropped.
    QList<std::optional<QUrl>> items;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only local files count; a web link is data that is not a file URL.
        if (url.isLocalFile())
            items << url;
        else
            items << std::nullopt;
    }
    if (handleFileDrop(model(), items))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace veltrine
