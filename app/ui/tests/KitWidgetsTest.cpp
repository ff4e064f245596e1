/*
 * Checks the reusable widgets and helpers of the settings interface: the equal-width row, stepper,
 * eliding label, group box, dimmed captions and menu entries. Each test builds its widget
 * directly, without a model or main window, and reads back geometry, text, palette or emitted
 * signals. A rule shared by the stepper and the menus runs through the tests: showing a value
 * emits no change signal, so a display update cannot be mistaken for a user's choice.
 */
#include "Caption.h"
#include "ColorScheme.h"
#include "ElidedLabel.h"
#include "EqualWidthHStack.h"
#include "GroupBox.h"
#include "SettingEntries.h"
#include "Stepper.h"
#include "TextStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

using namespace veltrine;

namespace {

// A widget that wants a fixed ideal size.
class Fixed : public QWidget {
public:
    Fixed(int width, int height) : m_hint(width, height) {}
    QSize sizeHint() const override { return m_hint; }
    QSize m_hint;
};

} // namespace

TEST(EqualWidthHStackTest, ColumnWidthShareOrWidestIdeal)
{
    struct Case {
        // No value means that no width was offered. Infinity and NaN are expected to give the same
        // result as that.
        std::optional<double> proposed;
        QList<double> ideals;
        double column;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With a spacing of 10, three items in 300 share (300 - 2 × 10) / 3 = 93.33, which beats the
    // widest ideal of 60. In 100 the share is only 26.67, so the column stays at 60 and the row
    // overflows.
    const Case cases[] = {
        {300, {40, 60, 50}, 280.0 / 3}, // the share
        {100, {40, 60, 50}, 60},        // the share is below the widest: overflow
        {std::nullopt, {40, 60, 50}, 60},
        {inf, {40, 60, 50}, 60},
        {nan, {40, 60, 50}, 60},
        {300, {}, 0},   // no items
        {30, {50}, 50}, // one item: max(ideal, offered), no spacing
        {80, {50}, 80},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(EqualWidthHStack::columnWidth(c.proposed, c.ideals, 10), c.column, 1e-9);
}

TEST(EqualWidthHStackTest, PlacesEqualColumnsAndMeasuresTheRow)
{
    QWidget row;
    auto* stack = new EqualWidthHStack(&row, 10);
    Fixed* items[] = {new Fixed(40, 20), new Fixed(60, 30), new Fixed(50, 10)};
    for (Fixed* item : items)
        stack->addWidget(item);
    EXPECT_EQ(stack->sizeHint(), QSize(200, 30)) << "3 × 60 + 2 × 10, the tallest";

    // Calling setGeometry directly places the items at once, without showing the row. They take
    // the full height of 50 instead of their own ideal heights.
    stack->setGeometry(QRect(5, 7, 300, 50));
    // Columns are 93.33 wide and start 103.33 apart: 5, 108.33 and 211.67. The last one ends at
    // 305, and QRect::right() is one less, 304.
    EXPECT_EQ(items[0]->geometry(), QRect(5, 7, 93, 50));
    EXPECT_EQ(items[1]->geometry().x(), 108);
    EXPECT_EQ(items[2]->geometry().right(), 304);
    // Rounding to whole pixels may leave the columns one pixel apart in width.
    for (Fixed* item : items)
        EXPECT_NEAR(item->width(), 93.33, 1);

    // The share of 26.67 is below the widest ideal, so the columns keep 60. The third starts at 2
    // × (60 + 10) = 140, beyond the row's own right edge.
    stack->setGeometry(QRect(0, 0, 100, 50)); // overflows
    EXPECT_EQ(items[2]->geometry(), QRect(140, 0, 60, 50));

    // Without items there are no gaps either; counting items minus one would give a width of -10.
    EqualWidthHStack empty;
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST(StepperTest, StepsWithinItsRangeAndReportsOnlyUserSteps)
{
    Stepper stepper;
    stepper.setRange(14, 35);
    QSignalSpy spy(&stepper, &Stepper::valueChanged);
    stepper.setValue(34);
    EXPECT_EQ(spy.count(), 0) << "showing a value writes nothing";
    stepper.upButton()->click();
    EXPECT_EQ(stepper.value(), 35);
    EXPECT_FALSE(stepper.upButton()->isEnabled());
    stepper.stepUp();
    EXPECT_EQ(stepper.value(), 35) << "stops at the top";
    stepper.setValue(15);
    stepper.stepDown();
    stepper.stepDown();
    EXPECT_EQ(stepper.value(), 14) << "stops at the bottom";
    // Two signals in all, for 34 to 35 and 15 to 14. The attempts to step past either end and the
    // calls to setValue add none.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 14);

    stepper.setValue(40); // shown as it is (a hand-edited setting)
    EXPECT_EQ(stepper.value(), 40);
    EXPECT_FALSE(stepper.upButton()->isEnabled());
    // One down from 40 would be 39, still above the range, so the result is limited to 35.
    stepper.stepDown();
    EXPECT_EQ(stepper.value(), 35) << "a step brings it into the range";
}

TEST(ElidedLabelTest, ElidesToItsWidthWithTheWholeTextAsTooltip)
{
    const QString text = QStringLiteral(
        "48 kHz, 6 ch, 5.1 (side), a rather long description of the track");
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle}) {
        ElidedLabel label(text, mode);
        // At its size hint the whole text fits. The label is not shown, so the elision has to
        // follow from its size alone.
        label.resize(label.sizeHint());
        EXPECT_FALSE(label.isElided());
        label.resize(80, label.height());
        EXPECT_TRUE(label.isElided());
        const QString shown = label.displayedText();
        // Eliding on the right puts the ellipsis (U+2026) last; eliding in the middle keeps the
        // end of the text there.
        EXPECT_TRUE(mode == Qt::ElideRight ? shown.endsWith(QChar(0x2026))
                                           : !shown.endsWith(QChar(0x2026)))
            << shown.toStdString();
        EXPECT_EQ(label.toolTip(), text);
        // The small minimum lets a layout squeeze the label far below its text, so a long
        // description does not force the window wider.
        EXPECT_LT(label.minimumSizeHint().width(), 20);
    }
}

TEST(GroupBoxTest, OnlyTheTitleIsBold)
{
    GroupBox box(QStringLiteral("Video"));
    auto* child = new QLabel(QStringLiteral("Encoder"));
    auto* layout = new QVBoxLayout;
    layout->addWidget(child);
    // The child gets its parent only here, when its layout is installed in the box's frame.
    box.setContentLayout(layout);
    EXPECT_EQ(box.titleLabel()->text(), "Video");
    EXPECT_TRUE(box.titleLabel()->font().bold());
    // Child widgets inherit fonts in Qt, so the bold weight must sit on the title label and not on
    // the box or frame.
    EXPECT_FALSE(child->font().bold());
    EXPECT_EQ(child->parentWidget(), box.frame());
}

TEST(CaptionTest, DimsThroughTheTextColoursAlpha)
{
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        QWidget window;
        applyColorScheme(&window, scheme);
        auto* caption = new QLabel(QStringLiteral("Encoder"), &window);
        const QColor full = window.palette().color(QPalette::WindowText);
        setCaptionDimmed(caption, true);
        EXPECT_TRUE(isCaptionDimmed(caption));
        // QColor::rgb() reports the colour as opaque, so this compares red, green and blue and
        // leaves the alpha to the next check.
        EXPECT_EQ(caption->palette().color(QPalette::WindowText).rgb(), full.rgb());
        // Dimming halves the alpha the text already has: a scheme colour at 0.8 would become 0.4,
        // not 0.5.
        EXPECT_NEAR(caption->palette().color(QPalette::WindowText).alphaF(), full.alphaF() * 0.5,
                    0.01);
        setCaptionDimmed(caption, false);
        EXPECT_NEAR(caption->palette().color(QPalette::WindowText).alphaF(), full.alphaF(), 0.01);
    }
}

