/*
 * Checks how ScriptSettings turns the settings and tracks of an InputFile into twenty positional
 * strings and a FORCED_SUBTITLES environment variable, and how many steps an entry expects. The
 * fixture creates one media entry for the whole suite; tests change its settings, build a
 * ScriptSettings from it, compare positions and then copy the settings back. Tests that need other
 * tracks or stereo tags replace the working file of an entry of their own. A ScriptSettings must
 * be built after the change it is meant to show.
 */
#include "ScriptSettings.h"
#include "AppPaths.h"
#include "InputFile.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrine;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + QLatin1String(name);
}

// s_entry is shared and keeps its probed tracks, while fresh is made anew for each test. Both are
// created with the same s_settings, so copying the settings of an untouched fresh undoes the
// changes a case made.
class ScriptArguments : public ::testing::Test {
protected:
    // Probed once: the settings of each case are changed on this entry and
    // put back afterwards.
    static void SetUpTestSuite()
    {
        // The order matters: the manager is built on the defaults and the entry on the manager,
        // and TearDownTestSuite releases them in reverse. The memory store keeps preferences saved
        // on the machine out of the expected values.
        s_defaults = new UserDefaults(makeMemoryStore());
        s_settings = new SettingsManager(*s_defaults);
        s_entry = InputFile::fromFileURL(QUrl::fromLocalFile(fixture("ok.mkv")), *s_settings);
    }
    static void TearDownTestSuite()
    {
        s_entry.reset();
        delete s_settings;
        delete s_defaults;
    }
    void SetUp() override
    {
        fresh = InputFile::fromDisc(DiscTitleInfo{}, test::makeTempDir(), *s_settings);
    }

    // Puts the fixture entry back to the settings of a new entry.
    static void resetSettings(InputFile& entry, const InputFile& freshEntry)
    {
        // Only the settings are copied. The working file stays, so subtitle streams 3, 4 and 5
        // remain available without another probe.
        entry.settings = freshEntry.settings;
    }

    static inline UserDefaults* s_defaults = nullptr;
    static inline SettingsManager* s_settings = nullptr;
    static inline std::shared_ptr<InputFile> s_entry;
    std::shared_ptr<InputFile> fresh;
};

} // namespace

TEST_F(ScriptArguments, FreshDefaultsOnTheMakeMKVFixture)
{
    const ScriptSettings script(*s_entry);
    // The split text covers positions 0 to 13 and the appended list 14 to 19. Empty strings keep
    // their place, since dropping one would shift the arguments behind it.
    EXPECT_EQ((script.arguments({"in", "out"})),
              (QString("in out libx265 25 medium -16 11 -1.5 ALL block_lr sideBySide NONE NONE aac")
                   .split(' ')
               + QStringList{"", "", "", "YES", "", "ALL"}));
    // This is a position among the subtitle tracks, not a stream index: forced stream 3 is the
    // first subtitle and so has position 0.
    EXPECT_EQ(script.forcedSubtitles, QString("0"));
    EXPECT_EQ(script.subtitleEmbed, QString("ALL")) << "an unset subtitle mode embeds";
    EXPECT_TRUE(script.subtitles3D);
    EXPECT_EQ(script.stereoMode, QString("block_lr"));

    const QProcessEnvironment environment = script.environment();
    EXPECT_EQ(environment.value("FORCED_SUBTITLES"), QString("0"));
    EXPECT_EQ(environment.value("HOME"), test::isolatedHome()) << "the rest is inherited";

    // Paths pass through as single arguments, whatever they hold.
    const QStringList odd = script.arguments({"/a b/-x.mkv", "/o/$(y); z.mp4"});
    // A shell would split or expand these blanks, $() and the semicolon. The parentheses around
    // the expected list are needed because commas inside braces would otherwise separate macro
    // arguments.
    EXPECT_EQ(odd.mid(0, 2), (QStringList{"/a b/-x.mkv", "/o/$(y); z.mp4"}));
    EXPECT_EQ(odd.size(), 20);
}

