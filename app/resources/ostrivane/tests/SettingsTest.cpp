/*
 * Checks how a list of 20 positional strings becomes a Settings value, and how many steps are then
 * announced for it. The tests start from one valid list, change single positions and hand it to
 * parseSettings with a forced-subtitle string and a base folder. A result carries either settings
 * or an error text, so the accepting tests compare fields while the refusing ones look for a
 * telling fragment of the message. The last test feeds parsed settings and the source's subtitle
 * codecs to expectedStepCount.
 */
#include "Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrivane;

namespace {

// A valid argument list; tests change single positions.
std::vector<std::string> baseArgs()
{
    // The order is the interface: the tests address entries by index from 0, so the input is 0,
    // the output 1, the layout 10 and the subtitles to embed 19. Inserting an entry shifts every
    // index after it.
    return {"/in/Movie.mkv",
            "/out/Movie.mp4",
            "libx265",
            "23",
            "slow",
            "-16",
            "11",
            "-1.5",
            "ALL",
            "block_lr",
            "sideBySide",
            "NONE",
            "NONE",
            "aac",
            "",
            "",
            "",
            "YES",
            "",
            "NONE"};
}

// Only for lists that should be accepted. EXPECT is used because ASSERT needs a void function, and
// the default Settings lets the caller's other expectations still run after a failure.
Settings parse(const std::vector<std::string>& args, const std::string& forced = "")
{
    const auto r = parseSettings(args, forced, "/work");
    EXPECT_TRUE(r.settings) << r.error;
    return r.settings.value_or(Settings{});
}

} // namespace

TEST(OstrivaneSettings, ReadsEveryPosition)
{
    // Most of the values differ from the base list, so a field read from the wrong position shows
    // up.
    auto a = baseArgs();
    a[1] = "rel/Out.MKV";
    a[2] = "libx265-10bit";
    a[3] = "28";
    a[4] = "fast";
    a[8] = "7,2,2";
    a[9] = "block_rl";
    a[10] = "tvHalfTopAndBottom";
    a[11] = "1";
    a[12] = "LIGHT";
    a[13] = "copy";
    a[15] = "4242";
    a[16] = "7265";
    a[17] = "NO";
    a[18] = "rel/Out - 2D.MKV";
    a[19] = "2,0";
    const Settings s = parse(a, "0,2");
    // A relative output is resolved against the base folder "/work", and the extension is
    // recognised whatever its case.
    EXPECT_EQ(s.output, "/work/rel/Out.MKV");
    EXPECT_EQ(s.container, Container::Mkv);
    EXPECT_EQ(s.encoder, "libx265-10bit");
    EXPECT_EQ(s.crf, 28);
    EXPECT_EQ(s.preset, "fast");
    EXPECT_EQ(s.loudness, -16);
    EXPECT_EQ(s.loudnessRange, 11);
    EXPECT_DOUBLE_EQ(s.truePeak, -1.5);
    EXPECT_EQ(s.audio.kind, TrackChoice::Kind::List);
    // Track lists come back sorted and without duplicates: "7,2,2" gives 2 and 7.
    EXPECT_EQ(s.audio.numbers, (std::vector<int>{2, 7}));
    EXPECT_TRUE(s.baseViewIsRight);
    EXPECT_EQ(s.layout, Layout::TvHalfTopAndBottom);
    EXPECT_EQ(s.burnIn, 1);
    EXPECT_TRUE(s.boostDarkScenes);
    EXPECT_TRUE(s.copyAudio);
    EXPECT_FALSE(s.normalizeAudio()); // copied audio is never re-encoded
    EXPECT_EQ(s.writerPid, 4242);
    EXPECT_EQ(s.titleSeconds, 7265);
    EXPECT_FALSE(s.subtitlesInDepth);
    EXPECT_EQ(s.copy2d, "/work/rel/Out - 2D.MKV");
    EXPECT_EQ(s.embed.numbers, (std::vector<int>{0, 2}));
    EXPECT_EQ(s.forced, (std::set<int>{0, 2}));
}

TEST(OstrivaneSettings, StereoModesOtherThanBlockRlKeepTheBaseViewLeft)
{
    // Unknown and empty modes are accepted here, unlike an unknown layout or encoder, and count as
    // left.
    for (const char* mode : {"block_lr", "mono", "n/a", ""}) {
        auto a = baseArgs();
        a[9] = mode;
        EXPECT_FALSE(parse(a).baseViewIsRight) << mode;
    }
}

