// The step plan: steps, processes and command lines for the settings and the
// probed input, checked without running anything.

#include "Plan.h"
#include "Media.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

using namespace ostrivane;

namespace {

// Parses the probe fixture that the plan tests share. Their literals rely on its stream order: 0
// is the video, 1 and 2 are audio, 3 and 4 are PGS subtitles and 5 is a text subtitle. A parse
// error is recorded as a failure and an empty MediaInfo is returned.
MediaInfo movie()
{
    std::ifstream in(OSTRIVANE_TEST_DATA "/movie.json");
    std::stringstream text;
    text << in.rdbuf();
    auto r = parseProbeJson(text.str());
    EXPECT_TRUE(r.media) << r.error;
    return r.media.value_or(MediaInfo{});
}

// The values follow the member order of Tools. The tests look for these paths in the command
// lines, and since nothing is run, no such programs need to exist.
Tools tools()
{
    return {"/t/ffmpeg",  "/t/ffprobe", "/t/decoder", "/t/lumivex",
            "/t/tessaly", "/t/nuvanta", "/t/pellory"};
}

// The positional command line with a working default at each of its 20 places, so a test states
// only what it changes. Places used often are 1 output, 2 encoder, 8 audio, 9 eye order, 10
// layout, 11 burn-in, 12 boost, 15 writer's process id, 16 duration, 17 subtitle depth, 18 2D copy
// and 19 embedded subtitles.
struct Args {
    std::vector<std::string> a = {"/in/Movie.mkv",
                                  "/out/Movie.mp4",
                                  "libx265",
                                  "20",
                                  "slow",
                                  "-999",
                                  "0",
                                  "0.0",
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
    // Changes one place and returns the object for chaining. The position is not checked and must
    // be 0 to 19. On a temporary Args the reference ends with the full expression, so a result to
    // keep has to be copied into an Args.
    Args& set(int position, std::string value)
    {
        a[static_cast<size_t>(position)] = std::move(value);
        return *this;
    }
    // Parses the arguments as the settings parser would get them. On an error the test is marked
    // failed and default settings are returned, so the caller carries on.
    Settings settings(const std::string& forced = "") const
    {
        auto r = parseSettings(a, forced, "/");
        EXPECT_TRUE(r.settings) << r.error;
        return r.settings.value_or(Settings{});
    }
};

// Plans the fixture movie and expects success; a refusal fails the test with its message and
// yields an empty plan.
Plan plan(const Args& args, const Tools& t = tools(), const std::string& forced = "")
{
    auto r = makePlan(args.settings(forced), movie(), t);
    EXPECT_TRUE(r.plan) << r.error;
    return r.plan.value_or(Plan{});
}

// The counterpart for refusals: fails the test if a plan was made, and returns the error text for
// the caller to search.
std::string planError(const Args& args, const Tools& t = tools())
{
    auto r = makePlan(args.settings(), movie(), t);
    EXPECT_FALSE(r.plan);
    return r.error;
}

// Looks for the role in all passes of one step and returns the first match, or null. Steps count
// from 1, and a step the plan lacks makes at() throw. The pointer refers into the plan.
const Process* find(const Plan& p, int step, const std::string& role)
{
    for (const Pass& pass : p.steps.at(static_cast<size_t>(step - 1)).passes)
        for (const Process& proc : pass.processes)
            if (proc.role == role)
                return &proc;
    return nullptr;
}

// Like find, but a missing role throws, which ends the test with a message instead of
// dereferencing null. The reference lives only as long as the plan, so callers keep the plan in a
// variable or finish within one expression.
const Process& get(const Plan& p, int step, const std::string& role)
{
    const Process* proc = find(p, step, role);
    if (!proc)
        throw std::runtime_error("no process " + role + " in step " + std::to_string(step));
    return *proc;
}

// The value that follows `option` in a command line ("" when absent).
std::string after(const Process& p, const std::string& option, int occurrence = 0)
{
    // `occurrence` counts from 0 and goes down only on a match, since && skips the decrement
    // otherwise. An option in last place has no value and is not looked at.
    for (size_t i = 0; i + 1 < p.argv.size(); ++i)
        if (p.argv[i] == option && occurrence-- == 0)
            return p.argv[i + 1];
    return {};
}

// True only when the whole arguments stand next to each other in this order. Options that are
// present but apart, or an argument that merely contains the text, do not match.
bool contains(const Process& p, std::initializer_list<std::string> run)
{
    const std::vector<std::string> seq(run);
    return std::search(p.argv.begin(), p.argv.end(), seq.begin(), seq.end()) != p.argv.end();
}

std::vector<std::string> stepNames(const Plan& p)
{
    std::vector<std::string> names;
    for (const auto& s : p.steps)
        names.push_back(s.name);
    return names;
}

} // namespace

TEST(OstrivaneMedia, ReadsTheProbedTracks)
{
    const MediaInfo m = movie();
    ASSERT_NE(m.video(), nullptr);
    EXPECT_EQ(m.video()->codec, "h264");
    EXPECT_EQ(m.video()->width, 320);
    EXPECT_EQ(m.video()->frameRate, "24000/1001");
    ASSERT_EQ(m.audio().size(), 2u);
    EXPECT_EQ(m.audio()[0]->channels, 6);
    EXPECT_EQ(m.audio()[1]->language, "ger");
    ASSERT_EQ(m.subtitles().size(), 3u);
    EXPECT_TRUE(m.subtitles()[0]->forced);
    EXPECT_EQ(m.subtitles()[2]->codec, "subrip");
    EXPECT_NEAR(m.duration, 3.03, 0.01);
    EXPECT_EQ(m.chapters, 2);
    // JSON cut off in the middle gives no media, and a rate of 0/0 gives no value instead of a
    // division by zero.
    EXPECT_FALSE(parseProbeJson("{\"streams\": [").media);
    EXPECT_FALSE(frameRateValue("0/0"));
    EXPECT_DOUBLE_EQ(*frameRateValue("24000/1001"), 24000.0 / 1001.0);
}

// How many frames the title holds: the frame-count tag exactly, else the
// video's (or the file's) duration times the rate, with room for rounding.
TEST(OstrivaneMedia, ExpectedFramesComeFromTheTagElseTheDuration)
{
    // The fixture's tag is consistent with its duration: about 3.03 s at 23.976 frames a second is
    // a little over 72 frames.
    const auto tagged = expectedFrames(movie());
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->frames, 72);
    EXPECT_EQ(tagged->tolerance, 1);
    EXPECT_TRUE(tagged->exact);
    EXPECT_TRUE(tagged->accepts(71) && tagged->accepts(73));
    EXPECT_FALSE(tagged->accepts(70) || tagged->accepts(74));

