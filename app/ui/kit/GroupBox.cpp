/*
 * Stacks a bold title label over a painted frame in one column. The caller's content goes into the
 * frame, never into the outer column, so the title stays apart from it. Both parts are child
 * widgets, so Qt deletes them with the box.
 */
#include "GroupBox.h"

#include "TextStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace veltrine {

namespace {

// The box under the title: a faint fill and a hairline border with round corners.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Fill and border are both the palette's text colour at low alpha, so they follow dark and
        // light palettes without colours of their own.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.12);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // The half-pixel inset puts the 1-pixel pen on pixel centres: a 100 wide frame draws from
        // 0.5 to 99.5, which keeps the line sharp and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

} // namespace

GroupBox::GroupBox(const QString& title, QWidget* parent) : QWidget(parent)
{
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("groupTitle"));
    m_title->setFont(boldTextFont(TextStyle::body));
    m_frame = new RoundedFrame(this);
    m_frame->setObjectName(QStringLiteral("groupFrame"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_title);
    // Stretch 1 gives spare height to the frame rather than the title.
    column->addWidget(m_frame, 1);
}

QString GroupBox::title() const { return m_title->text(); }

void GroupBox::setTitle(const QString& title) { m_title->setText(title); }

// Qt does not replace a layout that is already installed, so the frame must have none when this is
// called.
void GroupBox::setContentLayout(QLayout* layout) { m_frame->setLayout(layout); }

} // namespace veltrine