TEST_F(ScriptArguments, Variations)
{
    using Change = std::function<void(InputFile&)>;
    const struct {
        const char* name;
        Change change;
        int position;
        // With position 3, "24 medium" means "24" at 3 and "medium" at 4. An expected value that
        // itself contains a blank cannot be written in this form.
        const char* expected; // several positions from `position` on, separated by blanks
    } cases[] = {
        {"swap eyes", [](InputFile& f) { f.settings.swapEyes = true; }, 9, "block_rl"},
        {"spatial never 10-bit",
         [](InputFile& f) {
             // The layout overrides the encoder: spatial sends 10-bit H.265 as libx265, while the
             // next case keeps libx265-10bit because its layout is the default one.
             f.settings.selectedOutputFormat = VideoOutputSetting::spatial;
             f.settings.selectedEncoder = VideoEncoderSetting::libx265TenBit;
         },
         2, "libx265"},
        {"10-bit kept elsewhere",
         [](InputFile& f) { f.settings.selectedEncoder = VideoEncoderSetting::libx265TenBit; }, 2,
         "libx265-10bit"},
        {"TV layouts use H.264",
         [](InputFile& f) {
             f.settings.selectedOutputFormat = VideoOutputSetting::tvHalfSideBySide;
             f.settings.selectedEncoder = VideoEncoderSetting::libx265TenBit;
         },
         2, "libx264"},
        {"TV top-and-bottom",
         [](InputFile& f) {
             f.settings.selectedOutputFormat = VideoOutputSetting::tvHalfTopAndBottom;
         },
         10, "tvHalfTopAndBottom"},
        {"custom CRF 24",
         [](InputFile& f) {
             f.settings.selectedQuality = VideoQualitySetting::custom;
             // The custom number is sent as it is, and the word behind it depends on that number:
             // 24 gives medium, 28 gives fast. The quality steps pair up in the same way, 23 with
             // slow, 25 with medium and 28 with fast.
             f.settings.customCRF = 24;
         },
         3, "24 medium"},
        {"custom CRF 28 is fast",
         [](InputFile& f) {
             f.settings.selectedQuality = VideoQualitySetting::custom;
             f.settings.customCRF = 28;
         },
         3, "28 fast"},
        {"quality good",
         [](InputFile& f) { f.settings.selectedQuality = VideoQualitySetting::good; }, 3, "23 slow"},
        {"quality low", [](InputFile& f) { f.settings.selectedQuality = VideoQualitySetting::low; },
         3, "28 fast"},
        {"None preset",
         [](InputFile& f) {
             // A preset fills positions 5 to 7 with integrated loudness, loudness range and true
             // peak. None also sends three values, so the arguments behind them do not move.
             f.settings.selectedCompression = AudioNormalizationSettings::presetNone;
         },
         5, "-999 0 0.0"},
        {"Light preset",
         [](InputFile& f) {
             f.settings.selectedCompression = AudioNormalizationSettings::presetLight;
         },
         5, "-18 15 -2.0"},
        {"Strong preset",
         [](InputFile& f) {
             // A whole true peak is sent with a decimal, here -1.0, although the stored JSON of
             // the same preset has -1.
             f.settings.selectedCompression = AudioNormalizationSettings::presetStrong;
         },
         5, "-14 7 -1.0"},
        {"true peak shortest text",
         [](InputFile& f) { f.settings.selectedCompression.truePeak = 0.1 + 0.2; }, 7,
         "0.30000000000000004"},
        {"audio main",
         [](InputFile& f) { f.settings.selectedChannel = AudioChannelsSetting::main; }, 8, "MAIN"},
        {"audio none",
         [](InputFile& f) { f.settings.selectedChannel = AudioChannelsSetting::none; }, 8, "NONE"},
        {"audio select, ascending numbers",
         [](InputFile& f) {
             f.settings.selectedChannel = AudioChannelsSetting::select;
             // Sorted by value, 10 comes last; sorted as text it would come before 2. Audio tracks
             // are sent by these numbers, whereas subtitle tracks are converted to positions.
             f.settings.selectedAudioTrackIndices = {10, 7, 2, 9};
         },
         8, "2,7,9,10"},
        {"audio select nothing",
         [](InputFile& f) { f.settings.selectedChannel = AudioChannelsSetting::select; }, 8, "NONE"},
        {"enhance, passthrough",
         [](InputFile& f) {
             f.settings.enhanceMids = true;
             f.settings.passthroughAudio = true;
         },
         12, "LIGHT copy"},
        {"burn-in select track 4",
         [](InputFile& f) {
             f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
             // A stream index goes in and a subtitle position comes out: with streams 3, 4 and 5
             // as the subtitles, 4 becomes 1.
             f.settings.selectedSubtitleTrackIndex = 4;
         },
         11, "1"},
        {"burn-in forced track 3",
         [](InputFile& f) {
             f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::forced;
             f.settings.selectedSubtitleTrackIndex = 3;
         },
         11, "0"},
        {"burn-in of no track",
         [](InputFile& f) {
             f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
         },
         11, "NONE"},
        {"burn-in of a stream that is not a subtitle",
         [](InputFile& f) {
             f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
             // A stream outside the subtitle tracks has no position among them, so the result is
             // NONE and not the raw index.
             f.settings.selectedSubtitleTrackIndex = 1;
         },
         11, "NONE"},
        {"burn-in chosen but mode embed",
         [](InputFile& f) {
             // The mode is decisive: a burn-in choice and its track have no effect while the mode
             // is embed.
             f.settings.selectedSubtitleMode = SubtitleModeSetting::embed;
             f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
             f.settings.selectedSubtitleTrackIndex = 4;
         },
         11, "NONE"},
        {"burn-in mode with burn-in none",
         [](InputFile& f) {
             f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             // selectedSubtitleBurnIn keeps its value from the reset, so the mode and a track
             // alone do not burn anything in.
             f.settings.selectedSubtitleTrackIndex = 4;
         },
         11, "NONE"},
    };
    for (const auto& c : cases) {
        // Without this, a field set by an earlier case, such as swapEyes, would still apply to the
        // current one.
        resetSettings(*s_entry, *fresh);
        c.change(*s_entry);
        const QStringList expected = QString(c.expected).split(' ');
        const QStringList arguments = ScriptSettings(*s_entry).arguments({"in", "out"});
        // Checked first and fatally, because mid() returns a shorter list instead of failing when
        // positions are missing.
        ASSERT_EQ(arguments.size(), 20) << c.name;
        EXPECT_EQ(arguments.mid(c.position, expected.size()), expected) << c.name;
    }
    // The entry outlives this test, and FreshDefaultsOnTheMakeMKVFixture reads it without a reset
    // of its own.
    resetSettings(*s_entry, *fresh);
}