    // Builds a probe result with a single video stream, so that only the given tags and the file
    // duration can influence the answer.
    const auto probed = [](const std::string& videoTags, const std::string& formatDuration) {
        const auto r = parseProbeJson(
            R"({"streams": [{"index": 0, "codec_type": "video", "r_frame_rate": "24000/1001",
            "tags": {)"
            + videoTags + R"(}}], "format": {"duration": ")" + formatDuration + R"("}})");
        EXPECT_TRUE(r.media) << r.error;
        return r.media ? expectedFrames(*r.media) : std::nullopt;
    };
    // 480 frames last 20.02 s; the track's end is a little later.
    const auto fromTrack = probed(R"("DURATION": "00:00:20.041000000")", "20.500");
    // 20.041 s * 24000 / 1001 is 480.5, which is cut to 480. A thousandth of that is below one
    // frame, so the tolerance stays at 2.
    ASSERT_TRUE(fromTrack);
    EXPECT_EQ(fromTrack->frames, 480);
    EXPECT_EQ(fromTrack->tolerance, 2);
    EXPECT_FALSE(fromTrack->exact);
    EXPECT_TRUE(fromTrack->accepts(478));
    EXPECT_FALSE(fromTrack->accepts(474)); // the input cut at 99 %
    // Without a track duration the file's; a two-hour title may miss by 0.1 %.
    const auto fromFile = probed(R"("language": "eng")", "7200.0");
    ASSERT_TRUE(fromFile);
    // 7200 s give 172627.4 frames, cut to 172627, and 0.1 % of that, cut to a whole number, is
    // 172.
    EXPECT_EQ(fromFile->frames, 172627);
    EXPECT_EQ(fromFile->tolerance, 172);
    // With an unreadable track duration and a file duration of 0 there is nothing to count from,
    // so no expectation is made.
    EXPECT_FALSE(probed(R"("DURATION": "not a time")", "0"));

    // A tag the duration contradicts gives way to it; the tag's count is accepted too.
    struct Tagged {
        const char* tags;
        const char* formatDuration;
        long long frames;
        bool exact;
    };
    // In the second row the tag says 480 but 5.025 s hold only 120 frames, so the duration wins.
    // 4294967297 is 2^32 + 1 and would turn into 1 if it were narrowed to 32 bits. In the last row
    // a duration of 0 cannot contradict the tag, which therefore stands.
    for (const Tagged& c : {
             Tagged{R"("NUMBER_OF_FRAMES-eng": "480", "DURATION": "00:00:20.041000000")", "20.1",
                    480, true},
             Tagged{R"("NUMBER_OF_FRAMES-eng": "480", "DURATION": "00:00:05.025000000")", "5.1",
                    120, false},
             Tagged{R"("NUMBER_OF_FRAMES": "1")", "20.041", 480, false},
             Tagged{R"("NUMBER_OF_FRAMES": "4294967297")", "20.041", 480, false},
             Tagged{R"("NUMBER_OF_FRAMES": "480")", "0", 480, true},
         }) {
        SCOPED_TRACE(c.tags);
        const auto e = probed(c.tags, c.formatDuration);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->frames, c.frames);
        EXPECT_EQ(e->exact, c.exact);
        // A note accompanies exactly those counts that did not come from the tag.
        EXPECT_EQ(e->note.empty(), c.exact);
        EXPECT_TRUE(e->accepts(c.frames));
        if (e->contradictedTag) {
            EXPECT_TRUE(e->accepts(*e->contradictedTag));
        }
        // 300 lies between 120 and 480: accepting the two figures must not mean accepting
        // everything between them.
        EXPECT_FALSE(e->accepts(300));
    }
}

// Over a range of settings: the steps match the announced count, and every
// full-size intermediate uses a name the application deletes after a failure.
TEST(OstrivanePlan, StepsAndIntermediatesFitTheContract)
{
    // Six layouts, two extensions, growing or not, with or without a 2D copy and three subtitle
    // choices make 144 combinations.
    const std::vector<std::string> layouts = {"spatial",          "sideBySide",
                                              "halfSideBySide",   "fullTopAndBottom",
                                              "halfTopAndBottom", "tvHalfSideBySide"};
    for (const auto& layout : layouts)
        for (const char* ext : {".mp4", ".mkv"})
            for (bool growing : {false, true})
                for (bool copy2d : {false, true})
                    for (const char* embed : {"NONE", "2", "ALL"}) {
                        // Spatial output is always .mov here, so the extension loop merely repeats
                        // those cases.
                        const std::string e = layout == "spatial" ? ".mov" : ext;
                        Args a;
                        a.set(1, "/out/Movie" + e)
                            .set(10, layout)
                            .set(19, embed)
                            .set(12, growing ? "LIGHT" : "NONE");
                        // A process id at 15 and a duration at 16 mark the title as still being
                        // written; the same cases also switch the boost on.
                        if (growing)
                            a.set(15, "77").set(16, "3");
                        if (copy2d)
                            a.set(18, "/out/Movie - 2D" + e);
                        const Settings s = a.settings();
                        const Plan p = plan(a);
                        std::vector<std::string> codecs;
                        // The stream pointers refer into this MediaInfo, so it needs a name to
                        // outlive the loop.
                        const MediaInfo m = movie();
                        for (const Stream* st : m.subtitles())
                            codecs.push_back(st->codec);
                        // The count is announced from the settings and subtitle codecs alone,
                        // without a plan, so any change to how makePlan divides the work must be
                        // matched in expectedStepCount.
                        EXPECT_EQ(static_cast<int>(p.steps.size()), expectedStepCount(s, codecs))
                            << layout << e << " growing " << growing << " 2d " << copy2d
                            << " embed " << embed;
                        // Numbers run from 1 without gaps, which is what lets find() use step - 1
                        // as an index.
                        for (size_t i = 0; i < p.steps.size(); ++i)
                            EXPECT_EQ(p.steps[i].number, static_cast<int>(i) + 1);
                        std::vector<std::string> allowed;
                        for (const std::string& base : {s.output, s.copy2d}) {
                            // Without a 2D copy its name is empty, and the bare suffixes would
                            // wrongly count as allowed file names.
                            if (base.empty())
                                continue;
                            for (const char* suffix : {".video_only.mkv", ".video_only.mov",
                                                       ".av.mkv", ".subs", ".temp.mov"})
                                allowed.push_back(base + suffix);
                        }
                        for (const auto& file : p.intermediates)
                            EXPECT_NE(std::find(allowed.begin(), allowed.end(), file), allowed.end())
                                << file;
                        EXPECT_EQ(p.outputs.front(), s.output);
                        // No program writes a product under its final name.
                        ASSERT_EQ(p.partials.size(), p.outputs.size());
                        for (size_t i = 0; i < p.outputs.size(); ++i)
                            EXPECT_EQ(p.partials[i], p.outputs[i] + ".partial");
                        for (const Step& step : p.steps)
                            for (const Pass& pass : step.passes) {
                                // Whole arguments are compared, so "file:" with the final name is
                                // caught while the same name with ".partial" passes.
                                for (const Process& proc : pass.processes)
                                    for (const auto& out : p.outputs)
                                        EXPECT_FALSE(contains(proc, {"file:" + out})) << out;
                                // Merging and renaming are done without a process, so their
                                // targets have to be checked separately. Both produce the main
                                // output, the first in the list.
                                if (pass.merge) {
                                    EXPECT_EQ(pass.merge->output, p.partials.front());
                                }
                                if (pass.rename) {
                                    EXPECT_EQ(pass.rename->to, p.partials.front());
                                }
                            }
                    }
}

