/*
 * Checks the interface's small building blocks without a main window: fonts, drawn symbols,
 * alerts, colour-scheme reports and colour mixing. The font, symbol and colour tests call a
 * function and compare what it returns, reading single pixels with a tolerance where something was
 * drawn. The alert tests answer either a real message box through a queued timer or a handler
 * installed in its place. The observer test drives a real widget through show, hide and palette
 * changes. The handler outlives the test that installs it, so that test has to reset it.
 */
#include "Alerts.h"
#include "ColorBlend.h"
#include "ColorScheme.h"
#include "ColorSchemeObserver.h"
#include "ShortcutText.h"
#include "SymbolPainter.h"
#include "TextStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace veltrine;

TEST(TextStyleTest, StylesAreSizedInPixelsWithTheirFaces)
{
    struct Case {
        TextStyle style;
        int pixels;
    };
    const Case cases[] = {
        {TextStyle::largeTitle, 26}, {TextStyle::title, 22},       {TextStyle::title2, 17},
        {TextStyle::title3, 15},     {TextStyle::headline, 13},    {TextStyle::body, 13},
        {TextStyle::callout, 12},    {TextStyle::subheadline, 11}, {TextStyle::footnote, 10},
        {TextStyle::caption, 10},
    };
    for (const Case& c : cases) {
        const QFont font = textFont(c.style);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        // Qt answers -1 for the point size of a font whose size was set in pixels, so a style
        // sized in points fails here.
        EXPECT_EQ(font.pointSize(), -1) << "sized by points";
        // QFontInfo describes the font that was matched, not the one asked for. These checks
        // therefore need the DejaVu fonts on the machine that runs them.
        EXPECT_EQ(QFontInfo(font).pixelSize(), c.pixels);
        EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans");
        // One comparison tests both directions: headline has to be bold, and the other nine styles
        // must not be.
        EXPECT_EQ(font.weight() == QFont::Bold, c.style == TextStyle::headline);
    }
    const QFontInfo mono(textFont(TextStyle::body, FontDesign::monospaced));
    EXPECT_EQ(mono.family(), "DejaVu Sans Mono");
    EXPECT_TRUE(mono.fixedPitch());
    EXPECT_EQ(tooltipWithShortcut("Open", QKeySequence("Ctrl+O")), "Open (Ctrl+O)");
}

TEST(SymbolPainterTest, EveryNamedSymbolRenders)
{
    const char* names[] = {"tray.and.arrow.down",
                           "visionpro",
                           "visionpro.slash",
                           "opticaldisc",
                           "gearshape",
                           "gearshape.2",
                           "doc",
                           "eject",
                           "play",
                           "forward",
                           "stop",
                           "apple.terminal",
                           "folder",
                           "folder.fill",
                           "trash",
                           "checkmark.circle",
                           "exclamationmark.triangle",
                           "info.circle",
                           "arrow.triangle.2.circlepath",
                           "slider.horizontal.3"};
    for (const char* name : names) {
        const QImage image = SymbolPainter::render(name, QSize(32, 32), {Qt::white});
        // An assertion, because a null image has no pixels to count. It ends the whole test, so
        // the names after a failing one are not tried.
        ASSERT_FALSE(image.isNull()) << name;
        int inked = 0;
        // Counts the pixels with any coverage at all; the comparison adds 0 or 1.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        // 32 of the 1024 pixels is about 3 %: a thin outline passes, a blank or nearly blank
        // picture does not.
        EXPECT_GT(inked, 32) << name;
    }
    // An unknown name and an empty colour list both give a null image, which a caller can tell
    // from a transparent one.
    EXPECT_TRUE(SymbolPainter::render("no.such.symbol", QSize(32, 32), {Qt::white}).isNull());
    EXPECT_TRUE(SymbolPainter::render("stop", QSize(32, 32), {}).isNull());
}

TEST(SymbolPainterTest, GradientFillsTheMaskTopToBottomAndKeepsSecondaryLayersHalfOpaque)
{
    // "stop" is a filled square: its top rows take the first colour, its bottom rows the last.
    const QImage image = SymbolPainter::render("stop", QSize(48, 48),
                                               {QColor(255, 0, 0), QColor(0, 0, 255)}, 2.0);
    // 48 logical pixels at a ratio of 2.0 make 96 device pixels. The coordinates sampled below are
    // device pixels.
    ASSERT_EQ(image.size(), QSize(96, 96));
    // The square spans rows 18 to 78; the gradient spans the whole image.
    const QColor top = image.pixelColor(48, 20);
    // Row 76 is about 79 % of the way down 96 rows, so a linear gradient gives roughly 202 blue
    // and 53 red here. Row 20 mirrors this with red and blue exchanged, and the limits of 180 and
    // 75 leave room on either side.
    const QColor bottom = image.pixelColor(48, 76);
    EXPECT_GT(top.red(), 180);
    EXPECT_LT(top.blue(), 75);
    EXPECT_GT(bottom.blue(), 180);
    EXPECT_LT(bottom.red(), 75);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0) << "outside the mask stays transparent";

    // The slider's track lines are a secondary layer drawn at half opacity.
    const QImage slider = SymbolPainter::render("slider.horizontal.3", QSize(24, 24), {Qt::green});
    const QColor track = slider.pixelColor(3, 12);
    // Half of 255 is about 128; the margin allows for softened edges on a thin line.
    EXPECT_NEAR(track.alpha(), 128, 25);
    EXPECT_EQ(slider.pixelColor(8, 12).alpha(), 255) << "the knob is fully opaque";
}

