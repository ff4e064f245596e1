#include "StateTint.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace veltrine;

TEST(StateTintTest, CrossFadesOnlyWhenTheColourReallyChangesInsideAnAnimation)
{
    StateTint tint;
    tint.resize(100, 100);
    const Color blue = Color::system(Color::System::blue);
    tint.setColor(blue);
    EXPECT_FALSE(tint.isFading()) << "outside an animation the tint changes at once";

    // Scanning then Ready: both blue, so nothing fades.
    tint.setColor(blue, Animation::stateChange);
    EXPECT_FALSE(tint.isFading());

    tint.setColor(Color::system(Color::System::green), Animation::stateChange);
    EXPECT_TRUE(tint.isFading());
    EXPECT_EQ(tint.color(), Color::system(Color::System::green));

    // The tint is faint: at most 5 % of the colour over a transparent ground.
    tint.setColor(Color::sRGB(1, 0, 0));
    QImage image(tint.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    tint.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor middle = image.pixelColor(50, 50);
    EXPECT_GT(middle.alpha(), 0);
    EXPECT_LE(middle.alpha(), 14);
    EXPECT_GT(middle.red(), middle.green());
}