// Embedded tracks are given as ascending zero-based subtitle positions, or as ALL or NONE. An
// unset mode acts like embed, while none and burnIn give NONE even if the embed setting is all.
TEST_F(ScriptArguments, SubtitleEmbedding)
{
    const struct {
        const char* name;
        std::optional<SubtitleModeSetting> mode;
        SubtitleEmbedSetting embed;
        // Holds stream indices. {5, 3} becomes "0,2" in whatever order the set is walked; 9
        // matches no subtitle track, which leaves NONE.
        QSet<qint64> indices;
        const char* expected;
    } cases[] = {
        {"select {5, 3}", SubtitleModeSetting::embed, SubtitleEmbedSetting::select, {5, 3}, "0,2"},
        {"select a missing track",
         SubtitleModeSetting::embed,
         SubtitleEmbedSetting::select,
         {9},
         "NONE"},
        {"select nothing", SubtitleModeSetting::embed, SubtitleEmbedSetting::select, {}, "NONE"},
        {"main: eng main track 4 and forced track 3",
         SubtitleModeSetting::embed,
         SubtitleEmbedSetting::main,
         {},
         "0,1"},
        {"mode not set, all", std::nullopt, SubtitleEmbedSetting::all, {}, "ALL"},
        {"mode not set, select", std::nullopt, SubtitleEmbedSetting::select, {4}, "1"},
        {"mode none", SubtitleModeSetting::none, SubtitleEmbedSetting::all, {}, "NONE"},
        {"mode burn-in", SubtitleModeSetting::burnIn, SubtitleEmbedSetting::all, {}, "NONE"},
    };
    for (const auto& c : cases) {
        resetSettings(*s_entry, *fresh);
        s_entry->settings.selectedSubtitleMode = c.mode;
        s_entry->settings.selectedSubtitleEmbed = c.embed;
        s_entry->settings.selectedSubtitleEmbedIndices = c.indices;
        const ScriptSettings script(*s_entry);
        EXPECT_EQ(script.subtitleEmbed, QString(c.expected)) << c.name;
        // The forced positions do not depend on the mode or the embed choice, so stream 3 is
        // reported in each case.
        EXPECT_EQ(script.forcedSubtitles, QString("0")) << c.name;
    }
    resetSettings(*s_entry, *fresh);
}