TEST(AlertsTest, DefaultAlertIsPlainTextAndAnswersByButtonIndex)
{
    struct Case {
        QStringList buttons;
        // Index of the button that stands for cancelling, or -1 when none is named.
        int cancel;
        int press;
        int expected;
    };
    // press: button index to click, -1 for Escape.
    const Case cases[] = {
        {{"Convert Anyway", "Cancel"}, 1, 0, 0},
        {{"Convert Anyway", "Cancel"}, 1, 1, 1},
        {{"Convert Anyway", "Cancel"}, 1, -1, 1},
        {{"OK"}, -1, -1, 0}, // a lone button also answers Escape
    };
    for (const Case& c : cases) {
        AlertSpec spec;
        // The tags would be taken as markup if the box guessed the format. Both texts must come
        // out as written, which the plain-text checks below ensure.
        spec.message = "Low <b>Disk</b> Space";
        spec.informative = "50% <i>used</i>";
        spec.buttons = c.buttons;
        spec.cancelButton = c.cancel;
        QString shownText;
        // Both formats start as AutoText, so the checks fail if the callback does not reach the
        // box or finds no informative label.
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextFormat informativeFormat = Qt::AutoText;
        // The call to ask blocks while the box is open, so the answer has to be queued beforehand.
        // The zero timer fires once the box's event loop runs, when the box is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            format = box->textFormat();
            // QMessageBox has no accessor for the format of its informative text, so the label is
            // found by the object name Qt gives it.
            if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
                informativeFormat = label->textFormat();
            if (c.press < 0) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                // Matched by text, because the order of QMessageBox::buttons() need not be the
                // order of the spec.
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == c.buttons[c.press])
                        b->click();
            }
        });
        // The result is an index into spec.buttons: Escape with cancel button 1 gives 1, and with
        // the lone OK it gives 0, not the -1 of cancelButton.
        EXPECT_EQ(Alerts::ask(spec), c.expected)
            << c.buttons.join("/").toStdString() << " press " << c.press;
        EXPECT_EQ(shownText, spec.message);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(informativeFormat, Qt::PlainText);
    }
}

TEST(AlertsTest, HandlerAnswersWithoutAWindow)
{
    QList<AlertSpec> asked;
    // With a handler set, ask returns the handler's value and opens no box, so no timer is needed
    // here.
    Alerts::setHandler([&](const AlertSpec& spec) {
        asked << spec;
        return 1;
    });
    AlertSpec spec;
    spec.message = "External Drive Detected";
    spec.buttons = {"Choose…", "Cancel"};
    EXPECT_EQ(Alerts::ask(spec), 1);
    // Reset before the assertion below, which can leave the test early. The handler refers to the
    // local list and must not stay installed after it is gone.
    Alerts::resetHandler();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().message, "External Drive Detected");
}

TEST(ColorSchemeObserverTest, ReportsOnFirstShowAndOnSchemeChangesOnly)
{
    QWidget window;
    // Set before the observer exists, so the first report can come only from showing the window.
    applyColorScheme(&window, ColorScheme::dark);
    QList<ColorScheme> reports;
    new ColorSchemeObserver(&window, [&](ColorScheme s) { reports << s; });
    EXPECT_TRUE(reports.isEmpty());
    window.show();
    EXPECT_EQ(reports, QList<ColorScheme>{ColorScheme::dark});
    window.hide();
    window.show(); // showing again is not a change
    EXPECT_EQ(reports.size(), 1);

    // A palette that differs from the first but is still dark. The observer has to compare
    // schemes, since comparing palettes would report this change.
    QPalette otherDark = schemePalette(ColorScheme::dark);
    otherDark.setColor(QPalette::Window, QColor(10, 10, 10));
    window.setPalette(otherDark);
    EXPECT_EQ(reports.size(), 1) << "same scheme, no report";
    // The window is visible and the report is expected at once, without running the event loop.
    applyColorScheme(&window, ColorScheme::light);
    EXPECT_EQ(reports, (QList<ColorScheme>{ColorScheme::dark, ColorScheme::light}));
}

TEST(ColorBlendTest, MixesFirstAndLastInOklab)
{
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    // The fallback for an empty list. It resembles none of the other colours, so getting it back
    // proves that the fallback was used.
    const QColor frame(10, 20, 30);
    // Green in the middle has no effect: position 0 gives the first colour and position 1 the
    // last, both exactly.
    EXPECT_EQ(perceptualBlend({red, QColor(0, 255, 0), blue}, 0, frame), red);
    EXPECT_EQ(perceptualBlend({red, QColor(0, 255, 0), blue}, 1, frame), blue);
    EXPECT_EQ(perceptualBlend({red}, 0.5, frame), red);
    EXPECT_EQ(perceptualBlend({}, 0.5, frame), frame);
    // The OKLab midpoint of red and blue (worked out by hand).
    const QColor middle = perceptualBlend({red, blue}, 0.5, frame);
    // Averaging the sRGB channels would give about (128, 0, 128). The green of 83 is what shows
    // that the mix happens in OKLab.
    EXPECT_NEAR(middle.red(), 140, 2);
    EXPECT_NEAR(middle.green(), 83, 2);
    EXPECT_NEAR(middle.blue(), 162, 2);
    // A colour mixed with itself stays itself.
    const QColor grey(128, 128, 128);
    const QColor same = oklabMix(grey, grey, 0.3);
    EXPECT_NEAR(same.red(), 128, 1);
    EXPECT_NEAR(same.green(), 128, 1);
}