// A name that leaves no room for ".partial" is cut short, at a character's
// start, so that the whole stays within 255 bytes and begins like the output.
TEST(OstrivanePlan, PartialNamesFitTheFileSystem)
{
    EXPECT_EQ(partialName("/out/Movie.mp4"), "/out/Movie.mp4.partial");
    EXPECT_EQ(partialName("/out/Movie.mp4", ".cut"), "/out/Movie.mp4.cut.partial");
    // 252 bytes plus the 8 of ".partial" would be 260. Keeping 247 bytes would end after the first
    // byte of the second é, so the cut has to move back to 246. With ".cut" only 243 bytes remain,
    // which falls among the n's.
    const std::string name = std::string(244, 'n') + "\u00e9\u00e9.mp4"; // 252 bytes
    for (const char* kind : {"", ".cut"}) {
        const std::string partial = partialName("/out/" + name, kind);
        const std::string file = partial.substr(5);
        EXPECT_LE(file.size(), 255u) << kind;
        // 8 is the length of ".partial"; the suffix must survive whole, since only the name before
        // it may shrink.
        EXPECT_EQ(file.substr(file.size() - std::string(kind).size() - 8),
                  std::string(kind) + ".partial");
        // rfind with position 0 is a prefix test: what is kept must be the beginning of the
        // output's name.
        EXPECT_EQ(name.rfind(file.substr(0, file.size() - std::string(kind).size() - 8), 0), 0u);
        // 0xC3 is the first of the two bytes of é, so finding it right before the suffix means its
        // second byte was lost.
        EXPECT_NE(static_cast<unsigned char>(file[file.size() - std::string(kind).size() - 9]), 0xC3)
            << "a character cut in two";
    }
    // The two names must stay different even when shortened, because the cut reads the one file
    // and writes the other.
    EXPECT_NE(partialName("/out/" + name), partialName("/out/" + name, ".cut"));
}

