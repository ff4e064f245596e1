#include "ConsoleView.h"

#include "Animations.h"
#include "ColorScheme.h"
#include "ConsoleManager.h"
#include "TextStyle.h"

#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace veltrine {

ConsoleView::ConsoleView(ConsoleManager& console, QWidget* parent)
    : QWidget(parent)
    , m_console(console)
{
    setObjectName(QStringLiteral("ConsoleView"));
    setMinimumSize(600, 400);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("ConsoleOutput"));
    m_text->setFont(textFont(TextStyle::body, FontDesign::monospaced));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // lines wrap
    m_text->setUndoRedoEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);

    // Green on the window background darkened by black at 0.1.
    const QPalette window = schemePalette(ColorScheme::dark);
    const QColor background = window.color(QPalette::Window);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base,
                     QColor(int(background.red() * 0.9), int(background.green() * 0.9),
                            int(background.blue() * 0.9)));
    palette.setColor(QPalette::Text,
                     resolveColor(Color::system(Color::System::green), ColorScheme::dark));
    m_text->setPalette(palette);

    m_text->setPlainText(console.consoleOutput());
    connect(&console, &ConsoleManager::consoleOutputChanged, this,
            &ConsoleView::consoleOutputChanged);
    // A typed change is a change of the text too: it also scrolls to the end.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_applying)
            scrollToEnd();
    });
}

void ConsoleView::consoleOutputChanged()
{
    showText(m_console.consoleOutput());
    scrollToEnd();
}

void ConsoleView::showText(const QString& text)
{
    const QString shown = m_text->toPlainText();
    if (shown == text)
        return;
    const QScopedValueRollback<bool> applying(m_applying, true);
    // Most changes add to the end; appending spares laying out the whole text again.
    if (!shown.isEmpty() && text.size() > shown.size() && text.startsWith(shown)) {
        QTextCursor cursor(m_text->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(shown.size()));
        return;
    }
    m_text->setPlainText(text);
}

void ConsoleView::scrollToEnd()
{
    ++m_scrolls;
    QScrollBar* bar = m_text->verticalScrollBar();
    if (m_scroll)
        m_scroll->stop();
    const int duration = Animations::durationMs(Animation::standard);
    if (duration <= 0 || !isVisible()) {
        bar->setValue(bar->maximum());
        return;
    }
    // The end is read at every step, not once at the start: the text area
    // lays out wrapped lines after the change, which lengthens the text while
    // the scroll runs, and a fixed end would stop short of the last lines.
    const int start = bar->value();
    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(duration);
    m_scroll->setEasingCurve(QEasingCurve::InOutQuad);
    m_scroll->setStartValue(0.0);
    m_scroll->setEndValue(1.0);
    connect(m_scroll, &QVariantAnimation::valueChanged, bar, [bar, start](const QVariant& t) {
        bar->setValue(start + int(std::lround((bar->maximum() - start) * t.toDouble())));
    });
    connect(m_scroll, &QVariantAnimation::finished, bar, [bar] { bar->setValue(bar->maximum()); });
    m_scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace veltrine
