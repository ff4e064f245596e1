// The application's side of the contract against the program's: the argument
// list and the variable that ScriptSettings writes, read back by the
// program's parseSettings. Both sides only name positions through
// ScriptArguments.h, so this catches a value written in a form the program
// does not read, or read into another field.

#include "ConversionSettings.h"
#include "ScriptArguments.h"
#include "ScriptSettings.h"
#include "Settings.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace veltrine;
using Kind = ostrivane::TrackChoice::Kind;

namespace {

// Sets only the fields the rows depend on; the others keep their defaults.
TrackInfo track(qint64 index, const char* type, const char* codec, const char* language,
                bool forced = false)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = type;
    t.codecName = codec;
    t.language = language;
    t.isForced = forced;
    return t;
}

// What a row expects of a TrackChoice. Only Kind::List comes with numbers; the other kinds are
// expected to leave the list empty.
struct Choice {
    Kind kind;
    std::vector<int> numbers;
};

// Compares the kind and the numbers in order. `what` tells the audio choice from the subtitle
// choice in a failure message.
void expectChoice(const ostrivane::TrackChoice& read, const Choice& meant, const char* what)
{
    EXPECT_EQ(read.kind, meant.kind) << what;
    EXPECT_EQ(read.numbers, meant.numbers) << what;
}

} // namespace