TEST(OstrivanePlan, Mp4FromAFileIsOneEncodeWithAudioSubtitlesAndTheTwoDCopy)
{
    const Plan p = plan(
        Args().set(18, "/out/Movie - 2D.mp4").set(19, "ALL").set(5, "-16").set(6, "11").set(7, "-1.5"),
        tools(), "0");
    // MP4 from a complete file needs a single step: the encoder process also does the audio, the
    // subtitles and the 2D copy.
    ASSERT_EQ(stepNames(p), (std::vector<std::string>{"convert"}));
    const Process& enc = get(p, 1, "encoder");
    EXPECT_TRUE(enc.interruptOnStop);
    EXPECT_TRUE(contains(enc, {"-progress", "pipe:5"}));
    EXPECT_TRUE(contains(enc, {"-framerate", "24000/1001", "-i", "pipe:3"}));
    // This order fixes the input numbers used below: 0 is the first view, 1 the second view and 2
    // the movie, which is why its tracks appear as 2:1 or 2:5.
    EXPECT_TRUE(contains(enc, {"-i", "pipe:4", "-i", "file:/in/Movie.mkv"}));
    const std::string graph = after(enc, "-filter_complex");
    // A filter output can be consumed only once, so the first view is split when both the 3D frame
    // and the 2D copy need it.
    EXPECT_NE(graph.find("[0:v]split=2[first][first2d]"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[l][r]hstack=inputs=2,setsar=1[v3d]"), std::string::npos) << graph;
    // Each track is normalised once and shared by both files.
    EXPECT_NE(graph.find("[2:1]loudnorm=I=-16:LRA=11:TP=-1.5,aresample=48000,aformat=channel_"
                         "layouts=5.1,asplit=2[a0p][a0q]"),
              std::string::npos)
        << graph;
    EXPECT_TRUE(contains(enc, {"-map", "[v3d]", "-fps_mode", "passthrough", "-c:v", "libx265",
                               "-preset", "slow", "-crf", "20", "-pix_fmt", "yuv420p"}));
    EXPECT_TRUE(contains(enc, {"-map", "[a1p]", "-c:a:1", "aac", "-b:a:1", "192k"}));
    // Only the text track fits MP4; the two PGS tracks are skipped with a note.
    EXPECT_TRUE(contains(enc, {"-map", "2:5", "-c:s:0", "mov_text", "-disposition:s:0", "0"}));
    // 2:3 is a PGS track, and mapping it would contradict the note that says it was skipped.
    EXPECT_FALSE(contains(enc, {"-map", "2:3"}));
    EXPECT_EQ(std::count_if(p.notes.begin(), p.notes.end(),
                            [](const std::string& n) {
                                return n.find("cannot be stored in MP4") != std::string::npos;
                            }),
              2);
    EXPECT_TRUE(contains(enc, {"-map_chapters", "2", "-map_metadata", "2", "-f", "mp4",
                               "file:/out/Movie.mp4.partial"}));
    EXPECT_TRUE(contains(enc, {"-map", "[v2d]"}));
    EXPECT_EQ(enc.argv.back(), "file:/out/Movie - 2D.mp4.partial");
    EXPECT_TRUE(p.intermediates.empty());
    // After a keep-partial stop each kept file's audio is cut at its video's end.
    const auto& cuts = p.steps[0].audioCuts;
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[1].file, "/out/Movie - 2D.mp4.partial");
    EXPECT_EQ(cuts[1].cut, "/out/Movie - 2D.mp4.cut.partial");
    const Process& cut = cuts[0].pass.processes.front();
    // limitAt is the index where a time limit is inserted. Here it lies after the input, just
    // before "-f", so "-t" acts as an output option and shortens what is written.
    EXPECT_EQ(cut.argv[static_cast<size_t>(cut.limitAt)], "-f");
    EXPECT_TRUE(contains(
        cut, {"-i", "file:/out/Movie.mp4.partial", "-map", "0", "-c", "copy", "-tag:v", "hvc1"}));
    EXPECT_EQ(cut.argv.back(), "file:/out/Movie.mp4.cut.partial");

    const Process& demuxer = get(p, 1, "demuxer");
    EXPECT_EQ(demuxer.kind, Process::Kind::Feeder);
    // Its progress tells whether it passed on any video.
    EXPECT_TRUE(contains(demuxer, {"-progress", "pipe:3"}));
    // setts=ts=N replaces each packet's timestamps with its running number. The copy made for the
    // depth table in a later test does without it.
    EXPECT_TRUE(contains(demuxer, {"-map", "0:0", "-c:v", "copy", "-bsf:v",
                                   "h264_mp4toannexb,setts=ts=N", "-f", "h264", "pipe:1"}));
    // The decoder takes the two FIFO names as its outputs, so they must equal the pass's eyeFifos.
    EXPECT_EQ(get(p, 1, "decoder").argv,
              (std::vector<std::string>{"/t/decoder", "first-view.yuv", "second-view.yuv"}));
    // The frame pass is the last of its step; passes that prepare files for it come earlier.
    const Pass& pass = p.steps[0].passes.back();
    EXPECT_EQ(pass.eyeFifos, (std::vector<std::string>{"first-view.yuv", "second-view.yuv"}));
    EXPECT_EQ(pass.progressRole, "encoder");
}

TEST(OstrivanePlan, LayoutsComposeTheEyesInOrder)
{
    struct Case {
        const char* layout;
        const char* mode;
        const char* encoder;
        std::vector<std::string> fragments;
    };
    // block_rl makes the second view, input 1, the left eye; block_lr and n/a keep input 0 on the
    // left. The half layouts shrink each 320x180 eye before stacking: to 160x180 side by side, to
    // 320x90 top and bottom.
    const std::vector<Case> cases = {
        {"sideBySide",
         "block_rl",
         "libx265",
         {"[1:v]null[l]", "[0:v]null[r]", "[l][r]hstack=inputs=2,setsar=1[v3d]"}},
        {"halfSideBySide",
         "block_lr",
         "libx265-10bit",
         {"[0:v]null[l]", "[l]scale=w=160:h=180[l2]", "[l2][r2]hstack"}},
        {"fullTopAndBottom",
         "n/a",
         "libx264",
         {"[0:v]null[l]", "[l][r]vstack=inputs=2,setsar=1[v3d]"}},
        {"tvHalfTopAndBottom",
         "block_rl",
         "libx264",
         {"[1:v]null[l]", "[r]scale=w=320:h=90[r2]", "[l2][r2]vstack"}},
    };
    for (const auto& c : cases) {
        const Plan p = plan(
            Args().set(1, "/out/M.mkv").set(2, c.encoder).set(9, c.mode).set(10, c.layout));
        const Process& enc = get(p, 1, "encoder");
        const std::string graph = after(enc, "-filter_complex");
        for (const auto& f : c.fragments)
            EXPECT_NE(graph.find(f), std::string::npos) << c.layout << ": " << graph;
        const bool hevc = std::string(c.encoder) != "libx264";
        // "libx265-10bit" is a setting, not an ffmpeg encoder: it becomes libx265 with a 10-bit
        // pixel format.
        EXPECT_EQ(after(enc, "-c:v"), hevc ? "libx265" : "libx264");
        // The output's pixel format is the third "-pix_fmt" in the command line, hence occurrence
        // 2.
        EXPECT_EQ(after(enc, "-pix_fmt", 2),
                  std::string(c.encoder) == "libx265-10bit" ? "yuv420p10le" : "yuv420p");
        EXPECT_EQ(after(enc, "-metadata:s:v:0"),
                  std::string("stereo_mode=")
                      + (std::string(c.layout).find("TopAndBottom") != std::string::npos
                             ? "top_bottom"
                             : "left_right"));
        // For Matroska the encoder writes an intermediate with video only; the audio is joined in
        // the next step.
        EXPECT_EQ(enc.argv.back(), "file:/out/M.mkv.video_only.mkv");
    }
}

TEST(OstrivanePlan, MatroskaFinishesWithAudioThenPlacedSubtitlesThenTheTwoDCopy)
{
    const Plan p = plan(Args()
                            .set(1, "/out/M.mkv")
                            .set(10, "halfTopAndBottom")
                            .set(18, "/out/M - 2D.mkv")
                            .set(19, "ALL")
                            .set(13, "copy"),
                        tools(), "0");
    // Each step takes up the file of the one before: the encode writes .video_only.mkv, audio
    // makes .av.mkv from it, subtitles writes .subs, and embed joins the last two into the
    // .partial. The 2D copy then needs two steps of its own, audio and subtitles.
    ASSERT_EQ(stepNames(p), (std::vector<std::string>{"convert", "audio", "subtitles", "embed",
                                                      "copy2d", "copy2d"}));
    const Process& audio = get(p, 2, "audio");
    EXPECT_TRUE(
        contains(audio, {"-i", "file:/out/M.mkv.video_only.mkv", "-i", "file:/in/Movie.mkv"}));
    // After a stop, "-t" goes in front of the movie's "-i".
    ASSERT_GT(audio.limitAt, 0);
    EXPECT_EQ(audio.argv[static_cast<size_t>(audio.limitAt) + 1], "file:/in/Movie.mkv");
    EXPECT_TRUE(contains(audio, {"-map", "1:1", "-c:a:0", "copy"}));
    EXPECT_EQ(audio.argv.back(), "file:/out/M.mkv.av.mkv");
    // Once the audio step has succeeded, .av.mkv contains the video and the intermediate is no
    // longer needed.
    EXPECT_EQ(p.steps[1].passes[0].removeAfter,
              (std::vector<std::string>{"/out/M.mkv.video_only.mkv"}));

    // Each PGS track leaves the extractor through a pipe of its own, so each can be placed by its
    // own tessaly process before the muxer joins them in .subs.
    const Process& extractor = get(p, 3, "extractor");
    EXPECT_TRUE(contains(extractor, {"-map", "0:3", "-c", "copy", "-f", "sup", "pipe:4"}));
    EXPECT_TRUE(contains(extractor, {"-map", "0:4", "-c", "copy", "-f", "sup", "pipe:5"}));
    // The mode word follows the layout: htab for halfTopAndBottom, and fsbs for sideBySide in a
    // later test.
    EXPECT_EQ(get(p, 3, "tessaly-1").argv,
              (std::vector<std::string>{"/t/tessaly", "htab", "-depth", "depth.txt", "-plane", "0",
                                        "-start", "0.021"}));
    EXPECT_EQ(get(p, 3, "muxer").argv.back(), "file:/out/M.mkv.subs");

    // Inputs here are 0 the .av.mkv, 1 the placed PGS tracks and 2 the movie. The text track is
    // not placed in depth and so comes straight from the movie, as 2:5.
    const Process& embed = get(p, 4, "subtitles");
    EXPECT_TRUE(contains(
        embed, {"-map", "1:0", "-metadata:s:s:0", "language=eng", "-disposition:s:0", "forced"}));
    EXPECT_TRUE(contains(
        embed, {"-map", "1:1", "-metadata:s:s:1", "language=ger", "-disposition:s:1", "0"}));
    EXPECT_TRUE(contains(embed, {"-map", "2:5", "-disposition:s:2", "0"}));
    EXPECT_EQ(embed.argv.back(), "file:/out/M.mkv.partial");
    EXPECT_EQ(p.steps[3].passes[0].expectedBytesOf,
              (std::vector<std::string>{"/out/M.mkv.av.mkv", "/out/M.mkv.subs"}));

    // The 2D copy takes the finished audio and the movie's own subtitles.
    const Process& copyAudio = get(p, 5, "copy2d");
    // The audio is read from the main file under its .partial name, as that is what it is still
    // called at this point. The copy therefore has to come after the embed step.
    EXPECT_TRUE(contains(
        copyAudio, {"-i", "file:/out/M - 2D.mkv.video_only.mkv", "-i", "file:/out/M.mkv.partial"}));
    EXPECT_EQ(copyAudio.argv.back(), "file:/out/M - 2D.mkv.av.mkv");
    const Process& copySubs = get(p, 6, "subtitles");
    // The 2D copy gets the PGS track unplaced from the movie itself, stream 3, not from .subs.
    EXPECT_TRUE(contains(copySubs, {"-map", "1:3", "-disposition:s:0", "forced"}));
    EXPECT_EQ(copySubs.argv.back(), "file:/out/M - 2D.mkv.partial");
}

TEST(OstrivanePlan, AGrowingTitleIsReadThroughPelloryOnlyInTheFirstStep)
{
    const Plan p = plan(
        Args().set(15, "4321").set(16, "7265").set(12, "LIGHT").set(18, "/out/Movie - 2D.mp4"));
    ASSERT_EQ(stepNames(p), (std::vector<std::string>{"convert", "audio", "copy2d"}));
    // The length comes from position 16, not from the probe, whose 3.03 s would be wrong for a
    // file that is still growing.
    EXPECT_DOUBLE_EQ(p.duration, 7265.0);
    // How many frames it holds is known only once MakeMKV has finished it.
    EXPECT_FALSE(p.expected);
    EXPECT_EQ(p.writerPid, 4321);
    // The same movie without a writer does get an expected frame count.
    EXPECT_TRUE(plan(Args()).expected);
    // The demuxer and the look-ahead both read the title from its start, so each has its own
    // pellory process, told which process is writing the file.
    for (const char* role : {"pellory-demuxer", "pellory-analysis"}) {
        const Process& feeder = get(p, 1, role);
        EXPECT_EQ(feeder.argv,
                  (std::vector<std::string>{"/t/pellory", "/in/Movie.mkv", "0", "4321"}));
        EXPECT_EQ(feeder.kind, Process::Kind::Feeder);
    }
    EXPECT_TRUE(contains(get(p, 1, "demuxer"), {"-f", "matroska", "-i", "pipe:0"}));
    // pellory's standard output has to reach the demuxer's standard input, matching the "pipe:0"
    // in its command line.
    const auto& pipes = p.steps[0].passes[0].pipes;
    EXPECT_TRUE(std::any_of(pipes.begin(), pipes.end(), [](const Pipe& pp) {
        return pp.fromRole == "pellory-demuxer" && pp.fromFd == 1 && pp.toRole == "demuxer"
               && pp.toFd == 0;
    }));
    // The boost table comes from a look-ahead pass beside the encode.
    EXPECT_EQ(get(p, 1, "analysis").kind, Process::Kind::Helper);
    EXPECT_TRUE(contains(get(p, 1, "analysis"),
                         {"-vf", "scale=240:136:in_range=tv:out_range=tv,format=gray"}));
    EXPECT_EQ(get(p, 1, "nuvanta").argv,
              (std::vector<std::string>{"/t/nuvanta", "-o", "/dev/fd/3", "-fps", "24000/1001"}));
    EXPECT_TRUE(p.steps[0].passes[0].boost);
    // Unlike with a complete MP4 title, the encode makes video only, for the copy as well. Step 2
    // adds the audio to the main file, and step 3 takes it from there for the 2D copy.
    EXPECT_EQ(get(p, 1, "encoder").argv.back(), "file:/out/Movie - 2D.mp4.video_only.mkv");
    // Later steps read the finished file directly.
    EXPECT_EQ(find(p, 2, "pellory-audio"), nullptr);
    EXPECT_TRUE(contains(get(p, 2, "audio"), {"-i", "file:/in/Movie.mkv"}));
    EXPECT_EQ(get(p, 2, "audio").argv.back(), "file:/out/Movie.mp4.partial");
    EXPECT_TRUE(contains(get(p, 3, "copy2d"), {"-i", "file:/out/Movie.mp4.partial"}));
    EXPECT_TRUE(p.steps[0].audioCuts.empty()); // its audio is added to the kept video
}

TEST(OstrivanePlan, SpatialScansThenEncodesWithLumivexThenJoinsTheAudio)
{
    const Plan p = plan(
        Args().set(1, "/out/S.mov").set(10, "spatial").set(9, "block_rl").set(8, "MAIN").set(3, "25"));
    ASSERT_EQ(stepNames(p), (std::vector<std::string>{"scan", "spatial", "audio"}));
    EXPECT_EQ(p.steps[0].kind, Step::Kind::Scan);
    // Copying to the null muxer reads the video track to its end without decoding it or writing a
    // file.
    EXPECT_TRUE(contains(get(p, 1, "scan"), {"-map", "0:0", "-c", "copy", "-f", "null", "-"}));
    EXPECT_EQ(p.steps[1].kind, Step::Kind::Spatial);
    // lumivex reads one eye from each of its two descriptors and is given the frame size and the
    // rate as a decimal number: 24000 / 1001 is 23.976.
    EXPECT_EQ(get(p, 2, "lumivex").argv,
              (std::vector<std::string>{"/t/lumivex", "/dev/fd/3", "/dev/fd/4",
                                        "/out/S.mov.video_only.mov", "320", "180",
                                        "23.976023976023978", "90.0", "0", "0.500"}));
    // block_rl: the second view is the left eye, which lumivex reads first.
    const auto& pipes = p.steps[1].passes[0].pipes;
    EXPECT_TRUE(std::any_of(pipes.begin(), pipes.end(), [](const Pipe& pp) {
        return pp.eye == 1 && pp.toRole == "lumivex" && pp.toFd == 3;
    }));
    // The first view goes to the other descriptor; feeding both in pipe order would swap the eyes.
    EXPECT_TRUE(std::any_of(pipes.begin(), pipes.end(), [](const Pipe& pp) {
        return pp.eye == 0 && pp.toRole == "lumivex" && pp.toFd == 4;
    }));
    const Step& finish = p.steps[2];
    // Two passes: ffmpeg encodes the audio into .temp.mov, then the merge joins it with lumivex's
    // video.
    ASSERT_EQ(finish.passes.size(), 2u);
    const Process& audio = get(p, 3, "audio");
    // MAIN takes the first audio track only. The movie is the sole input of this process, so the
    // track is 0:1 here.
    EXPECT_TRUE(contains(audio, {"-map", "0:1", "-c:a:0", "aac"}));
    EXPECT_FALSE(contains(audio, {"-map", "0:2"}));
    EXPECT_EQ(audio.argv.back(), "file:/out/S.mov.temp.mov");
    ASSERT_TRUE(finish.passes[1].merge);
    EXPECT_EQ(finish.passes[1].merge->video, "/out/S.mov.video_only.mov");
    EXPECT_EQ(finish.passes[1].merge->output, "/out/S.mov.partial");

    // With a 2D copy and a burn-in, ffmpeg stands between the relay and lumivex.
    const Plan q = plan(Args()
                            .set(1, "/out/S.mov")
                            .set(10, "spatial")
                            .set(18, "/out/S - 2D.mov")
                            .set(11, "0")
                            .set(17, "NO"));
    // This ffmpeg hands the raw eyes on through pipes and encodes the 2D copy in the same run, so
    // the title is decoded only once.
    const Process& eyes = get(q, 2, "eyes");
    EXPECT_TRUE(contains(eyes, {"-map", "[l]", "-fps_mode", "passthrough", "-pix_fmt", "yuv420p",
                                "-f", "rawvideo", "pipe:5"}));
    EXPECT_EQ(eyes.argv.back(), "file:/out/S - 2D.mov.video_only.mov");
    // The copy takes its audio from the finished main file, so its pass is the last.
    EXPECT_EQ(q.steps[2].passes.back().name, "copy2d");
}

TEST(OstrivanePlan, BurnInOverlaysEachEyeAndPlacesItInDepthThroughTessaly)
{
    const Plan p = plan(Args().set(11, "1").set(18, "/out/Movie - 2D.mp4"));
    // Reading the depth table, turning it into overlay commands and encoding: each pass needs the
    // file the one before it wrote.
    ASSERT_EQ(p.steps[0].passes.size(), 3u);
    // tessaly prints the commands to its standard output, which is redirected to burn-in.cmd for
    // the sendcmd filter to read.
    const Process& commands = get(p, 1, "tessaly");
    EXPECT_EQ(commands.argv, (std::vector<std::string>{"/t/tessaly", "commands", "-depth",
                                                       "depth.txt", "-plane", "0", "-start", "0"}));
    EXPECT_EQ(commands.stdoutFile, "burn-in.cmd");
    const std::string graph = after(get(p, 1, "encoder"), "-filter_complex");
    // Position 11 counts subtitle tracks from 0, so "1" is stream 4. The track is split in three
    // for left eye, right eye and 2D copy. The names overlay@l and overlay@r let the commands move
    // each eye's overlay separately; the copy's overlay has no name and stays at 0,0.
    for (const char* f : {"[2:4]split=3[subl][subr][sub2d]", "[first]sendcmd=f=burn-in.cmd[lc]",
                          "[lc][subl]overlay@l=x=0:y=0:eof_action=pass[l]",
                          "[1:v][subr]overlay@r=x=0:y=0:eof_action=pass[r]",
                          "[first2d][sub2d]overlay=x=0:y=0:eof_action=pass[v2d]"})
        EXPECT_NE(graph.find(f), std::string::npos) << graph;

    const Plan flat = plan(Args().set(11, "1").set(17, "NO"));
    // With depth switched off both eyes show the subtitle at the same place, so neither the
    // commands nor sendcmd are needed.
    EXPECT_EQ(find(flat, 1, "tessaly"), nullptr);
    EXPECT_EQ(after(get(flat, 1, "encoder"), "-filter_complex").find("sendcmd"), std::string::npos);

    const Plan text = plan(Args().set(11, "2"));
    // A text track is first converted to an ASS file, which the subtitles filter then draws into
    // the frames.
    EXPECT_TRUE(contains(get(text, 1, "subtitles"),
                         {"-map", "0:5", "-c:s", "ass", "-f", "ass", "file:burn-in.ass"}));
    EXPECT_NE(
        after(get(text, 1, "encoder"), "-filter_complex").find("[0:v]subtitles=burn-in.ass[l]"),
        std::string::npos);
}

TEST(OstrivanePlan, AudioChoicesAndCodecs)
{
    const Plan none = plan(Args().set(8, "NONE"));
    EXPECT_FALSE(contains(get(none, 1, "encoder"), {"-map", "2:1"}));
    // The plan is kept in a variable because `some` refers into it. Unlike the burn-in position,
    // this "2" is the stream index, so stream 2 becomes the first output audio track.
    const Plan somePlan = plan(Args().set(8, "2"));
    const Process& some = get(somePlan, 1, "encoder");
    EXPECT_TRUE(contains(some, {"-map", "2:2", "-c:a:0", "aac", "-b:a:0", "192k", "-filter:a:0",
                                "aresample=48000,aformat=channel_layouts=stereo"}));
    EXPECT_FALSE(contains(some, {"-map", "2:1"}));
    // Targets beyond loudnorm's range are clamped rather than failing.
    const Plan loudPlan = plan(Args().set(8, "MAIN").set(5, "-3").set(6, "0").set(7, "2.0"));
    const Process& loud = get(loudPlan, 1, "encoder");
    EXPECT_EQ(after(loud, "-filter:a:0"),
              "loudnorm=I=-5:LRA=1:TP=0,aresample=48000,aformat=channel_layouts=5.1");
    // Stream 0 is the video. One wrong index refuses the whole selection, even though stream 1 is
    // valid.
    EXPECT_NE(planError(Args().set(8, "0,1")).find("no audio track with stream index 0"),
              std::string::npos);

    // The two tracks get codecs that "copy" cannot always honour. Blu-ray PCM is re-encoded
    // losslessly in both containers; TrueHD is copied into Matroska but becomes ALAC in MP4.
    MediaInfo m = movie();
    m.streams[1].codec = "pcm_bluray";
    m.streams[2].codec = "truehd";
    for (const char* out : {"/out/M.mkv", "/out/M.mp4"}) {
        auto r = makePlan(Args().set(1, out).set(13, "copy").settings(), m, tools());
        ASSERT_TRUE(r.plan) << r.error;
        // Matroska has an audio step of its own, while for MP4 the encoder carries the audio. The
        // pointer refers into r.plan, which lives until the end of this round.
        const Process* carrier = r.plan->steps.size() > 1 ? &get(*r.plan, 2, "audio")
                                                          : &get(*r.plan, 1, "encoder");
        const bool mkv = std::string(out).find(".mkv") != std::string::npos;
        EXPECT_EQ(after(*carrier, "-c:a:0"), mkv ? "flac" : "alac") << out;
        EXPECT_EQ(after(*carrier, "-c:a:1"), mkv ? "copy" : "alac") << out;
        // Replacing a copy by a re-encode must be told to the user.
        EXPECT_FALSE(r.plan->notes.empty());
    }
}

TEST(OstrivanePlan, MissingProgramsAreNamed)
{
    Tools t = tools();
    // An empty path stands for a program that was not found. For the decoder the message names the
    // environment variable, for the others the program.
    t.decoder.clear();
    EXPECT_NE(planError(Args(), t).find("VELTRINE_MVC_DECODER"), std::string::npos);
    t = tools();
    t.lumivex.clear();
    EXPECT_NE(planError(Args().set(1, "/o/S.mov").set(10, "spatial"), t).find("lumivex"),
              std::string::npos);
    t = tools();
    t.tessaly.clear();
    // Position 0 is a PGS track, and PGS needs tessaly both when embedded in a 3D Matroska file
    // and, as checked next, when burnt in.
    EXPECT_NE(planError(Args().set(1, "/o/M.mkv").set(19, "0"), t).find("tessaly"),
              std::string::npos);
    EXPECT_NE(planError(Args().set(11, "0"), t).find("tessaly"), std::string::npos);
    plan(Args().set(1, "/o/M.mkv").set(19, "2"), t); // a text track needs no tessaly
    t = tools();
    t.nuvanta.clear();
    EXPECT_NE(planError(Args().set(12, "LIGHT"), t).find("nuvanta"), std::string::npos);
    t = tools();
    t.pellory.clear();
    EXPECT_NE(planError(Args().set(15, "12"), t).find("pellory"), std::string::npos);
    // All programs are present here; the fixture has three subtitle tracks, so position 5 does not
    // exist.
    EXPECT_NE(planError(Args().set(11, "5")).find("no subtitle track at position 5"),
              std::string::npos);
}

// Debian's libx265 crashes on frames of widths from 33 to 48: a conversion
// whose libx265 frames (the layout's 3D frame, the 2D copy, lumivex's eyes) have such a size is
// refused before anything runs; libx264 frames and real titles are planned.
TEST(OstrivanePlan, FrameSizesLibx265CrashesAtAreRefused)
{
    struct Case {
        int width, height;
        const char* encoder;
        const char* layout;
        bool copy2d;
        const char* frame; // the frame refused; empty: planned
    };
    // Sizes are those of one eye. Side by side doubles the width, so 20x16 becomes 40x16, while
    // 40x720 becomes 80x720 and is refused only when the 2D copy keeps the 40. Half layouts keep
    // the eye's size; full top and bottom turns 48x8 into 48x16. At 26 the width is below the
    // range, and the libx264 setting matters only outside spatial.
    const Case cases[] = {
        {40, 16, "libx264", "spatial", false, "40x16"}, // lumivex's eyes
        {20, 16, "libx265", "sideBySide", false, "40x16"},
        {40, 32, "libx265-10bit", "halfSideBySide", false, "40x32"},
        {48, 16, "libx265", "halfTopAndBottom", false, "48x16"},
        {48, 8, "libx265", "fullTopAndBottom", false, "48x16"},
        {40, 720, "libx265", "sideBySide", true, "40x720"}, // the 2D copy
        {40, 720, "libx265", "sideBySide", false, ""},
        {26, 16, "libx265", "halfSideBySide", true, ""},
        {40, 16, "libx264", "halfSideBySide", true, ""},
        {1920, 1080, "libx265", "sideBySide", true, ""},
        {1280, 720, "libx265-10bit", "spatial", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.encoder
                     + " " + c.layout + (c.copy2d ? " with a 2D copy" : ""));
        MediaInfo m = movie();
        for (Stream& st : m.streams)
            if (st.type == "video") {
                st.width = c.width;
                st.height = c.height;
            }
        const bool spatial = std::string(c.layout) == "spatial";
        Args a;
        a.set(1, spatial ? "/out/S.mov" : "/out/S.mp4").set(2, c.encoder).set(10, c.layout);
        if (c.copy2d)
            a.set(18, spatial ? "/out/S - 2D.mov" : "/out/S - 2D.mp4");
        const PlanResult r = makePlan(a.settings(), m, tools());
        // An empty string in the table means that a plan is expected.
        if (*c.frame) {
            EXPECT_FALSE(r.plan);
            EXPECT_EQ(r.error,
                      std::string("Frames of ") + c.frame
                          + " cannot be encoded: libx265 crashes at widths from 33 to 48.");
        } else {
            EXPECT_TRUE(r.plan) << r.error;
        }
    }
}

TEST(OstrivanePlan, FileNamesReachFfmpegOnlyAsFileUrls)
{
    // A colon would otherwise name a protocol; no shell ever sees the names.
    Args a;
    // The names hold a colon, something that looks like an option and shell characters. Each has
    // to stay inside a single argument.
    a.set(0, "/in/rtmp:x -i y.mkv")
        .set(1, "/out/a:b;$(rm -rf x).mkv")
        .set(18, "/out/c:d.mkv")
        .set(19, "ALL");
    const Settings s = a.settings();
    const Plan p = plan(a);
    for (const Step& step : p.steps)
        for (const Pass& pass : step.passes)
            for (const Process& proc : pass.processes) {
                // Only ffmpeg reads a protocol from a name; the other programs receive plain
                // paths.
                if (proc.argv[0] != "/t/ffmpeg")
                    continue;
                for (const auto& arg : proc.argv) {
                    // None of the three may be empty, because an empty name would be found in
                    // every argument.
                    for (const std::string& name : {s.input, s.output, s.copy2d}) {
                        if (arg.find(name) != std::string::npos) {
                            EXPECT_EQ(arg.rfind("file:", 0), 0u) << arg;
                        }
                    }
                }
            }
}

namespace {

// Finds the pipe through which a process hands the raw video to the runner: it has no receiving
// role, only the offset metadata port. Returns null when the pass has none; the pointer refers
// into the pass.
const Pipe* offsetPort(const Pass& pass, const std::string& role)
{
    for (const Pipe& pipe : pass.pipes)
        if (pipe.fromRole == role && pipe.toRole.empty() && pipe.port == Port::OffsetMetadata)
            return &pipe;
    return nullptr;
}

// The movie with MakeMKV's plane records on its PGS tracks.
MediaInfo movieWithPlanes(std::optional<int> first, std::optional<int> second)
{
    // An empty optional means that no plane was recorded for the track, which is different from
    // plane 0.
    MediaInfo m = movie();
    m.streams[3].plane = first;
    m.streams[4].plane = second;
    return m;
}

// Does what plan() does, but for a given MediaInfo instead of the fixture as it stands.
Plan planOf(const Args& args, const MediaInfo& m)
{
    auto r = makePlan(args.settings(), m, tools());
    EXPECT_TRUE(r.plan) << r.error;
    return r.plan.value_or(Plan{});
}

// Compares the whole text, so a change of wording in a note has to be made in the tests too.
bool hasNote(const Plan& p, const std::string& note)
{
    return std::find(p.notes.begin(), p.notes.end(), note) != p.notes.end();
}

} // namespace

TEST(OstrivaneMedia, PlaneRecordAndStartTimes)
{
    const MediaInfo m = movie();
    // The -1 lies far outside the tolerance, so a missing start time fails the check.
    EXPECT_NEAR(m.video()->startTime.value_or(-1), 0.021, 1e-9);
    EXPECT_NEAR(m.startTime.value_or(-1), 0.0, 1e-9);
    // The key is matched in any case and may end in a language such as "-eng", but "3d-planes" is
    // a different key. The value must consist of digits only and lie between 0 and 31; anything
    // else leaves the track without a plane.
    const struct {
        const char* key;
        const char* value;
        std::optional<int> plane;
    } cases[] = {
        {"3d-plane", "3", 3},   {"3d-plane-eng", "5", 5}, {"3D-Plane-ger", "31", 31},
        {"3d-plane", "0", 0},   {"3d-plane", "32", {}},   {"3d-plane", "-1", {}},
        {"3d-plane", " 4", {}}, {"3d-plane", "4x", {}},   {"3d-plane", "", {}},
        {"3d-planes", "4", {}}, {"3d-plane", "999", {}},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(
                                     R"({"streams":[{"index":0,"codec_type":"subtitle","tags":{")")
                                 + c.key + R"(":")" + c.value + R"("}}]})";
        const auto r = parseProbeJson(json);
        ASSERT_TRUE(r.media);
        EXPECT_EQ(r.media->streams.at(0).plane, c.plane) << c.key << "=" << c.value;
    }
}

