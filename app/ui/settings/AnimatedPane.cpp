/*
 * Keeps a page at its full ideal height inside a pane that may be shorter, and reports each new
 * height through measured().
 */
#include "AnimatedPane.h"

#include "SettingsForm.h"

#include <QEvent>
#include <QLayout>

namespace veltrine {

AnimatedPane::AnimatedPane(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
{
    content->setParent(this);
    content->move(0, 0);
    content->installEventFilter(this);
}

int AnimatedPane::idealHeight() const
{
    const int width = settingsform::pageWidth;
    // Wrapped text makes the height depend on the width, so sizeHint() alone would not do here.
    if (m_content->hasHeightForWidth())
        return m_content->heightForWidth(width);
    return m_content->sizeHint().height();
}

void AnimatedPane::measure()
{
    const int height = idealHeight();
    // The page keeps its full height; the pane cuts it off while it is taller.
    m_content->setGeometry(0, 0, settingsform::pageWidth, std::max(height, 0));
    // A hidden pane resizes its page silently; showEvent() measures again, so the owner still gets
    // the height.
    if (isVisible())
        emit measured(height);
}

bool AnimatedPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        measure();
    return QWidget::eventFilter(watched, event);
}

void AnimatedPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    measure();
}

} // namespace veltrine