// Sends each row through the whole chain: application settings, argument texts and variable,
// parseSettings, comparison. Expectations come from two places: the row itself where the program
// uses another form, such as positions for stream indexes, and the ScriptSettings object where the
// value should arrive unchanged.
TEST(ArgumentContract, EveryLayoutReadsBackAsTheApplicationMeantIt)
{
    // Audio streams 1 and 2; subtitle streams 3, 4 (forced) and 5 at positions 0, 1, 2.
    const QList<TrackInfo> tracks{
        track(0, "video", "h264", ""),
        track(1, "audio", "ac3", "eng"),
        track(2, "audio", "ac3", "ger"),
        track(3, "subtitle", "hdmv_pgs_subtitle", "eng"),
        track(4, "subtitle", "hdmv_pgs_subtitle", "eng", true),
        track(5, "subtitle", "subrip", "ger"),
    };
    using S = ConversionSettings;
    // Seven rows with one layout each. The other options are spread over them, so that growing
    // input, 2D copy, swapped eyes and the subtitle modes each occur both on and off.
    const struct {
        VideoOutputSetting layout;
        ostrivane::Layout read;
        ostrivane::Container container;
        QString output;
        std::function<void(S&)> change; // the rest of the row's settings
        Choice audio;
        std::optional<int> burnIn;
        Choice embed;
        bool baseViewIsRight;
        bool growing;
        QString copy; // the 2D copy, or empty
    } rows[] = {
        {VideoOutputSetting::spatial,
         ostrivane::Layout::Spatial,
         ostrivane::Container::Mov,
         "/out/Movie - 3D.MV-HEVC.mov",
         [](S& s) {
             s.selectedEncoder = VideoEncoderSetting::libx265TenBit; // sent as libx265
             s.selectedQuality = VideoQualitySetting::good;
         },
         {Kind::All, {}},
         std::nullopt,
         {Kind::All, {}},
         false,
         false,
         ""},
        {VideoOutputSetting::sideBySide,
         ostrivane::Layout::SideBySide,
         ostrivane::Container::Mkv,
         "/out/$(a b); -x.mkv",
         [](S& s) {
             s.selectedEncoder = VideoEncoderSetting::libx265TenBit;
             s.selectedQuality = VideoQualitySetting::custom;
             s.customCRF = 24;
             s.selectedCompression = AudioNormalizationSettings::presetNone;
             s.selectedChannel = AudioChannelsSetting::select;
             // Chosen as 2, 1 but expected as {1, 2}: the order of selection must not survive the
             // trip.
             s.selectedAudioTrackIndices = {2, 1};
             // Swapped eyes should arrive as baseViewIsRight; the rows that leave this setting
             // alone expect false.
             s.swapEyes = true;
             s.selectedSubtitleMode = SubtitleModeSetting::embed;
             s.selectedSubtitleEmbed = SubtitleEmbedSetting::select;
             // Stream indexes here, positions among the subtitle tracks on the other side: 5 is
             // position 2 and 3 is position 0, expected in ascending order as {0, 2}.
             s.selectedSubtitleEmbedIndices = {5, 3};
             s.enhanceMids = true;
             // Passing audio through is enough to make normalizeAudio() false below; this row also
             // selects no compression.
             s.passthroughAudio = true;
         },
         {Kind::List, {1, 2}},
         std::nullopt,
         {Kind::List, {0, 2}},
         true,
         true,
         "/out/$(a b); -x 2D.mkv"},
        {VideoOutputSetting::halfSideBySide,
         ostrivane::Layout::HalfSideBySide,
         ostrivane::Container::Mp4,
         "/out/Movie - 3D.HSBS.mp4",
         [](S& s) {
             s.selectedEncoder = VideoEncoderSetting::libx264;
             s.selectedQuality = VideoQualitySetting::low;
             s.selectedCompression = AudioNormalizationSettings::presetLight;
             s.selectedChannel = AudioChannelsSetting::main;
             s.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             s.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
             // Stream 4 is the second subtitle track, so burnIn is expected to be 1. Burning in
             // also means that nothing is embedded.
             s.selectedSubtitleTrackIndex = 4;
         },
         {Kind::Main, {}},
         1,
         {Kind::None, {}},
         false,
         false,
         ""},
        {VideoOutputSetting::fullTopAndBottom,
         ostrivane::Layout::FullTopAndBottom,
         ostrivane::Container::Mkv,
         "/out/Movie - 3D.FTAB.mkv",
         [](S& s) {
             s.selectedQuality = VideoQualitySetting::maximum;
             s.selectedCompression = AudioNormalizationSettings::presetStrong;
             // Tests a file without sound: the choice has to arrive as Kind::None, not as an empty
             // list.
             s.selectedChannel = AudioChannelsSetting::none;
             s.selectedSubtitleMode = SubtitleModeSetting::none;
         },
         {Kind::None, {}},
         std::nullopt,
         {Kind::None, {}},
         false,
         true,
         ""},
        {VideoOutputSetting::halfTopAndBottom,
         ostrivane::Layout::HalfTopAndBottom,
         ostrivane::Container::Mp4,
         "/out/Movie - 3D.HTAB.mp4",
         [](S& s) {
             s.selectedQuality = VideoQualitySetting::veryHigh;
             s.selectedSubtitleMode = SubtitleModeSetting::embed;
             s.selectedSubtitleEmbed = SubtitleEmbedSetting::select;
             // A list of one entry: stream 4 is at position 1.
             s.selectedSubtitleEmbedIndices = {4};
             s.swapEyes = true;
         },
         {Kind::All, {}},
         std::nullopt,
         {Kind::List, {1}},
         true,
         false,
         "/out/Movie - 3D.HTAB 2D.mp4"},
        {VideoOutputSetting::tvHalfSideBySide,
         ostrivane::Layout::TvHalfSideBySide,
         ostrivane::Container::Mp4,
         "/out/Movie - 3D.HSBS.mp4",
         [](S& s) { s.selectedEncoder = VideoEncoderSetting::libx265; }, // sent as libx264
         {Kind::All, {}},
         std::nullopt,
         {Kind::All, {}},
         false,
         true,
         "/out/Movie - 3D.HSBS 2D.mp4"},
        {VideoOutputSetting::tvHalfTopAndBottom,
         ostrivane::Layout::TvHalfTopAndBottom,
         ostrivane::Container::Mkv,
         "/out/Movie - 3D.HTAB.mkv",
         [](S& s) {
             s.selectedQuality = VideoQualitySetting::custom;
             // 51 is the top of the CRF scale of x264 and x265, so this row tests the edge of the
             // range.
             s.customCRF = 51;
             s.selectedSubtitleMode = SubtitleModeSetting::burnIn;
             s.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
             // Stream 3 is at position 0. This row shows that a burn-in of track 0 is kept apart
             // from no burn-in, which is an empty optional.
             s.selectedSubtitleTrackIndex = 3;
         },
         {Kind::All, {}},
         0,
         {Kind::None, {}},
         false,
         false,
         ""},
    };

    for (const auto& row : rows) {
        const std::string name(rawValue(row.layout).toStdString());
        // Adds the layout's name to each failure in this pass, since all rows share the same
        // checks.
        SCOPED_TRACE(name);
        // Made anew for each row, so that no setting carries over from the one before.
        ConversionSettings conversion;
        conversion.selectedOutputFormat = row.layout;
        row.change(conversion);
        // Built only after the row's changes. It needs the tracks to turn the chosen stream
        // indexes into positions.
        const ScriptSettings script(conversion,
                                    WorkingFile("/in/Movie.mkv", "", std::nullopt, tracks));
        ScriptRun run{"/in/Movie.mkv", row.output, {}, {}, std::nullopt};
        // A growing input is marked by the writer's process id and the title's length, both sent
        // as text and expected back as the numbers 4242 and 5400.
        if (row.growing) {
            run.extractionProcessId = "4242";
            run.titleSeconds = "5400";
        }
        if (!row.copy.isEmpty())
            run.copyPath = row.copy;

        std::vector<std::string> args;
        for (const QString& text : script.arguments(run))
            args.push_back(text.toStdString());
        // Starts from an empty environment, so the value can only come from ScriptSettings and not
        // from the machine running the test.
        const QString forced = script.environment(QProcessEnvironment())
                                   .value(protocol::argument::forcedSubtitlesVariable);
        // The paths in the rows are absolute, so this working directory must not show up in any of
        // them.
        const ostrivane::SettingsResult parsed = ostrivane::parseSettings(
            args, forced.toStdString(), "/elsewhere");
        // Has to be an ASSERT, as the next line dereferences the optional. A failure leaves the
        // whole test, so later rows do not run.
        ASSERT_TRUE(parsed.settings) << parsed.error;
        const ostrivane::Settings& s = *parsed.settings;

        EXPECT_EQ(s.input, "/in/Movie.mkv");
        EXPECT_EQ(s.output, row.output.toStdString());
        EXPECT_EQ(s.container, row.container);
        EXPECT_EQ(s.layout, row.read);
        // Compared with the script's encoder and not the row's, because the application may send
        // another one than was selected, such as libx265 for libx265TenBit.
        EXPECT_EQ(s.encoder, rawValue(script.encoder).toStdString());
        EXPECT_EQ(s.crf, script.crf);
        EXPECT_EQ(s.preset, script.preset.toStdString());
        EXPECT_EQ(s.loudness, script.compression.integratedLoudness);
        EXPECT_EQ(s.loudnessRange, script.compression.loudnessRange);
        EXPECT_EQ(s.truePeak, script.compression.truePeak);
        // Normalizing needs both: audio that is not passed through and a compression preset other
        // than none.
        EXPECT_EQ(s.normalizeAudio(),
                  !conversion.passthroughAudio && !conversion.selectedCompression.isNone());
        expectChoice(s.audio, row.audio, "audio");
        EXPECT_EQ(s.baseViewIsRight, row.baseViewIsRight);
        EXPECT_EQ(s.burnIn, row.burnIn);
        EXPECT_EQ(s.boostDarkScenes, conversion.enhanceMids);
        EXPECT_EQ(s.copyAudio, conversion.passthroughAudio);
        // Without a growing input the field must be empty, not 0.
        EXPECT_EQ(s.writerPid, row.growing ? std::optional<std::int64_t>(4242) : std::nullopt);
        EXPECT_EQ(s.titleSeconds, row.growing ? std::optional<std::int64_t>(5400) : std::nullopt);
        // No row sets anything for this, so it checks what the application sends by default.
        EXPECT_TRUE(s.subtitlesInDepth);
        EXPECT_EQ(s.copy2d, row.copy.toStdString());
        expectChoice(s.embed, row.embed, "embedded subtitles");
        // Stream 4 is the one forced track, at subtitle position 1. It travels in the environment
        // variable, not in the argument list, and is expected in each row whatever the subtitle
        // mode.
        EXPECT_EQ(s.forced, std::set<int>{1});
    }
}