namespace {

// Builds a track without probing; fields not set here keep the defaults of TrackInfo. The codec
// matters for the step count, where a PGS track costs more than a text track.
TrackInfo subtitleTrack(qint64 index, const char* codec, const char* language = "eng",
                        bool forced = false)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = "subtitle";
    t.codecName = codec;
    t.language = language;
    t.isForced = forced;
    return t;
}

// Placed before the subtitles, an audio track makes stream index and subtitle position differ, so
// confusing the two would show.
TrackInfo audioTrack(qint64 index, const char* language)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = "audio";
    t.codecName = "ac3";
    t.language = language;
    return t;
}

} // namespace

// The swap affects the argument at position 9 but not the stereoMode field, which keeps the probed
// value. Swapping turns block_rl into block_lr, and block_lr, mono and n/a into block_rl; without
// a swap the mode is sent unchanged.
TEST_F(ScriptArguments, StereoModeSwap)
{
    const struct {
        const char* probed;
        bool swap;
        const char* sent;
    } cases[] = {
        {"block_lr", false, "block_lr"}, {"block_lr", true, "block_rl"},
        {"block_rl", true, "block_lr"},  {"block_rl", false, "block_rl"},
        {"mono", true, "block_rl"},      {"n/a", true, "block_rl"},
        {"n/a", false, "n/a"},
    };
    for (const auto& c : cases) {
        // A JSON probe text whose first video stream carries the mode.
        const QString json
            = QString(R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264",
                                       "tags": {"stereo_mode": "%1"}}]})")
                  .arg(c.probed);
        // Text that is not JSON yields no stereo mode, which the field reports as n/a.
        const QString probeText = QString(c.probed) == "n/a" ? QString("no tags") : json;
        fresh->workingFile = WorkingFile("a.mkv", probeText, std::nullopt, {});
        fresh->settings.swapEyes = c.swap;
        const ScriptSettings script(*fresh);
        EXPECT_EQ(script.stereoMode, QString(c.probed));
        EXPECT_EQ((script.arguments({"in", "out"})[9]), QString(c.sent))
            << c.probed << " swap " << c.swap;
    }
}

TEST_F(ScriptArguments, ForcedSubtitlePositions)
{
    // The audio stream is not counted, so streams 2, 3 and 4 have positions 0, 1 and 2. Of these,
    // 2 and 4 are forced, which gives "0,2".
    fresh->workingFile = WorkingFile("", "", std::nullopt,
                                     {audioTrack(1, "eng"), subtitleTrack(2, "subrip", "eng", true),
                                      subtitleTrack(3, "hdmv_pgs_subtitle"),
                                      subtitleTrack(4, "hdmv_pgs_subtitle", "ger", true)});
    ScriptSettings script(*fresh);
    EXPECT_EQ(script.forcedSubtitles, QString("0,2"));
    fresh->workingFile = WorkingFile("", "", std::nullopt, {subtitleTrack(3, "hdmv_pgs_subtitle")});
    // forcedSubtitles is a plain field, so the object is built again after the working file
    // changes.
    script = ScriptSettings(*fresh);
    EXPECT_EQ(script.forcedSubtitles, QString(""));
    // The fallback "unset" tells a missing variable from an empty one. Starting from an empty
    // environment keeps variables of the test process out of the result.
    EXPECT_EQ(script.environment(QProcessEnvironment()).value("FORCED_SUBTITLES", "unset"),
              QString(""))
        << "set even when empty";
    EXPECT_TRUE(script.environment(QProcessEnvironment()).contains("FORCED_SUBTITLES"));
}