TEST(SettingEntriesTest, MenusCarryTheirValuesAndShowWithoutWriting)
{
    QComboBox menu;
    fillMenu(&menu, formatEntries());
    EXPECT_EQ(menu.count(), 9) << "seven layouts and two separators";
    EXPECT_EQ(menu.itemText(0), "FSBS-3D Side-by-Side");
    EXPECT_EQ(valueAt<VideoOutputSetting>(&menu, 1), VideoOutputSetting::spatial);
    // Separators take up an index of their own but carry no value, so an index in the menu is not
    // a position among the layouts.
    EXPECT_EQ(valueAt<VideoOutputSetting>(&menu, 2), std::nullopt) << "a separator";
    // QComboBox selects its first item when one is added to an empty box; fillMenu has to leave
    // nothing selected.
    EXPECT_EQ(menu.currentIndex(), -1);

    QSignalSpy spy(&menu, &QComboBox::currentIndexChanged);
    showValue(&menu, VideoOutputSetting::tvHalfTopAndBottom);
    EXPECT_EQ(menu.currentIndex(), 8);
    EXPECT_EQ(spy.count(), 0);

    // Filling again replaces the old entries. The fixed indices checked further down would be
    // wrong if they were appended.
    fillMenu(&menu, normalizationEntries());
    showValue(&menu, AudioNormalizationSettings{-16, 11, -1.5});
    EXPECT_EQ(menu.currentText(), "Medium");
    // Only the last number differs from Medium. A record has to match a preset in full; the
    // nearest one is not chosen.
    showValue(&menu, AudioNormalizationSettings{-16, 11, -1.0});
    EXPECT_EQ(menu.currentIndex(), -1) << "a record matching no preset marks nothing";

    fillMenu(&menu, qualityEntries());
    EXPECT_EQ(menu.itemText(6), QString::fromUtf8("Custom\u2026"));
    EXPECT_EQ(valueAt<VideoQualitySetting>(&menu, 6), VideoQualitySetting::custom);
    fillMenu(&menu, encoderEntries());
    EXPECT_EQ(menu.itemText(1), "H.265 10-bit");
}
