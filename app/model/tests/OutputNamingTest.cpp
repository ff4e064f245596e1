/*
 * Checks the names chosen for converted videos and for their 2D copies against real folders,
 * because both naming functions take into account what a folder already holds. Each test makes a
 * temporary folder, fills it where the case needs taken names, and compares the returned name with
 * the expected one. The entries have to exist before the naming call, since a taken name moves the
 * result on to the next counter.
 */
#include "OutputNaming.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace veltrine;
using O = VideoOutputSetting;
using C = VideoContainerSetting;

namespace {

// ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed open
// the calling test still goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(OutputNaming, MakeOutputNameCases)
{
    const QString root = test::makeTempDir("naming");
    struct Case {
        const char* folder;
        const char* input;
        O layout;
        C container;
        std::vector<const char*> existing; // names present in the folder
        const char* expected;
    };
    // The folder name is an input as well: "Heat (1995) {tmdb-949}" replaces the input's "x",
    // while "Heat 1995" and "Heat (2100)" leave the name to the input. A 3D suffix already present
    // is cut together with its counter, so "Heat - 3D.FSBS (2).mp4" becomes "Heat - 3D.FTAB.mp4".
    // Spatial output ends in .mov even when mkv is asked for.
    const Case cases[] = {
        {"Downloads", "Heat.1995.mkv", O::halfSideBySide, C::mkv, {}, "Heat.1995 - 3D.HSBS.mkv"},
        {"Heat (1995) [imdbid-tt0113277]",
         "Heat.1995.mkv",
         O::sideBySide,
         C::mp4,
         {},
         "Heat (1995) [imdbid-tt0113277] - 3D.FSBS.mp4"},
        {"Heat (1995) {tmdb-949}",
         "x.mkv",
         O::sideBySide,
         C::mp4,
         {},
         "Heat (1995) {tmdb-949} - 3D.FSBS.mp4"},
        {"Heat (1995) - 3D", "Heat.1995.mkv", O::sideBySide, C::mp4, {}, "Heat (1995) - 3D.FSBS.mp4"},
        {"Heat (1995) [IMDB-tt1]", "in.mkv", O::sideBySide, C::mp4, {}, "in - 3D.FSBS.mp4"},
        {"Heat 1995", "in.mkv", O::sideBySide, C::mp4, {}, "in - 3D.FSBS.mp4"},
        {"Heat (2100)", "in.mkv", O::sideBySide, C::mp4, {}, "in - 3D.FSBS.mp4"},
        {"a", "Heat - 3D.FSBS (2).mp4", O::fullTopAndBottom, C::mp4, {}, "Heat - 3D.FTAB.mp4"},
        {"b", "heat -3d.hsbs.mkv", O::halfTopAndBottom, C::mkv, {}, "heat - 3D.HTAB.mkv"},
        {"c", "Movie.mkv", O::spatial, C::mkv, {}, "Movie - 3D.MV-HEVC.mov"},
        {"d", "Movie.mkv", O::tvHalfTopAndBottom, C::mp4, {}, "Movie - 3D.HTAB.mp4"},
        {"e", "Movie.mkv", O::halfTopAndBottom, C::mp4, {}, "Movie - 3D.HTAB.mp4"},
        {"f", "  Spaced\t.mkv", O::sideBySide, C::mp4, {}, "Spaced - 3D.FSBS.mp4"},
        {"g", "NoDot", O::sideBySide, C::mkv, {}, "NoDot - 3D.FSBS.mkv"},
        {"h",
         "X.mkv",
         O::sideBySide,
         C::mp4,
         {"X - 3D.FSBS.mp4", "X - 3D.FSBS (1).mp4"},
         "X - 3D.FSBS (2).mp4"},
        {"i",
         "X - 3D.FSBS (1).mkv",
         O::sideBySide,
         C::mp4,
         {"X - 3D.FSBS.mp4"},
         "X - 3D.FSBS (1).mp4"},
    };
    for (const Case& c : cases) {
        const QString folder = root + u'/' + QString::fromUtf8(c.folder);
        QDir().mkpath(folder);
        for (const char* name : c.existing)
            touch(folder + u'/' + QString::fromUtf8(name));
        EXPECT_EQ(makeOutputName(folder, QString::fromUtf8(c.input), c.layout, c.container),
                  QString::fromUtf8(c.expected))
            << c.folder << " / " << c.input;
    }
}

TEST(OutputNaming, AnyDirectoryEntryCountsAsTaken)
{
    const QString folder = test::makeTempDir("taken");
    QDir(folder).mkdir("X - 3D.FSBS.mp4"); // a folder
    // QFile::exists() follows links and reports false for a dangling one, so a check built on it
    // alone would hand out this taken name.
    ASSERT_EQ(::symlink("/nonexistent/target",
                        QFile::encodeName(folder + "/X - 3D.FSBS (1).mp4").constData()),
              0);
    EXPECT_EQ(makeOutputName(folder, "X.mkv", O::sideBySide, C::mp4), "X - 3D.FSBS (2).mp4");
}

TEST(OutputNaming, TwoDCopyNames)
{
    const QString folder = test::makeTempDir("copy");
    EXPECT_EQ(make2DCopyName(folder, "Heat (1995) - 3D.FSBS.mp4"), "Heat (1995) - 2D.mp4");
    touch(folder + "/Heat (1995) - 2D.mp4");
    EXPECT_EQ(make2DCopyName(folder, "Heat (1995) - 3D.FSBS.mp4"), "Heat (1995) - 2D (1).mp4");
    // The old counter goes with the 3D suffix; the copy is numbered only by what the folder holds.
    EXPECT_EQ(make2DCopyName(folder, "Movie - 3D.HSBS (3).mkv"), "Movie - 2D.mkv");
}