TEST(OstrivaneSettings, RefusesMalformedArguments)
{
    struct Case {
        int position;
        std::string value;
        std::string fragment; // expected in the message
    };
    // Each row spoils one position of a valid list, so the error can come only from that value.
    // The row for 18 names the main output again, which the 2D copy may not do.
    const std::vector<Case> cases = {
        {1, "/out/Movie.avi", ".mp4, .mkv or .mov"},
        {1, "", "No output file"},
        {2, "libx266", "Unknown encoder"},
        {3, "23.5", "CRF"},
        {3, "52", "CRF"},
        {4, "quick", "preset"},
        {5, "-16.5", "loudness target"},
        {7, "-1,5", "true peak"},
        {8, "1,,2", "audio choice"},
        {8, "main", "audio choice"},
        {10, "sbs", "Unknown layout"},
        {11, "-1", "burn-in"},
        {12, "light", "dark-scene"},
        {13, "mp3", "audio codec"},
        {15, "0", "process id"},
        {15, "12a", "process id"},
        {16, "-3", "duration"},
        {17, "yes", "depth"},
        {18, "/out/Movie.mp4", "2D copy"},
        {19, "MAIN", "subtitles to embed"},
    };
    for (const auto& c : cases) {
        auto a = baseArgs();
        a[static_cast<size_t>(c.position)] = c.value;
        const auto r = parseSettings(a, "", "/work");
        EXPECT_FALSE(r.settings) << "position " << c.position << " = " << c.value;
        EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    }
    // These refusals depend on two values together or lie outside the single positions: spatial
    // video in an .mp4, an output equal to the input, a forced list with a wrong separator, and a
    // list of 19 entries.
    auto spatialMp4 = baseArgs();
    spatialMp4[10] = "spatial";
    EXPECT_NE(parseSettings(spatialMp4, "", "/").error.find(".mov"), std::string::npos);
    auto sameAsInput = baseArgs();
    sameAsInput[1] = sameAsInput[0];
    sameAsInput[1].replace(sameAsInput[1].size() - 4, 4, ".mkv");
    EXPECT_FALSE(parseSettings(sameAsInput, "", "/").settings);
    EXPECT_NE(parseSettings(baseArgs(), "1;2", "/").error.find("FORCED_SUBTITLES"),
              std::string::npos);
    auto shortList = baseArgs();
    shortList.pop_back();
    EXPECT_NE(parseSettings(shortList, "", "/").error.find("exactly 20"), std::string::npos);
}

TEST(OstrivaneSettings, StepCountMatchesWhatTheApplicationAnnounces)
{
    const std::vector<std::string> pgsPgsText = {"hdmv_pgs_subtitle", "hdmv_pgs_subtitle", "subrip"};
    struct Case {
        const char* output;
        const char* layout;
        bool growing;
        bool copy2d;
        const char* burn;
        const char* embed;
        std::vector<std::string> subtitles;
        int steps;
    };
    // Rows differ in few values so that each cost can be read off. A plain MKV takes 2 steps,
    // embedding a text track makes it 3 and a PGS track 4. The 2D copy adds one step without
    // embedded subtitles and two with them. Track 7 does not exist in the source and adds nothing,
    // nor does track 0 when it is already burnt in.
    const std::vector<Case> cases = {
        {"/o/X.mov", "spatial", true, true, "NONE", "ALL", pgsPgsText, 3},
        {"/o/X.mp4", "sideBySide", false, false, "NONE", "ALL", pgsPgsText, 1},
        {"/o/X.mp4", "sideBySide", false, true, "NONE", "ALL", pgsPgsText, 1},
        {"/o/X.mp4", "sideBySide", true, false, "NONE", "NONE", {}, 2},
        {"/o/X.mp4", "sideBySide", true, true, "NONE", "NONE", {}, 3},
        {"/o/X.mkv", "sideBySide", false, false, "NONE", "NONE", pgsPgsText, 2},
        {"/o/X.mkv", "sideBySide", false, true, "NONE", "NONE", pgsPgsText, 3},
        {"/o/X.mkv", "halfSideBySide", false, false, "NONE", "0", pgsPgsText, 4},
        {"/o/X.mkv", "halfSideBySide", false, true, "NONE", "0", pgsPgsText, 6},
        {"/o/X.mkv", "fullTopAndBottom", false, false, "NONE", "2", pgsPgsText, 3},
        {"/o/X.mkv", "fullTopAndBottom", false, true, "NONE", "2", pgsPgsText, 5},
        {"/o/X.mkv", "sideBySide", false, false, "0", "0", {"hdmv_pgs_subtitle"}, 2},
        {"/o/X.mkv", "sideBySide", true, false, "NONE", "ALL", pgsPgsText, 4},
        {"/o/X.mkv", "sideBySide", false, false, "NONE", "7", pgsPgsText, 2},
    };
    for (const auto& c : cases) {
        auto a = baseArgs();
        a[1] = c.output;
        a[10] = c.layout;
        a[11] = c.burn;
        a[19] = c.embed;
        // A process id together with a duration describes a title still being written.
        if (c.growing) {
            a[15] = "99";
            a[16] = "100";
        }
        // The suffix goes in front of the four-character extension: "/o/X.mp4" becomes "/o/X -
        // 2D.mp4".
        if (c.copy2d)
            a[18] = std::string(c.output).insert(std::string(c.output).size() - 4, " - 2D");
        EXPECT_EQ(expectedStepCount(parse(a), c.subtitles), c.steps)
            << c.output << " " << c.layout << " embed " << c.embed;
    }
}
