/*
 * Drives a ConsoleView over a real ConsoleManager and compares the text area with the published
 * output. Tests add text through appendAndPublish, which runs the event loop until consoleOutput
 * changes, so the view is checked only after a publish. The console is marked open before the view
 * is built, and the scroll count shows which updates moved the view.
 */
#include "ConsoleView.h"
#include "Animations.h"
#include "ConsoleManager.h"
#include "MainDispatcher.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using namespace veltrine;

namespace {

class ConsoleViewTest : public ::testing::Test {
protected:
    void SetUp() override { Animations::setEnabled(false); }
    void TearDown() override { Animations::setEnabled(true); }

    // Appends and waits for the console's coalesced refresh.
    void appendAndPublish(const QString& text)
    {
        // Kept because append alone does not tell when the refresh happens; if the output stayed
        // equal to this, the wait would run out and the expectation fail.
        const QString before = console.consoleOutput();
        console.append(text);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return console.consoleOutput() != before; }, test::patienceMs));
    }

    MainDispatcher dispatcher;
    // Built from the dispatcher, so it has to be declared after it; members are constructed in
    // order and destroyed in reverse.
    ConsoleManager console{dispatcher};
};

} // namespace

TEST_F(ConsoleViewTest, ShowsEveryPublishedTextAndScrollsToItsEnd)
{
    console.setIsConsoleWindowOpen(true);
    ConsoleView view(console);
    view.resize(600, 400);
    view.show();
    QPlainTextEdit* text = view.textArea();
    EXPECT_EQ(text->objectName(), "ConsoleOutput");
    EXPECT_EQ(text->toPlainText(), "Veltrine Console\n\n");
    EXPECT_EQ(QFontInfo(text->font()).family(), "DejaVu Sans Mono");
    EXPECT_EQ(text->font().pixelSize(), 13);
    EXPECT_EQ(view.minimumSize(), QSize(600, 400));
    EXPECT_EQ(view.scrollsToEnd(), 0) << "no scroll for the initial text";

    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QString("frame=%1 fps=24\n").arg(i);
    appendAndPublish(lines);
    EXPECT_EQ(text->toPlainText(), console.consoleOutput());
    EXPECT_EQ(view.scrollsToEnd(), 1);
    // 200 lines of 13-pixel text cannot fit in 400 pixels, so the bar must have a range; without
    // one, value equal to maximum would prove nothing.
    QScrollBar* bar = text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A refresh that finds the same text publishes nothing and scrolls nowhere.
    console.refresh();
    EXPECT_EQ(view.scrollsToEnd(), 1);

    // Once the oldest lines fall out, the text is replaced whole.
    QString more;
    for (int i = 0; i < 1000; ++i)
        more += QString("line %1\n").arg(i);
    appendAndPublish(more);
    EXPECT_EQ(text->toPlainText(), console.consoleOutput());
    EXPECT_FALSE(text->toPlainText().startsWith("Veltrine Console"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ConsoleViewTest, TypedTextLastsUntilTheNextOutput)
{
    console.setIsConsoleWindowOpen(true);
    ConsoleView view(console);
    view.show();
    QPlainTextEdit* text = view.textArea();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    // The typed characters live only in the widget, not in consoleOutput, which is why the next
    // publish drops them.
    QTest::keyClicks(text, "typed");
    EXPECT_TRUE(text->toPlainText().endsWith("typed"));
    EXPECT_GT(view.scrollsToEnd(), 0) << "a typed change scrolls to the end too";

    appendAndPublish("next line\n");
    EXPECT_EQ(text->toPlainText(), console.consoleOutput());
    EXPECT_FALSE(text->toPlainText().contains("typed"));
}