TEST(OstrivanePlan, PgsTracksInDepthFollowTheirOwnPlanes)
{
    const Args mkv = Args().set(1, "/out/M.mkv").set(10, "sideBySide").set(19, "ALL");
    const Plan p = planOf(mkv, movieWithPlanes(2, std::nullopt));
    ASSERT_EQ(stepNames(p), (std::vector<std::string>{"convert", "audio", "subtitles", "embed"}));
    // The frame pass's demuxer gives the runner a second, untouched copy.
    const Process& demuxer = get(p, 1, "demuxer");
    EXPECT_TRUE(contains(demuxer, {"-map", "0:0", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb",
                                   "-f", "h264", "pipe:3"}));
    // A fatal check, since the next line dereferences the result.
    ASSERT_NE(offsetPort(p.steps[0].passes[0], "demuxer"), nullptr);
    EXPECT_EQ(offsetPort(p.steps[0].passes[0], "demuxer")->fromFd, 3);
    EXPECT_TRUE(p.steps[0].passes[0].depthTable);
    EXPECT_EQ(p.depth.file, "depth.txt");
    EXPECT_EQ(p.depth.rateCode, 1);
    EXPECT_EQ(p.depth.rateNum, 24000);
    EXPECT_EQ(p.depth.rateDen, 1001);
    ASSERT_EQ(p.depth.tracks.size(), 2u);
    // Tracks are numbered from 1, in step with the roles tessaly-1 and tessaly-2 and with the
    // notes.
    EXPECT_EQ(p.depth.tracks[0].number, 1);
    EXPECT_EQ(p.depth.tracks[0].plane, 2);
    // The second track has no plane recorded and falls back to plane 0, which the note below
    // reports.
    EXPECT_EQ(p.depth.tracks[1].plane, 0);

    // -start: where the .sup shows the first video frame (video start - file start).
    const Process& first = get(p, 3, "tessaly-1");
    EXPECT_EQ(first.argv, (std::vector<std::string>{"/t/tessaly", "fsbs", "-depth", "depth.txt",
                                                    "-plane", "2", "-start", "0.021"}));
    // The index of "-depth" in the command line: the arguments from there on are the ones missing
    // when depth is off.
    EXPECT_EQ(first.depthArgsAt, 2);
    EXPECT_TRUE(contains(get(p, 3, "tessaly-2"), {"-plane", "0", "-start", "0.021"}));
    EXPECT_TRUE(hasNote(p, "Subtitle track #2 has no 3D plane recorded; plane 0 of the disc's "
                           "offset metadata is used."));
    EXPECT_FALSE(hasNote(p, "Subtitle track #1 has no 3D plane recorded; plane 0 of the disc's "
                            "offset metadata is used."));

    // The subtitles keep their time against the first video frame.
    const Process& muxer = get(p, 3, "muxer");
    EXPECT_TRUE(contains(muxer, {"-copyts"}));
    // The video starts at 0.021 s in the movie but at 0 in the output, so the subtitles are moved
    // back by the same amount.
    EXPECT_TRUE(contains(muxer, {"-itsoffset", "-0.021", "-f", "sup", "-i", "pipe:3"}));
    const Process& embed = get(p, 4, "subtitles");
    EXPECT_TRUE(contains(embed, {"-copyts", "-i", "file:/out/M.mkv.av.mkv"}));
    EXPECT_TRUE(contains(embed, {"-itsoffset", "-0.021", "-i", "file:/in/Movie.mkv"}));
    // limitAt points at the movie's "-i", with "-itsoffset" and its value right before it. A "-t"
    // inserted there still belongs to the same input.
    EXPECT_EQ(embed.argv[static_cast<size_t>(embed.limitAt) - 2], "-itsoffset");

    // Position 17 "NO": no table, no second output, no depth arguments.
    const Plan flat = planOf(Args(mkv).set(17, "NO"), movieWithPlanes(2, std::nullopt));
    EXPECT_TRUE(flat.depth.file.empty());
    EXPECT_EQ(offsetPort(flat.steps[0].passes[0], "demuxer"), nullptr);
    EXPECT_FALSE(contains(get(flat, 1, "demuxer"), {"-f", "h264", "pipe:3"}));
    EXPECT_EQ(get(flat, 3, "tessaly-1").argv, (std::vector<std::string>{"/t/tessaly", "fsbs"}));
    // The second track still has no plane, but with depth off that is of no consequence and
    // nothing is reported.
    EXPECT_TRUE(flat.notes.empty());
}