// The MKV rows add up: two steps, one more for embedding subtitles and another if an embedded
// track is PGS, so 2, 3 or 4. A 2D copy adds one step, or two when subtitles are embedded, giving
// 3, 5 or 6. Spatial stays at 3 either way, and MP4 without a copy takes 1 step from a file and 2
// from a disc title.
TEST_F(ScriptArguments, ExpectedStepCount)
{
    AppPaths::setHelperFolder(
        test::makeTempDir(QStringLiteral("no-ffprobe"))); // file entries are not probed
    const QList<TrackInfo> pgs = {audioTrack(1, "eng"), subtitleTrack(3, "hdmv_pgs_subtitle"),
                                  subtitleTrack(4, "hdmv_pgs_subtitle", "ger")};
    const QList<TrackInfo> text = {audioTrack(1, "eng"), subtitleTrack(3, "subrip")};
    const QList<TrackInfo> none = {audioTrack(1, "eng")};
    const QList<TrackInfo> onlyPgs = {subtitleTrack(3, "hdmv_pgs_subtitle")};
    // Returns a function for the subtitles column of the table. It captures by value because both
    // parameters are gone once the outer lambda returns.
    const auto embed = [](SubtitleEmbedSetting setting, QSet<qint64> indices = {}) {
        return [=](InputFile& f) {
            f.settings.selectedSubtitleMode = SubtitleModeSetting::embed;
            f.settings.selectedSubtitleEmbed = setting;
            f.settings.selectedSubtitleEmbedIndices = indices;
        };
    };
    const auto burnIn = [](qint64 index) {
        return [=](InputFile& f) {
            f.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
            f.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
            f.settings.selectedSubtitleTrackIndex = index;
        };
    };
    // Leaves the mode unset, which for an MKV counts as embedding all tracks; noSubtitles instead
    // sets the mode to none and avoids those steps.
    const auto nothing = [](InputFile&) {};
    const auto noSubtitles = [](InputFile& f) {
        f.settings.selectedSubtitleMode = SubtitleModeSetting::none;
    };

    const struct {
        const char* name;
        bool disc;
        VideoOutputSetting layout;
        VideoContainerSetting container;
        QList<TrackInfo> tracks;
        std::function<void(InputFile&)> subtitles;
        int steps;
        int stepsWith2D;
    } cases[] = {
        {"spatial", false, VideoOutputSetting::spatial, VideoContainerSetting::mkv, pgs, nothing, 3,
         3},
        {"spatial disc", true, VideoOutputSetting::spatial, VideoContainerSetting::mp4, pgs,
         nothing, 3, 3},
        {"mp4 file", false, VideoOutputSetting::sideBySide, VideoContainerSetting::mp4, pgs,
         nothing, 1, 1},
        {"mp4 disc title", true, VideoOutputSetting::sideBySide, VideoContainerSetting::mp4, pgs,
         nothing, 2, 3},
        {"mkv without subtitles", false, VideoOutputSetting::sideBySide, VideoContainerSetting::mkv,
         none, nothing, 2, 3},
        {"mkv, subtitles off", false, VideoOutputSetting::halfTopAndBottom,
         VideoContainerSetting::mkv, pgs, noSubtitles, 2, 3},
        {"mkv embedding PGS (mode unset, all)", false, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, pgs, nothing, 4, 6},
        {"mkv embedding a selected PGS track", true, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, pgs, embed(SubtitleEmbedSetting::select, {4}), 4, 6},
        {"mkv embedding only a text track", false, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, text, embed(SubtitleEmbedSetting::all), 3, 5},
        {"mkv main tracks", false, VideoOutputSetting::sideBySide, VideoContainerSetting::mkv, pgs,
         embed(SubtitleEmbedSetting::main), 4, 6},
        {"mkv selecting a missing track", false, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, pgs, embed(SubtitleEmbedSetting::select, {9}), 2, 3},
        {"mkv whose only subtitle is burnt in", false, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, onlyPgs, burnIn(3), 2, 3},
        {"mkv burning in one of two", false, VideoOutputSetting::sideBySide,
         VideoContainerSetting::mkv, pgs, burnIn(4), 2, 3},
    };
    for (const auto& c : cases) {
        for (const bool copy2D : {false, true}) {
            // Each pass makes a new entry, so tracks, subtitle choices and the 2D flag do not
            // carry over.
            std::shared_ptr<InputFile> entry;
            if (c.disc) {
                entry = InputFile::fromDisc(DiscTitleInfo{}, test::makeTempDir(), *s_settings);
                entry->workingFile = WorkingFile("", "", entry->disc, c.tracks);
            } else {
                entry = InputFile::fromFileURL(QUrl::fromLocalFile("/movies/a.mkv"), *s_settings);
                entry->workingFile = WorkingFile("/movies/a.mkv", "", std::nullopt, c.tracks);
            }
            entry->settings.selectedOutputFormat = c.layout;
            entry->settings.selectedContainer = c.container;
            entry->settings.make2DCopy = copy2D;
            c.subtitles(*entry);
            EXPECT_EQ(entry->expectedStepCount(true), copy2D ? c.stepsWith2D : c.steps)
                << c.name << (copy2D ? " with 2D copy" : "");
        }
    }

    // Without counting PGS, embedding PGS costs no extra step.
    const auto entry = InputFile::fromFileURL(QUrl::fromLocalFile("/movies/a.mkv"), *s_settings);
    entry->workingFile = WorkingFile("/movies/a.mkv", "", std::nullopt, pgs);
    entry->settings.selectedContainer = VideoContainerSetting::mkv;
    // The table expects 4 for the same setup counted with true: the PGS step drops out here, while
    // the step for embedding remains.
    EXPECT_EQ(entry->expectedStepCount(false), 3);
}

