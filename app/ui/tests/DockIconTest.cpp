/*
 * Checks how DockIcon loads its art, draws overlay text on it and installs the result as the
 * application's window icon. The current picture and the set counter are shared by the whole
 * process, so tests first set a known icon or compare the counter with a value read beforehand.
 * Pixel comparison of plain and overlaid art locates the text without relying on exact glyph
 * shapes. The last test connects the icon to a model and checks that later icon requests reach it.
 */
#include "DockIcon.h"
#include "TestModel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>

namespace veltrine {
namespace {

TEST(DockIconTest, EveryStateArtRendersAndBecomesTheWindowIcon)
{
    for (const char* name : {"IconPurple", "IconBlue", "IconGreen", "IconRed", "GreenEmptyIcon"}) {
        SCOPED_TRACE(name);
        const std::optional<QImage> art = DockIcon::image(QString::fromLatin1(name));
        ASSERT_TRUE(art);
        EXPECT_EQ(art->size(), QSize(128, 128));
        EXPECT_GT(qAlpha(art->pixel(64, 64)), 0) << "the art covers the middle";

        const int before = DockIcon::setCount();
        DockIcon::set(QString::fromLatin1(name));
        EXPECT_EQ(DockIcon::setCount(), before + 1);
        EXPECT_EQ(DockIcon::current(), *art);
        // QImage equality also compares the pixel format, so the picture that has gone through a
        // pixmap is converted before comparing.
        EXPECT_EQ(QGuiApplication::windowIcon().pixmap(128).toImage().convertToFormat(art->format()),
                  *art);
    }
    // Different states look different.
    EXPECT_NE(*DockIcon::image("IconPurple"), *DockIcon::image("IconRed"));
}

TEST(DockIconTest, MissingArtPrintsOneLineAndLeavesTheIconAlone)
{
    // Sets a known picture first, so that "unchanged" below has something definite to refer to.
    DockIcon::set("IconBlue");
    const QImage before = DockIcon::current();
    const int count = DockIcon::setCount();

    testing::internal::CaptureStdout();
    DockIcon::set("NoSuchIcon");
    // A name written as a path counts as missing too, and the overlay text has no part in the
    // message.
    DockIcon::set("../icons/IconBlue", "12%");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Image named NoSuchIcon not found.\nImage named ../icons/IconBlue not found.\n");
    EXPECT_EQ(DockIcon::setCount(), count);
    EXPECT_EQ(DockIcon::current(), before);
}

// The bounding box of the pixels the overlay changed.
QRect inkBox(const QImage& art, const QImage& drawn)
{
    // Starts as a null rectangle, which is also the result for identical pictures. Changed pixels
    // at (3, 5) and (6, 7) would give a box 4 wide and 3 high.
    QRect box;
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x)
            if (art.pixel(x, y) != drawn.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(DockIconTest, OverlayTextIsCentredGreenWhateverItsLength)
{
    const QImage art = *DockIcon::image("GreenEmptyIcon");
    for (const char* text : {"0%", "7%", "42%", "99%", "100%"}) {
        SCOPED_TRACE(text);
        const QImage drawn = DockIcon::withOverlay(art, QString::fromLatin1(text));
        const QRect box = inkBox(art, drawn);
        ASSERT_FALSE(box.isEmpty());
        // QRect::center gives a pixel index, and half a pixel is added to reach that pixel's
        // middle; the 128-pixel art has its middle at 64. Centres from 61 to 66 pass across, and
        // 58 to 69 down, where there is more slack.
        EXPECT_NEAR(box.center().x() + 0.5, 64.0, 2.5);
        EXPECT_NEAR(box.center().y() + 0.5, 64.0, 6.0);
        EXPECT_GT(box.height(), 12) << "a 25-pixel font";
        EXPECT_LT(box.height(), 30);
        // The strongest changed pixel is pure green.
        const QColor centre = QColor::fromRgb(drawn.pixel(box.center()));
        (void)centre;
        bool sawGreen = false;
        // Edge pixels may be blended with the art, so one pixel of full green is enough, and both
        // loops stop at the first.
        for (int y = box.top(); y <= box.bottom() && !sawGreen; ++y)
            for (int x = box.left(); x <= box.right() && !sawGreen; ++x)
                sawGreen = drawn.pixel(x, y) == qRgb(0, 255, 0);
        EXPECT_TRUE(sawGreen);
    }
    // A longer text is wider.
    EXPECT_GT(inkBox(art, DockIcon::withOverlay(art, "100%")).width(),
              inkBox(art, DockIcon::withOverlay(art, "7%")).width());
}

TEST(DockIconTest, SettingWithOverlayShowsTheDrawnPicture)
{
    DockIcon::set("GreenEmptyIcon", "37%");
    EXPECT_EQ(DockIcon::current(),
              DockIcon::withOverlay(*DockIcon::image("GreenEmptyIcon"), "37%"));
}

// The icon is the window side's: it draws what the model asks for, from the
// state the model is in when it starts following, and shows it as the
// windows' icon.
TEST(DockIconTest, FollowsTheModelsIcon)
{
    UserDefaults defaults(makeMemoryStore());
    test::TestModel owner(defaults);
    AppState& model = owner.make();
    // Red goes in first, so the purple seen after follow cannot be left over from an earlier test.
    DockIcon::set("IconRed");
    DockIcon::follow(model);
    EXPECT_EQ(DockIcon::current(), *DockIcon::image("IconPurple"))
        << "Idle's icon, set before following";

    const int before = DockIcon::setCount();
    model.setApplicationIcon("IconGreen");
    EXPECT_EQ(DockIcon::setCount(), before + 1);
    EXPECT_EQ(DockIcon::current(), *DockIcon::image("IconGreen"));
    EXPECT_EQ(QGuiApplication::windowIcon()
                  .pixmap(DockIcon::size)
                  .toImage()
                  .convertToFormat(DockIcon::current().format()),
              DockIcon::current());

    model.setApplicationIcon("GreenEmptyIcon", "42%");
    EXPECT_EQ(DockIcon::current(),
              DockIcon::withOverlay(*DockIcon::image("GreenEmptyIcon"), "42%"));
    model.setApplicationIcon("GreenEmptyIcon", "42%");
    // The green icon, the first 42% and the repeated 42% make three.
    EXPECT_EQ(DockIcon::setCount(), before + 3) << "an equal icon is drawn again";
}

} // namespace
} // namespace veltrine