TEST(OstrivanePlan, BurnInDepthTableComesFromAPrePassOrTheScan)
{
    // Flat layout: the table is read in a pass of its own before the commands.
    const Plan p = planOf(Args().set(11, "0"), movieWithPlanes(std::nullopt, 7));
    const Step& convert = p.steps[0];
    // The table pass, the tessaly pass and the frame pass, in this order, since each uses what the
    // previous one produced.
    ASSERT_EQ(convert.passes.size(), 3u);
    const Process& depth = convert.passes[0].processes.at(0);
    EXPECT_EQ(depth.role, "depth");
    EXPECT_TRUE(contains(depth, {"-i", "file:/in/Movie.mkv", "-map", "0:0", "-c:v", "copy",
                                 "-bsf:v", "h264_mp4toannexb", "-f", "h264", "pipe:1"}));
    ASSERT_NE(offsetPort(convert.passes[0], "depth"), nullptr);
    EXPECT_TRUE(convert.passes[0].depthTable);
    EXPECT_EQ(convert.passes[1].processes.at(0).role, "tessaly");
    // The commands are timed from the encoder's first frame, so the start is 0 here, not the 0.021
    // used for embedded tracks.
    EXPECT_TRUE(contains(get(p, 1, "tessaly"),
                         {"commands", "-depth", "depth.txt", "-plane", "0", "-start", "0"}));
    EXPECT_TRUE(hasNote(p, "Subtitle track #1 has no 3D plane recorded; plane 0 of the disc's "
                           "offset metadata is used."));
    // The frame pass need not read it again.
    EXPECT_FALSE(convert.passes[2].depthTable);
    // The other track has plane 7 recorded, so that number goes to tessaly instead of the
    // fallback.
    EXPECT_TRUE(contains(
        planOf(Args().set(11, "1"), movieWithPlanes(std::nullopt, 7)).steps[0].passes[1].processes[0],
        {"-plane", "7", "-start", "0"}));

    // Spatial: the scan reads the table beside its own work; no pre-pass.
    for (const char* boost : {"NONE", "LIGHT"}) {
        // With the boost on, the look-ahead process does the scanning, so the role that carries
        // the extra output changes with the setting while the descriptor stays 4.
        const Plan s = planOf(
            Args().set(1, "/out/S.mov").set(10, "spatial").set(11, "1").set(12, boost),
            movieWithPlanes(std::nullopt, 7));
        const Pass& scan = s.steps[0].passes.at(0);
        EXPECT_TRUE(scan.depthTable) << boost;
        const std::string role = std::string(boost) == "LIGHT" ? "analysis" : "scan";
        ASSERT_NE(offsetPort(scan, role), nullptr) << boost;
        EXPECT_EQ(offsetPort(scan, role)->fromFd, 4);
        EXPECT_TRUE(contains(get(s, 1, role), {"-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f",
                                               "h264", "pipe:4"}));
        // Step 2 can start with tessaly right away, since the table was completed in step 1.
        EXPECT_EQ(find(s, 2, "depth"), nullptr);
        EXPECT_TRUE(contains(get(s, 2, "tessaly"),
                             {"commands", "-depth", "depth.txt", "-plane", "7", "-start", "0"}));
    }

    // A flat layout of a title MakeMKV still writes: screen depth, said so.
    const Plan growing = planOf(Args().set(11, "0").set(15, "4321").set(16, "60"),
                                movieWithPlanes(std::nullopt, 7));
    EXPECT_EQ(find(growing, 1, "depth"), nullptr);
    // Without a table tessaly gets no depth arguments at all, and no process is planned for
    // reading one.
    EXPECT_EQ(get(growing, 1, "tessaly").argv,
              (std::vector<std::string>{"/t/tessaly", "commands"}));
    EXPECT_TRUE(hasNote(
        growing,
        "Burnt-in subtitles are placed at screen depth: the disc's 3D offset metadata can be "
        "read only once the title is complete."));
    EXPECT_TRUE(growing.depth.file.empty());
    // No plane is used here, so complaining about a missing one would only mislead.
    EXPECT_FALSE(std::any_of(growing.notes.begin(), growing.notes.end(), [](const std::string& n) {
        return n.find("no 3D plane") != std::string::npos;
    }));
    // Spatial follows a growing title to its end in the scan, so it keeps depth.
    const Plan growingSpatial = planOf(
        Args().set(1, "/out/S.mov").set(10, "spatial").set(11, "0").set(15, "4321").set(16, "60"),
        movieWithPlanes(std::nullopt, 7));
    // The scan ends only when the title does, so the table is complete before step 2 needs it.
    EXPECT_TRUE(growingSpatial.steps[0].passes[0].depthTable);
}