// Positions 0 to 13 hold the paths and settings, and the tail mostly holds values of a single run.
// Supplying those values must leave the first part unchanged, and omitted ones must become empty
// strings so that the total stays at 20.
TEST(ScriptArgumentList, HasTwentyPositions)
{
    DiscTitleInfo title;
    title.discName = QStringLiteral("Movie");
    const auto entry = InputFile::fromDisc(title, QStringLiteral("/out"));
    const ScriptSettings settings(*entry);

    const QStringList plain = settings.arguments({"/in.mkv", "/out/x.mp4", {}, {}, std::nullopt});
    ASSERT_EQ(plain.size(), 20);
    EXPECT_EQ(plain.mid(0, 2), (QStringList{"/in.mkv", "/out/x.mp4"}));
    EXPECT_EQ(plain.mid(14), (QStringList{"", "", "", "YES", "", settings.subtitleEmbed}));

    const QStringList growing = settings.arguments(
        {"/in.mkv", "/out/x.mp4", "4242", "5400", QStringLiteral("/out/x 2D.mp4")});
    EXPECT_EQ(growing.mid(0, 14), plain.mid(0, 14));
    namespace at = protocol::argument;
    // The named positions must agree with the list itself: 15, 16 and 18 for these three, as the
    // comparison of the whole tail below confirms.
    EXPECT_EQ(growing[at::extractionProcessId], "4242");
    EXPECT_EQ(growing[at::titleSeconds], "5400");
    EXPECT_EQ(growing[at::copyPath], "/out/x 2D.mp4");
    EXPECT_EQ(growing[at::embeddedSubtitles], settings.subtitleEmbed);
    EXPECT_EQ(plain[at::layout], rawValue(settings.format));
    EXPECT_EQ(growing.mid(14),
              (QStringList{"", "4242", "5400", "YES", "/out/x 2D.mp4", settings.subtitleEmbed}));
}
