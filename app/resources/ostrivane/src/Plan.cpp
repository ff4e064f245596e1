/*
 * Works out, without running anything, which processes, pipes and files turn one movie into the
 * wanted 3D output, and returns that as a Plan or an error text. makePlan() uses a Builder once:
 * check() validates the request and picks the tracks, then flatSteps() or spatialSteps() append
 * the steps in running order. Those methods read what check() stored, so it must run first. The
 * descriptor numbers written into each command line must match the entries in pass.pipes, and
 * ffmpeg input numbers depend on the order in which the inputs are appended.
 */
#include "Plan.h"

#include "NumberText.h"
#include "OffsetMetadata.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrivane {

namespace {

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> items)
{
    args.insert(args.end(), items);
}

std::string str(long long n) { return std::to_string(n); }

// Scratch files and FIFOs in the private working folder.
const char* const kFirstView = "first-view.yuv";
const char* const kSecondView = "second-view.yuv";
const char* const kBurnCommands = "burn-in.cmd";
const char* const kBurnText = "burn-in.ass";
const char* const kDepthTable = "depth.txt";

const char* const kPartial = ".partial";

// Chooses between the two burn-in methods: these codecs are laid over the picture as images, while
// any other is converted to ASS text. A new bitmap codec must be added here or it would take the
// text path.
bool isBitmapSubtitle(const std::string& codec)
{
    return codec == "hdmv_pgs_subtitle" || codec == "dvd_subtitle" || codec == "dvb_subtitle"
           || codec == "xsub";
}

bool isPgs(const std::string& codec) { return codec == "hdmv_pgs_subtitle"; }

// Called for flat layouts, so the default stands for half side by side.
const char* tessalyLayout(Layout layout)
{
    switch (layout) {
    case Layout::SideBySide:
        return "fsbs";
    case Layout::FullTopAndBottom:
        return "ftab";
    case Layout::HalfTopAndBottom:
    case Layout::TvHalfTopAndBottom:
        return "htab";
    default:
        return "hsbs";
    }
}

// What "keep original audio" can keep unchanged in each container; anything
// else is stored losslessly in a codec the container takes.
bool containerTakes(Container container, const std::string& codec)
{
    // The lists differ in both directions: dts and opus are kept in MP4 but not in MOV, and the
    // PCM kinds in MOV but not in MP4.
    static const char* mp4[] = {"aac", "ac3", "eac3", "dts", "mp3", "mp2", "alac", "opus"};
    static const char* mov[] = {"aac",       "ac3",       "eac3",      "mp3",
                                "mp2",       "alac",      "pcm_s16le", "pcm_s16be",
                                "pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_f32le"};
    auto in = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list),
                           [&](const char* c) { return codec == c; });
    };
    switch (container) {
    case Container::Mp4:
        return in(mp4);
    case Container::Mov:
        return in(mov);
    case Container::Mkv:
        // Matroska keeps whatever codec is named, apart from the two PCM forms used on discs.
        return codec != "pcm_bluray" && codec != "pcm_dvd" && !codec.empty();
    }
    return false;
}

const char* containerName(Container container)
{
    switch (container) {
    case Container::Mp4:
        return "MP4";
    case Container::Mov:
        return "MOV";
    case Container::Mkv:
        return "Matroska";
    }
    return "";
}

const char* muxer(Container container)
{
    switch (container) {
    case Container::Mp4:
        return "mp4";
    case Container::Mov:
        return "mov";
    case Container::Mkv:
        return "matroska";
    }
    return "";
}

// Above stereo it is 64k per channel: 6 channels give 384k, and 8 or more give 512k. An unknown
// count of 0 is treated as mono.
std::string aacBitrate(int channels)
{
    if (channels <= 1)
        return "96k";
    if (channels == 2)
        return "192k";
    return str(64LL * std::min(channels, 8)) + "k";
}

// Collects one plan. It keeps references to its three arguments and pointers into the media's
// streams, so those must outlive it, and build() moves the plan out, so an instance serves once.
class Builder {
public:
    Builder(const Settings& settings, const MediaInfo& media, const Tools& tools)
        : s(settings)
        , m(media)
        , t(tools)
        , P(settings.output)
        , Q(settings.copy2d)
        , PW(partialName(P))
        , QW(Q.empty() ? std::string() : partialName(Q))
    {}

    PlanResult build()
    {
        if (!check())
            return {std::nullopt, error};
        if (s.layout == Layout::Spatial)
            spatialSteps();
        else
            flatSteps();
        if (!error.empty())
            return {std::nullopt, error};
        plan.outputs.push_back(P);
        plan.partials.push_back(PW);
        if (!Q.empty()) {
            plan.outputs.push_back(Q);
            plan.partials.push_back(QW);
        }
        // The probed duration of a file that is still being written may fall short, so the title's
        // length from the settings is preferred when it is given.
        plan.duration = s.growing() && s.titleSeconds ? static_cast<double>(*s.titleSeconds)
                                                      : m.duration;
        // A growing file has no final frame count to compare with, so expected stays unset.
        if (!s.growing())
            plan.expected = expectedFrames(m);
        if (plan.expected && !plan.expected->note.empty())
            plan.notes.push_back(plan.expected->note);
        plan.input = s.input;
        plan.frameRate = frameRateValue(rate).value_or(0);
        plan.audioTracks = static_cast<int>(audioTracks.size());
        plan.writerPid = s.writerPid.value_or(0);
        std::vector<std::string> codecs;
        for (const Stream* sub : subs)
            codecs.push_back(sub->codec);
        // The number of steps is also worked out separately from the settings by
        // expectedStepCount(). Whoever adds or drops a step here must change that function too, or
        // planning ends with this error.
        if (static_cast<int>(plan.steps.size()) != expectedStepCount(s, codecs))
            return {std::nullopt,
                    "Internal error: the step plan does not match the announced step count."};
        return {std::move(plan), {}};
    }

private:
    const Settings& s;
    const MediaInfo& m;
    const Tools& t;
    // Declaration order matters: PW and QW are computed from P and Q in the constructor's
    // initialiser list, and members are initialised in the order they are declared.
    std::string P;
    std::string Q;
    std::string PW; // where P is written until it is complete
    std::string QW;
    const Stream* video = nullptr;
    // The index in this list is the "position" used by the settings and by embedded; it is not the
    // stream's index in the movie, which ffmpeg's -map needs.
    std::vector<const Stream*> subs;
    std::vector<const Stream*> audioTracks;
    std::vector<int> embedded; // subtitle positions carried into the outputs
    const Stream* burn = nullptr;
    std::string rate;
    std::string size;
    Plan plan;
    std::string error;

    bool flat() const { return s.layout != Layout::Spatial; }
    bool mkv() const { return s.container == Container::Mkv; }
    bool hasCopy2d() const { return !Q.empty(); }
    bool burnBitmap() const { return burn && isBitmapSubtitle(burn->codec); }
    bool burnText() const { return burn && !isBitmapSubtitle(burn->codec); }
    bool burnInDepth() const { return burnBitmap() && s.subtitlesInDepth; }

    // Keeps the first message and returns false, so a check can end with "return fail(...)".
    bool fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        return false;
    }

    // Debian's libx265 3.5 crashes (a heap abort as the encoder closes) on frames of widths
    // from 33 to 48 (lumivex's README lists the sizes tried): a libx265 encode of such frames
    // (the 3D frame, the 2D copy, lumivex's eyes) is refused up front.
    bool x265CanEncode()
    {
        const int w = video->width;
        const int h = video->height;
        std::vector<std::pair<int, int>> frames;
        if (s.layout == Layout::Spatial)
            frames.emplace_back(w, h);
        const bool hevc = s.encoder != "libx264";
        // Halving rounds down to an even number before doubling, so the width tested is the one
        // that gets encoded. Example: 34 wide in half side by side is (17 & ~1) × 2 = 32 and
        // passes, but a 2D copy of the same movie is 34 wide and is refused.
        const bool half = isHalfLayout(s.layout);
        if (hevc && flat() && isTopAndBottom(s.layout))
            frames.emplace_back(w, 2 * (half ? (h / 2) & ~1 : h));
        else if (hevc && flat())
            frames.emplace_back(2 * (half ? (w / 2) & ~1 : w), h);
        if (hevc && hasCopy2d())
            frames.emplace_back(w, h);
        // Just the width decides; a height in that range is let through.
        for (const auto& [fw, fh] : frames)
            if (fw >= 33 && fw <= 48)
                return fail("Frames of " + str(fw) + "x" + str(fh)
                            + " cannot be encoded: libx265 crashes at widths from 33 to 48.");
        return true;
    }

    static std::string missing(const std::string& tool, const std::string& purpose)
    {
        return tool + " was not found beside Ostrivane or on PATH; it is needed " + purpose + ".";
    }

    // Validates first, then resolves the tracks into audioTracks, burn and embedded, and last sets
    // up the depth table, whose conditions depend on those. Auxiliary tools are demanded just
    // where the settings make use of them. What can be worked around becomes a note, not an error.
    bool check()
    {
        if (t.ffmpeg.empty())
            return fail("ffmpeg was not found on PATH.");
        video = m.video();
        if (!video)
            return fail("The input has no video track.");
        if (video->codec != "h264")
            return fail("The video track is " + video->codec
                        + ", not H.264 (AVC) with an MVC second view, so it cannot be converted.");
        // Both the eyes and the outputs are 4:2:0 video, whose colour planes have half the width
        // and height, hence the even sizes.
        if (video->width <= 0 || video->height <= 0 || video->width % 2 || video->height % 2)
            return fail("The video size " + str(video->width) + "x" + str(video->height)
                        + " cannot be converted (width and height must be even).");
        if (video->frameRate.empty())
            return fail("The video track's frame rate is unknown.");
        // Kept as text, such as 24000/1001, so that ffmpeg and nuvanta get the exact fraction and
        // not a rounded decimal.
        rate = video->frameRate;
        size = str(video->width) + "x" + str(video->height);
        if (t.decoder.empty())
            return fail(
                "No MVC decoder was found. Set the environment variable VELTRINE_MVC_DECODER to a "
                "decoder program, or install one as mvc-decoder beside Ostrivane or on PATH.");
        if (s.growing() && t.pellory.empty())
            return fail(missing("pellory", "to read a disc title that MakeMKV is still writing"));
        if (s.layout == Layout::Spatial && t.lumivex.empty())
            return fail(missing("lumivex", "to write MV-HEVC spatial video"));
        if (s.boostDarkScenes && t.nuvanta.empty())
            return fail(missing("nuvanta", "to brighten dark scenes"));
        if (!x265CanEncode())
            return false;

        subs = m.subtitles();
        const auto allAudio = m.audio();
        // The order chosen here is the order of the audio tracks in the output. A list keeps the
        // order given, and an index named twice is mapped twice.
        switch (s.audio.kind) {
        case TrackChoice::Kind::All:
            audioTracks = allAudio;
            break;
        case TrackChoice::Kind::Main:
            if (!allAudio.empty())
                audioTracks.push_back(allAudio.front());
            break;
        case TrackChoice::Kind::None:
            break;
        case TrackChoice::Kind::List:
            for (int index : s.audio.numbers) {
                const Stream* st = m.byIndex(index);
                if (!st || st->type != "audio")
                    return fail("The input has no audio track with stream index " + str(index)
                                + ".");
                audioTracks.push_back(st);
            }
            break;
        }
        // Just tells the user; audioOutputs() makes the same test again when it picks between
        // copying and a lossless codec.
        if (s.copyAudio)
            for (const Stream* a : audioTracks)
                if (!containerTakes(s.container, a->codec))
                    plan.notes.push_back("Audio track " + str(a->index) + " (" + a->codec
                                         + ") cannot be kept as it is in "
                                         + containerName(s.container)
                                         + "; it is stored losslessly instead.");

        // The setting counts subtitle tracks from 0, so a position equal to the number of tracks
        // is already out of range.
        if (s.burnIn) {
            if (*s.burnIn >= static_cast<int>(subs.size()))
                return fail("The input has no subtitle track at position " + str(*s.burnIn)
                            + " to burn in.");
            burn = subs[static_cast<size_t>(*s.burnIn)];
            if (burnInDepth() && t.tessaly.empty())
                return fail(missing("tessaly", "to place burnt-in subtitles in depth"));
        }
        // Notes count tracks from 1: position 2 is reported as #3. MP4 and MOV get their subtitles
        // as timed text, which bitmaps cannot become, so those are left out here and
        // textSubtitleOutputs() need not test again.
        for (int p : embeddedPositions(s, static_cast<int>(subs.size()))) {
            const Stream* st = subs[static_cast<size_t>(p)];
            if (!mkv() && !isTextSubtitle(st->codec)) {
                plan.notes.push_back("Subtitle track #" + str(p + 1) + " (" + st->codec
                                     + ") cannot be stored in " + containerName(s.container)
                                     + " and is skipped.");
                continue;
            }
            embedded.push_back(p);
        }
        // Needed even without depth, because pgsPreparation() sends every embedded PGS track
        // through tessaly to fit it to the layout.
        if (mkv() && t.tessaly.empty() && std::any_of(embedded.begin(), embedded.end(), [&](int p) {
                return isPgs(subs[static_cast<size_t>(p)]->codec);
            }))
            return fail(missing("tessaly", "to place PGS subtitles for the 3D layout"));
        if (burnInDepth() && flat() && s.growing())
            plan.notes.push_back(
                "Burnt-in subtitles are placed at screen depth: the disc's 3D offset metadata "
                "can be read only once the title is complete.");
        // Must stay below the choice of burn and embedded: pgsInDepth() and burnTable() read them
        // and would say no while they are empty.
        if (pgsInDepth() || burnTable()) {
            plan.depth.file = kDepthTable;
            addScratch(kDepthTable);
            // "24000/1001" gives 24000 and 1001, and "25" gives 25 over 1. A part that cannot be
            // read becomes 0, for which rateCodeFor() returns code 0.
            const size_t slash = rate.find('/');
            plan.depth.rateNum = veltrine::readInteger(rate.substr(0, slash)).value_or(0);
            plan.depth.rateDen = slash == std::string::npos
                                     ? 1
                                     : veltrine::readInteger(rate.substr(slash + 1)).value_or(0);
            plan.depth.rateCode = rateCodeFor(plan.depth.rateNum, plan.depth.rateDen);
            // The tracks that will be placed in depth, each listed once even if it is both
            // embedded and burnt in, and sorted into the movie's order.
            std::vector<int> placed;
            if (pgsInDepth())
                for (int p : embedded)
                    if (isPgs(subs[static_cast<size_t>(p)]->codec))
                        placed.push_back(p);
            if (burnTable() && std::find(placed.begin(), placed.end(), *s.burnIn) == placed.end())
                placed.push_back(*s.burnIn);
            std::sort(placed.begin(), placed.end());
            for (int p : placed) {
                const Stream* st = subs[static_cast<size_t>(p)];
                if (!st->plane)
                    plan.notes.push_back("Subtitle track #" + str(p + 1)
                                         + " has no 3D plane recorded; plane 0 "
                                           "of the disc's offset metadata is used.");
                // Tracks are numbered from 1 here, and a missing plane becomes 0 just as planeOf()
                // does, so the plan and the command lines agree.
                plan.depth.tracks.push_back({p + 1, st->plane.value_or(0)});
            }
        }
        return true;
    }

    // PGS tracks of a Matroska output are rewritten by tessaly in depth.
    bool pgsInDepth() const { return s.subtitlesInDepth && mkv() && flat() && hasPgsEmbedded(); }
    // The burn-in's commands follow a depth table: not for a flat layout of
    // a growing title, whose commands must exist before its end is written.
    bool burnTable() const { return burnInDepth() && !(flat() && s.growing()); }
    // A flat layout's burn-in reads the table in a pass of its own before
    // the frames flow; spatial video makes it in its scan.
    bool depthPrePass() const { return burnTable() && flat(); }

    // The time of the movie's first video frame in the .sup the extraction
    // writes (ffmpeg moves the file's start to 0).
    double videoStart() const { return video->startTime.value_or(0.0); }
    double fileStart() const { return m.startTime.value_or(videoStart()); }
    // Example: a file starting at 11.6 s whose video starts at 11.65 s gives 0.05. When the file's
    // start is unknown the video's own is used, which gives 0, and a video that seems to start
    // before its file is held at 0.
    double supVideoStart() const { return std::max(0.0, videoStart() - fileStart()); }

    // Shortest text for a time: 1.500000 becomes 1.5 and 2.000000 becomes 2. The point stops the
    // stripping, so 10.000000 keeps its own zero. A tiny negative value would end as -0, which is
    // turned into 0.
    static std::string seconds(double value)
    {
        std::string text = veltrine::formatFixed(value, 6);
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return text == "-0" ? "0" : text;
    }

    void depthArgs(Process& proc, int plane, double start) const
    {
        // Records where the six depth arguments begin, so it must be taken before they are
        // appended, and nothing may be inserted ahead of them later.
        proc.depthArgsAt = static_cast<int>(proc.argv.size());
        append(proc.argv, {"-depth", kDepthTable, "-plane", str(plane), "-start", seconds(start)});
    }

    int planeOf(int position) const
    {
        return subs[static_cast<size_t>(position)]->plane.value_or(0);
    }

    // A copy of the video track in Annex B for the depth table, without the
    // timestamp rewrite the decoder's copy gets.
    void offsetOutput(Pass& pass, Process& proc, int fd) const
    {
        // One more output of a process that may already have others, so `fd` must be a number that
        // process does not use yet. This goes after its inputs, since ffmpeg options apply to the
        // file that follows them.
        append(proc.argv, {"-map", "0:" + str(video->index), "-c:v", "copy", "-bsf:v",
                           "h264_mp4toannexb", "-f", "h264", "pipe:" + str(fd)});
        // The role is copied here, so proc.role has to be set before the call.
        pass.pipes.push_back({proc.role, fd, -1, "", 0, Port::OffsetMetadata});
        pass.depthTable = true;
    }

    bool hasPgsEmbedded() const
    {
        return std::any_of(embedded.begin(), embedded.end(),
                           [&](int p) { return isPgs(subs[static_cast<size_t>(p)]->codec); });
    }

    // ---- command-line pieces -------------------------------------------------

    Args ffmpeg(int progressFd) const
    {
        // -nostdin keeps ffmpeg from taking commands from the terminal or from swallowing input
        // that is not meant for it. As it cannot ask questions then, -y lets it replace a file
        // left by an earlier run.
        Args a{t.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-nostats"};
        if (progressFd >= 0)
            append(a, {"-progress", "pipe:" + str(progressFd)});
        a.push_back("-y");
        return a;
    }

    // The movie as an input of `proc`; through pellory while MakeMKV still
    // writes it. `limit` marks where a stopped run inserts "-t".
    void sourceInput(Pass& pass, Process& proc, bool limit, bool mayFollow = true) const
    {
        // Taken before -i, so an inserted -t limits how much of this input is read. audioCut()
        // marks a place after its input instead, where -t limits the output.
        if (limit)
            proc.limitAt = static_cast<int>(proc.argv.size());
        // The feeder's standard output becomes the standard input of `proc`, so a process can have
        // one such input at most. The feeder goes into pass.processes ahead of `proc`, which
        // callers add later. With mayFollow false even a growing title is opened as a file, for
        // passes that run after another has read it to its end.
        if (s.growing() && mayFollow) {
            Process feeder;
            feeder.role = "pellory-" + proc.role;
            feeder.kind = Process::Kind::Feeder;
            feeder.argv = {t.pellory, s.input, "0", str(*s.writerPid)};
            pass.pipes.push_back({feeder.role, 1, -1, proc.role, 0, Port::Text});
            pass.processes.push_back(std::move(feeder));
            append(proc.argv, {"-f", "matroska", "-i", "pipe:0"});
        } else {
            // The file: prefix keeps a path with a colon in it from being taken for a protocol
            // name.
            append(proc.argv, {"-i", "file:" + s.input});
        }
    }

    void eyeInputs(Process& proc, int firstFd) const
    {
        // Raw frames have no header, so format, size and rate must be spelled out for both.
        // Callers add these first, which makes the first view input 0 and the second view input 1,
        // as eyeChains() expects.
        for (int k = 0; k < 2; ++k)
            append(proc.argv, {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size,
                               "-framerate", rate, "-i", "pipe:" + str(firstFd + k)});
    }

    void videoCodec(Args& a, Container container) const
    {
        // Any encoder name other than libx264 means libx265, and libx265-10bit differs from it in
        // the pixel format alone.
        const bool hevc = s.encoder != "libx264";
        append(a, {"-c:v", hevc ? "libx265" : "libx264", "-preset", s.preset, "-crf", str(s.crf),
                   "-pix_fmt", s.encoder == "libx265-10bit" ? "yuv420p10le" : "yuv420p"});
        // libx265 prints its own messages, which ffmpeg's -loglevel does not silence.
        if (hevc)
            append(a, {"-x265-params", "log-level=error"});
        // Apple's players want HEVC in MP4 and MOV tagged hvc1, while ffmpeg would write hev1.
        // Matroska has no such tag, so a finishing step that copies video out of Matroska has to
        // set it itself.
        if (hevc && container != Container::Mkv)
            append(a, {"-tag:v", "hvc1"});
    }

    // AAC takes only the standard channel layouts (not 5.1(side), which most
    // discs use), and loudnorm works at 192 kHz: both are converted back.
    std::string aacFilter(const Stream& st) const
    {
        std::string chain;
        if (s.normalizeAudio()) {
            // Held within the ranges loudnorm accepts; a value outside them would make ffmpeg
            // refuse the whole filter graph.
            const int i = std::clamp(s.loudness, -70, -5);
            const int lra = std::clamp(s.loudnessRange, 1, 50);
            const double tp = std::clamp(s.truePeak, -9.0, 0.0);
            chain = "loudnorm=I=" + str(i) + ":LRA=" + str(lra)
                    + ":TP=" + veltrine::formatShortest(tp) + ",";
        }
        // Example for a 5.1 track at 48 kHz without loudness work:
        // aresample=48000,aformat=channel_layouts=5.1. An unknown sample rate becomes 48000.
        chain += "aresample=" + str(st.sampleRate > 0 ? st.sampleRate : 48000);
        // Indexed by channel count less one. There is no entry of its own for 7 channels, so they
        // become 7.1, as do 8 and more. With an unknown count the layout is left to ffmpeg.
        static const char* layouts[] = {"mono", "stereo", "3.0", "4.0", "5.0", "5.1", "7.1", "7.1"};
        if (st.channels > 0)
            chain += std::string(",aformat=channel_layouts=")
                     + layouts[std::min(st.channels, 8) - 1];
        return chain;
    }

    // Audio chains of a filter graph that feed two outputs: each track is
    // encoded once for both ([a<j>p], [a<j>q]).
    std::string sharedAudioGraph(int input) const
    {
        // A filter label can be used once, hence the asplit into two. Each chain starts with a
        // semicolon because the text is appended to the video graph. Example:
        // ;[2:1]aresample=48000,aformat=channel_layouts=stereo,asplit=2[a0p][a0q].
        std::string graph;
        int j = 0;
        for (const Stream* st : audioTracks) {
            const std::string n = str(j++);
            graph += ";[" + str(input) + ":" + str(st->index) + "]" + aacFilter(*st) + ",asplit=2[a"
                     + n + "p][a" + n + "q]";
        }
        return graph;
    }

    // `shared` names the output ('p' or 'q') whose labels of
    // sharedAudioGraph it takes; 0 maps the tracks themselves.
    void audioOutputs(Args& a, int input, Container container, char shared = 0) const
    {
        // Counts the audio streams of this output, which is how options such as -c:a:0 address
        // them; the stream's index in the movie appears in -map alone.
        int j = 0;
        for (const Stream* st : audioTracks) {
            const std::string n = str(j++);
            // The graph has filtered these already, and ffmpeg does not allow -filter:a on a
            // stream that comes out of -filter_complex.
            if (shared) {
                append(a, {"-map", "[a" + n + shared + "]", "-c:a:" + n, "aac", "-b:a:" + n,
                           aacBitrate(st->channels)});
                continue;
            }
            append(a, {"-map", str(input) + ":" + str(st->index)});
            if (s.copyAudio) {
                // For a track the container cannot take as it is: FLAC in Matroska, ALAC in MP4
                // and MOV.
                const char* lossless = container == Container::Mkv ? "flac" : "alac";
                append(a, {"-c:a:" + n, containerTakes(container, st->codec) ? "copy" : lossless});
            } else {
                append(a, {"-c:a:" + n, "aac", "-b:a:" + n, aacBitrate(st->channels),
                           "-filter:a:" + n, aacFilter(*st)});
            }
        }
    }

    std::string disposition(int position) const
    {
        // "0" is written out to clear the flags that ffmpeg would otherwise carry over from the
        // movie.
        return s.forced.count(position) ? "forced" : "0";
    }

    // Text subtitles as timed text, for MP4 and MOV.
    void textSubtitleOutputs(Args& a, int input) const
    {
        // Counts the output's subtitle streams from 0, so nothing else may map subtitles into the
        // same output before this.
        int j = 0;
        for (int p : embedded) {
            const std::string n = str(j++);
            append(a, {"-map", str(input) + ":" + str(subs[static_cast<size_t>(p)]->index),
                       "-c:s:" + n, "mov_text", "-disposition:s:" + n, disposition(p)});
        }
    }

    // Names the order of the eyes as layoutGraph() stacks them: [l] first, then [r].
    std::string stereoMode() const
    {
        return isTopAndBottom(s.layout) ? "top_bottom" : "left_right";
    }

    // Chains that turn the two eye inputs [0:v] (first view) and [1:v]
    // (second view) into [l] and [r], with the burn-in, plus [v2d] for a 2D
    // copy of the base view. `subInput` is the input that carries the
    // subtitle stream of a bitmap burn-in.
    std::vector<std::string> eyeChains(int subInput, bool copy2d) const
    {
        // The result has the same labels for each kind of burn-in, [l], [r] and, if asked for,
        // [v2d], so the callers need not know which one is in use.
        std::vector<std::string> chains;
        std::string first = "[0:v]";
        std::string second = "[1:v]";
        std::string base2d;
        // The 2D copy takes the first view before it is assigned to an eye. The split is needed
        // because an input label feeds one chain here.
        if (copy2d) {
            chains.push_back("[0:v]split=2[first][first2d]");
            first = "[first]";
            base2d = "[first2d]";
        }
        // The first view is the base view. When the base view belongs to the right eye, [1:v]
        // becomes the left; nothing after this line needs to know which view was which.
        const std::string left = s.baseViewIsRight ? second : first;
        const std::string right = s.baseViewIsRight ? first : second;
        if (burnBitmap()) {
            const std::string sub = "[" + str(subInput) + ":" + str(burn->index) + "]";
            // One copy of the subtitle pictures for each overlay that follows, two or three; an
            // output left unconnected would be an error.
            chains.push_back(sub + "split=" + (copy2d ? "3" : "2") + "[subl][subr]"
                             + (copy2d ? "[sub2d]" : ""));
            std::string l = left;
            if (burnInDepth()) {
                // sendcmd sends its commands as the left eye's frames pass through. They reach the
                // filters by instance name, which is why the overlays below are called overlay@l
                // and overlay@r; the 2D copy's overlay has no such name and stays where it is.
                chains.push_back(left + "sendcmd=f=" + kBurnCommands + "[lc]");
                l = "[lc]";
            }
            // eof_action=pass lets the video go on unchanged after the last subtitle picture.
            chains.push_back(l + "[subl]overlay@l=x=0:y=0:eof_action=pass[l]");
            chains.push_back(right + "[subr]overlay@r=x=0:y=0:eof_action=pass[r]");
            if (copy2d)
                chains.push_back(base2d + "[sub2d]overlay=x=0:y=0:eof_action=pass[v2d]");
        } else if (burnText()) {
            // The filter reads the text file itself, so there is no subtitle stream to split.
            // burnPreparation() must have written the file in an earlier pass.
            chains.push_back(left + "subtitles=" + kBurnText + "[l]");
            chains.push_back(right + "subtitles=" + kBurnText + "[r]");
            if (copy2d)
                chains.push_back(base2d + "subtitles=" + kBurnText + "[v2d]");
        } else {
            // null passes frames through untouched and just gives them the expected label.
            chains.push_back(left + "null[l]");
            chains.push_back(right + "null[r]");
            if (copy2d)
                chains.push_back(base2d + "null[v2d]");
        }
        return chains;
    }

    std::string layoutGraph(int subInput, bool copy2d) const
    {
        auto chains = eyeChains(subInput, copy2d);
        const int w = video->width;
        const int h = video->height;
        const bool tab = isTopAndBottom(s.layout);
        const char* stack = tab ? "vstack" : "hstack";
        // Each eye is shrunk along the stacking direction and rounded down to an even size: 1080
        // lines become 540, and 1082 become 540 as well, not 541. The stacked frame is then about
        // as large as one full eye.
        if (isHalfLayout(s.layout)) {
            const std::string scale = tab ? "scale=w=" + str(w) + ":h=" + str((h / 2) & ~1)
                                          : "scale=w=" + str((w / 2) & ~1) + ":h=" + str(h);
            chains.push_back("[l]" + scale + "[l2]");
            chains.push_back("[r]" + scale + "[r2]");
            // scale changes the pixel aspect ratio to preserve the eye's display shape; setsar=1
            // makes the pixels of the joined frame square again.
            chains.push_back(std::string("[l2][r2]") + stack + "=inputs=2,setsar=1[v3d]");
        } else {
            chains.push_back(std::string("[l][r]") + stack + "=inputs=2,setsar=1[v3d]");
        }
        std::string graph;
        for (const auto& c : chains)
            graph += (graph.empty() ? "" : ";") + c;
        return graph;
    }

    std::string videoOnly(const std::string& out) const { return out + ".video_only.mkv"; }

    // demuxer -> decoder -> FIFOs the runner reads as the two eye streams.
    void decoding(Pass& pass, bool mayFollow, bool table = false)
    {
        // Reads the movie and passes its H.264 on to the decoder. It copies the stream, so frames
        // are decoded once, by the MVC decoder.
        Process demuxer;
        demuxer.role = "demuxer";
        demuxer.kind = Process::Kind::Feeder;
        // Its progress tells whether it passed on any video at all: one that
        // ends well having written nothing is to blame, not the decoder.
        const int progressFd = table ? 4 : 3;
        demuxer.argv = ffmpeg(progressFd);
        sourceInput(pass, demuxer, false, mayFollow);
        // setts=ts=N replaces the timestamps with the running packet number, so gaps or jumps in
        // the movie's clock do not matter to this output.
        append(demuxer.argv, {"-map", "0:" + str(video->index), "-c:v", "copy", "-bsf:v",
                              "h264_mp4toannexb,setts=ts=N", "-f", "h264", "pipe:1"});
        if (table)
            offsetOutput(pass, demuxer, 3);
        pass.pipes.push_back({"demuxer", progressFd, -1, "", 0, Port::FfmpegProgress});
        Process decoder;
        decoder.role = "decoder";
        decoder.kind = Process::Kind::Feeder;
        decoder.argv = {t.decoder, kFirstView, kSecondView};
        pass.pipes.push_back({"demuxer", 1, -1, "decoder", 0, Port::Text});
        pass.processes.push_back(std::move(demuxer));
        pass.processes.push_back(std::move(decoder));
        // The order gives the eyes their numbers: in pipes whose source role is empty, 0 is the
        // first view and 1 is the second.
        pass.eyeFifos = {kFirstView, kSecondView};
        pass.decoderRole = "decoder";
        pass.demuxerRole = "demuxer";
        pass.eyeWidth = video->width;
        pass.eyeHeight = video->height;
        pass.eyeFps = frameRateValue(rate).value_or(0);
        pass.boost = s.boostDarkScenes;
        addScratch(kFirstView);
        addScratch(kSecondView);
    }

    // The base view shrunk to grey frames for nuvanta, whose table comes back
    // to the runner.
    void analysis(Pass& pass, Process::Kind kind, bool progress)
    {
        // Two processes: ffmpeg decodes the base view into small grey frames, and nuvanta reads
        // them from its standard input. No frame is dropped or repeated on the way (-fps_mode
        // passthrough), so the table stays in step with the video.
        Process a;
        a.role = "analysis";
        a.kind = kind;
        a.argv = ffmpeg(progress ? 3 : -1);
        sourceInput(pass, a, false);
        append(a.argv, {"-map", "0:" + str(video->index), "-vf",
                        "scale=240:136:in_range=tv:out_range=tv,format=gray", "-fps_mode",
                        "passthrough", "-bsf:v", "setts=ts=N", "-f", "rawvideo", "pipe:1"});
        Process n;
        n.role = "nuvanta";
        n.kind = kind;
        n.argv = {t.nuvanta, "-o", "/dev/fd/3", "-fps", rate};
        pass.pipes.push_back({"analysis", 1, -1, "nuvanta", 0, Port::Text});
        pass.pipes.push_back({"nuvanta", 3, -1, "", 0, Port::BoostTable});
        // Asked for when this is the main work of its pass; beside an encoder it is a helper and
        // the encoder reports instead.
        if (progress) {
            pass.pipes.push_back({"analysis", 3, -1, "", 0, Port::FfmpegProgress});
            pass.progressRole = "analysis";
        }
        // Keep these two last and in this order: spatialScanStep() finds the ffmpeg process as the
        // second from the end. Counting from the end also holds when a feeder has been added
        // before them.
        pass.processes.push_back(std::move(a));
        pass.processes.push_back(std::move(n));
    }

    void addScratch(const std::string& name)
    {
        auto& list = plan.scratch;
        if (std::find(list.begin(), list.end(), name) == list.end())
            list.push_back(name);
    }

    void addIntermediate(const std::string& path)
    {
        if (std::find(plan.intermediates.begin(), plan.intermediates.end(), path)
            == plan.intermediates.end())
            plan.intermediates.push_back(path);
    }

    // Passes that prepare a burn-in before the frames flow.
    void burnPreparation(Step& step)
    {
        // The subtitles filter needs a complete file, so the track is converted to ASS in a pass
        // of its own.
        if (burnText()) {
            Pass pass;
            Process x;
            x.role = "subtitles";
            x.argv = ffmpeg(-1);
            sourceInput(pass, x, false);
            append(x.argv, {"-map", "0:" + str(burn->index), "-c:s", "ass", "-f", "ass",
                            std::string("file:") + kBurnText});
            pass.processes.push_back(std::move(x));
            step.passes.push_back(std::move(pass));
            addScratch(kBurnText);
        }
        // The video goes once through ffmpeg as a plain copy just to collect the offsets. The
        // title is complete in this case, so it is opened directly, and descriptor 1 is free
        // because there is no other output.
        if (depthPrePass()) {
            Pass pass;
            Process d;
            d.role = "depth";
            d.argv = ffmpeg(-1);
            sourceInput(pass, d, false, false);
            offsetOutput(pass, d, 1);
            pass.demuxerRole = "depth";
            pass.processes.push_back(std::move(d));
            step.passes.push_back(std::move(pass));
        }
        if (burnInDepth()) {
            // Without a depth table the commands hold the subtitles at screen depth.
            Pass pass;
            // Runs after the pass that fills the depth table, which for spatial video belongs to
            // the scan step. Its output is the file that sendcmd opens in the next pass, so it
            // must be complete before then.
            Process c;
            c.role = "tessaly";
            c.argv = {t.tessaly, "commands"};
            // sendcmd sits on the left eye, whose frames are timed from 0.
            if (burnTable())
                depthArgs(c, planeOf(*s.burnIn), 0.0);
            c.stdoutFile = kBurnCommands;
            pass.processes.push_back(std::move(c));
            step.passes.push_back(std::move(pass));
            addScratch(kBurnCommands);
        }
    }

    Step newStep(const std::string& name, Step::Kind kind) const
    {
        // The number comes from the steps already in the plan, so a step has to be pushed before
        // the next one is created, or both would get the same number.
        Step step;
        step.number = static_cast<int>(plan.steps.size()) + 1;
        step.name = name;
        step.kind = kind;
        return step;
    }

    // ---- flat layouts --------------------------------------------------------

    void flatSteps()
    {
        // An mp4 from a complete file is written in one pass: no full-size
        // intermediate fits its space budget.
        const bool single = !mkv() && !s.growing();
        // In one pass the encoder writes the partial output itself. Otherwise it writes video
        // alone into a Matroska file, even when MP4 or MOV is wanted, and later steps build the
        // output from that.
        const std::string videoP = single ? PW : videoOnly(P);
        const std::string videoQ = hasCopy2d() ? (single ? QW : videoOnly(Q)) : std::string();

        Step frames = newStep("convert", Step::Kind::Frames);
        frames.partialVideo = videoP;
        // Its passes go into the step before the frame pass, which opens the files they write.
        burnPreparation(frames);
        Pass pass;
        // The depth table is collected beside the decoding when embedded PGS tracks need it and no
        // earlier pass has made it. That is soon enough, since those tracks are rewritten in a
        // later step.
        decoding(pass, true, pgsInDepth() && !depthPrePass());
        if (s.boostDarkScenes)
            analysis(pass, Process::Kind::Helper, false);

        Process enc;
        enc.role = "encoder";
        enc.kind = Process::Kind::Main;
        // Only an encoder that also reads the movie's audio needs a SIGINT
        // to end after a stop; the others end with their video input.
        enc.interruptOnStop = single;
        // The encoder's descriptors: 3 and 4 are the eyes, 5 is the progress report. The pipes
        // added further down repeat these numbers.
        enc.argv = ffmpeg(5);
        eyeInputs(enc, 3);
        // The movie itself is a third input, number 2, when audio and chapters are taken from it
        // in this pass or when it supplies the pictures of a bitmap burn-in.
        const bool needSource = single || burnBitmap();
        const int src = 2;
        if (needSource)
            sourceInput(pass, enc, false);
        // With a 2D copy the audio is encoded (and normalised) once for both files.
        const bool sharedAudio = single && hasCopy2d() && !s.copyAudio && !audioTracks.empty();
        // The audio chains are added when two files need the same encoded audio. Copied tracks do
        // without them, since an input stream may be mapped to any number of outputs.
        append(enc.argv, {"-filter_complex", layoutGraph(src, hasCopy2d())
                                                 + (sharedAudio ? sharedAudioGraph(src) : "")});
        // Appends the options of one output file and then its name. The name must come last,
        // because ffmpeg applies options to the file that follows them.
        auto output = [&](const std::string& label, const std::string& file, bool stereo) {
            append(enc.argv, {"-map", "[" + label + "]", "-fps_mode", "passthrough"});
            videoCodec(enc.argv, single ? s.container : Container::Mkv);
            // The eye order is recorded in the Matroska file and not in an MP4 or MOV written in
            // one pass; the 2D copy gets no such mark.
            if (stereo && (mkv() || !single))
                append(enc.argv, {"-metadata:s:v:0", "stereo_mode=" + stereoMode()});
            if (single) {
                // 'p' and 'q' pick the two halves of each asplit, one for the 3D file and one for
                // the 2D copy, so no label is used twice.
                audioOutputs(enc.argv, src, s.container, sharedAudio ? (stereo ? 'p' : 'q') : 0);
                textSubtitleOutputs(enc.argv, src);
                append(enc.argv, {"-map_chapters", str(src), "-map_metadata", str(src), "-f",
                                  muxer(s.container)});
            } else {
                // Chapters and tags are left out here and come from the movie in the audio step.
                append(enc.argv, {"-map_chapters", "-1", "-map_metadata", "-1", "-f", "matroska"});
            }
            enc.argv.push_back("file:" + file);
        };
        output("v3d", videoP, true);
        if (hasCopy2d())
            output("v2d", videoQ, false);
        // Eye 0 goes to descriptor 3 and eye 1 to 4, the order that eyeInputs() wrote. Left and
        // right are sorted out in the filter graph, so the numbers are not swapped here.
        pass.pipes.push_back({"", 0, 0, "encoder", 3, Port::Text});
        pass.pipes.push_back({"", 0, 1, "encoder", 4, Port::Text});
        pass.pipes.push_back({"encoder", 5, -1, "", 0, Port::FfmpegProgress});
        pass.progressRole = "encoder";
        pass.processes.push_back(std::move(enc));
        frames.passes.push_back(std::move(pass));
        // Each file written in one pass together with audio gets a prepared cut of its own;
        // without audio there is none to plan.
        if (single && !audioTracks.empty()) {
            frames.audioCuts.push_back(audioCut(videoP, P));
            if (hasCopy2d())
                frames.audioCuts.push_back(audioCut(videoQ, Q));
        }
        plan.steps.push_back(std::move(frames));
        if (!single) {
            addIntermediate(videoP);
            if (hasCopy2d())
                addIntermediate(videoQ);
        }
        if (single)
            return;

        // Matroska subtitles need a step after the audio, so the audio step then writes an .av.mkv
        // file between the two; without them it writes the partial output directly.
        const bool subtitleSteps = mkv() && !embedded.empty();
        const std::string audioTarget = subtitleSteps ? P + ".av.mkv" : PW;
        finishingAudio(videoP, audioTarget);
        if (subtitleSteps) {
            addIntermediate(audioTarget);
            if (hasPgsEmbedded())
                pgsPreparation();
            embedStep(audioTarget, PW, true);
        }
        // Stays last: the 2D copy takes its audio from PW, which must be finished.
        if (hasCopy2d())
            copy2dSteps(videoQ);
    }

    // A kept one-pass file copied up to its video's end (see AudioCut); the
    // copy's name, too, marks it incomplete.
    AudioCut audioCut(const std::string& file, const std::string& product) const
    {
        // Copies the streams without encoding them again. These files are MP4 or MOV, so HEVC
        // needs its hvc1 tag here without a test for the container.
        AudioCut cut;
        cut.file = file;
        cut.cut = partialName(product, ".cut");
        Process copy;
        copy.role = "cut";
        copy.argv = ffmpeg(3);
        append(copy.argv, {"-i", "file:" + file, "-map", "0", "-c", "copy"});
        if (s.encoder != "libx264")
            append(copy.argv, {"-tag:v", "hvc1"});
        append(copy.argv, {"-map_chapters", "0", "-map_metadata", "0"});
        // Marked after the input and its mappings, so a -t inserted here shortens the written
        // file, video and audio alike.
        copy.limitAt = static_cast<int>(copy.argv.size());
        append(copy.argv, {"-f", muxer(s.container), "file:" + cut.cut});
        cut.pass.pipes.push_back({"cut", 3, -1, "", 0, Port::FfmpegProgress});
        cut.pass.progressRole = "cut";
        // The copy should come out about as large as the file it is made from.
        cut.pass.expectedBytesOf.push_back(file);
        cut.pass.processes.push_back(std::move(copy));
        return cut;
    }

    // Video of the frame pass + audio (and for MP4 timed text) from the movie.
    void finishingAudio(const std::string& videoFile, const std::string& target)
    {
        Step step = newStep("audio", Step::Kind::Finishing);
        Pass pass;
        pass.name = "audio";
        Process mux;
        mux.role = "audio";
        mux.argv = ffmpeg(3);
        // The converted video is input 0 and the movie is input 1; the mappings below rely on
        // that.
        append(mux.argv, {"-i", "file:" + videoFile});
        // The frame pass has read a growing title to its end, so the movie is opened as a plain
        // file. The limit mark is placed before this input, so after a stop just the movie is
        // shortened, not the video already made.
        sourceInput(pass, mux, true, false);
        append(mux.argv, {"-map", "0:v:0", "-c:v", "copy"});
        if (s.encoder != "libx264" && !mkv())
            append(mux.argv, {"-tag:v", "hvc1"});
        audioOutputs(mux.argv, 1, s.container);
        // For Matroska this file must stay without subtitles: embedStep() counts its own from 0.
        if (!mkv())
            textSubtitleOutputs(mux.argv, 1);
        append(mux.argv, {"-map_chapters", "1", "-map_metadata", "1", "-f", muxer(s.container),
                          "file:" + target});
        pass.pipes.push_back({"audio", 3, -1, "", 0, Port::FfmpegProgress});
        pass.progressRole = "audio";
        pass.processes.push_back(std::move(mux));
        // The video now exists a second time in the target, so the intermediate can go once this
        // pass is done.
        pass.removeAfter.push_back(videoFile);
        step.passes.push_back(std::move(pass));
        plan.steps.push_back(std::move(step));
    }

    // Every embedded PGS track rewritten by tessaly for the layout, gathered
    // into one small Matroska file beside the output.
    void pgsPreparation()
    {
        const std::string subsFile = P + ".subs";
        addIntermediate(subsFile);
        Step step = newStep("subtitles", Step::Kind::Finishing);
        Pass pass;
        pass.name = "subtitle";
        Process extractor;
        extractor.role = "extractor";
        extractor.argv = ffmpeg(3);
        sourceInput(pass, extractor, true, false);
        Process muxer;
        muxer.role = "muxer";
        muxer.argv = ffmpeg(-1);
        // The subtitles keep their time against the first video frame, which
        // the joined movie puts at 0: a subtitle-only input would otherwise
        // be moved to start at 0.
        muxer.argv.push_back("-copyts");
        // Counts the PGS tracks alone, not the embedded ones. Example for k = 1: the extractor
        // writes to descriptor 5, tessaly-2 reads it as standard input, and its output reaches the
        // muxer on 4. The extractor starts at 4 because 3 is its progress report; the muxer has
        // none and starts at 3.
        int k = 0;
        for (int p : embedded) {
            const Stream* st = subs[static_cast<size_t>(p)];
            if (!isPgs(st->codec))
                continue;
            const std::string role = "tessaly-" + str(k + 1);
            append(extractor.argv, {"-map", "0:" + str(st->index), "-c", "copy", "-f", "sup",
                                    "pipe:" + str(4 + k)});
            // -itsoffset applies to the input after it, so it is repeated for each one. If the
            // video starts 0.05 s into the file, the subtitles are moved by -0.05.
            append(muxer.argv, {"-itsoffset", seconds(-supVideoStart()), "-f", "sup", "-i",
                                "pipe:" + str(3 + k)});
            Process tessaly;
            tessaly.role = role;
            tessaly.argv = {t.tessaly, tessalyLayout(s.layout)};
            // tessaly is given the same start, so it can match the subtitle times, which still
            // include it at this point, to a table counted from the first frame.
            if (pgsInDepth())
                depthArgs(tessaly, planeOf(p), supVideoStart());
            pass.pipes.push_back({"extractor", 4 + k, -1, role, 0, Port::Text});
            pass.pipes.push_back({role, 1, -1, "muxer", 3 + k, Port::Text});
            pass.processes.push_back(std::move(tessaly));
            ++k;
        }
        // One stream per input, in order: stream k of this file is the k-th embedded PGS track,
        // which is how embedStep() finds it.
        for (int i = 0; i < k; ++i)
            append(muxer.argv, {"-map", str(i) + ":0"});
        append(muxer.argv, {"-c", "copy", "-f", "matroska", "file:" + subsFile});
        pass.pipes.push_back({"extractor", 3, -1, "", 0, Port::FfmpegProgress});
        pass.progressRole = "extractor";
        // Put in front after the loop, because the loop was still adding to its command line.
        pass.processes.insert(pass.processes.begin(), std::move(extractor));
        pass.processes.push_back(std::move(muxer));
        step.passes.push_back(std::move(pass));
        plan.steps.push_back(std::move(step));
    }

    // The final Matroska file: everything of `from` plus the embedded
    // subtitle tracks (PGS from the prepared file when `placed`, else as the
    // movie has them).
    void embedStep(const std::string& from, const std::string& target, bool placed)
    {
        // For the 2D copy `placed` is false: its picture has no second eye to match, so the PGS
        // tracks are taken from the movie as they are.
        const bool usePrepared = placed && hasPgsEmbedded();
        const std::string subsFile = P + ".subs";
        Step step = newStep(placed ? "embed" : "copy2d", Step::Kind::Finishing);
        Pass pass;
        pass.name = "subtitle";
        Process mux;
        mux.role = "subtitles";
        mux.argv = ffmpeg(3);
        // Times as the inputs have them (the prepared subtitles start where
        // their first one shows), the movie's moved so that its first video
        // frame is at 0 like the converted video's.
        append(mux.argv, {"-copyts", "-i", "file:" + from});
        if (usePrepared)
            append(mux.argv, {"-i", "file:" + subsFile});
        // Input 0 is the file being completed. The prepared subtitles, when used, are input 1 and
        // push the movie to input 2.
        const int src = usePrepared ? 2 : 1;
        // Affects the next input alone, the movie: with video starting at 11.65 s its subtitles
        // are moved by -11.65.
        append(mux.argv, {"-itsoffset", seconds(-videoStart())});
        sourceInput(pass, mux, true, false);
        append(mux.argv, {"-map", "0"});
        // j numbers the subtitle streams of the output and k those in the prepared file. With
        // text, PGS, PGS embedded, the last one is output subtitle 2 but stream 1 of the prepared
        // file. Both must advance in the order of `embedded`.
        int j = 0;
        int k = 0;
        for (int p : embedded) {
            const Stream* st = subs[static_cast<size_t>(p)];
            const std::string n = str(j++);
            if (usePrepared && isPgs(st->codec)) {
                append(mux.argv, {"-map", "1:" + str(k++)});
                // A .sup stream carries neither language nor title, so they were lost on the way
                // through tessaly and are written again from the movie's data. Tracks mapped from
                // the movie keep theirs.
                if (!st->language.empty())
                    append(mux.argv, {"-metadata:s:s:" + n, "language=" + st->language});
                if (!st->title.empty())
                    append(mux.argv, {"-metadata:s:s:" + n, "title=" + st->title});
            } else {
                append(mux.argv, {"-map", str(src) + ":" + str(st->index)});
            }
            append(mux.argv, {"-disposition:s:" + n, disposition(p)});
        }
        append(mux.argv, {"-c", "copy", "-f", "matroska", "file:" + target});
        pass.pipes.push_back({"subtitles", 3, -1, "", 0, Port::FfmpegProgress});
        pass.progressRole = "subtitles";
        pass.expectedBytesOf.push_back(from);
        if (usePrepared)
            pass.expectedBytesOf.push_back(subsFile);
        // Both are used up here. The prepared subtitles are not needed for the 2D copy, which
        // reads the movie.
        pass.removeAfter.push_back(from);
        if (usePrepared)
            pass.removeAfter.push_back(subsFile);
        pass.processes.push_back(std::move(mux));
        step.passes.push_back(std::move(pass));
        plan.steps.push_back(std::move(step));
    }

    // The 2D copy takes its audio (and MP4 timed text) from the finished
    // output, so the audio is encoded and normalised once.
    void copy2dSteps(const std::string& videoQ)
    {
        const bool subtitleSteps = mkv() && !embedded.empty();
        const std::string target = subtitleSteps ? Q + ".av.mkv" : QW;
        Step step = newStep("copy2d", Step::Kind::Finishing);
        Pass pass;
        pass.name = "audio";
        Process mux;
        mux.role = "copy2d";
        mux.argv = ffmpeg(3);
        // The question mark makes the audio mapping optional, so an output without audio does not
        // make ffmpeg fail.
        append(mux.argv,
               {"-i", "file:" + videoQ, "-i", "file:" + PW, "-map", "0:v:0", "-map", "1:a?"});
        // MP4 and MOV already have their timed text in the finished file. For Matroska the
        // subtitles there were rewritten for the 3D layout, so embedStep() adds the movie's own
        // instead.
        if (!mkv())
            append(mux.argv, {"-map", "1:s?"});
        append(mux.argv, {"-c", "copy"});
        if (s.encoder != "libx264" && !mkv())
            append(mux.argv, {"-tag:v", "hvc1"});
        append(mux.argv, {"-map_chapters", "1", "-map_metadata", "1", "-f", muxer(s.container),
                          "file:" + target});
        pass.pipes.push_back({"copy2d", 3, -1, "", 0, Port::FfmpegProgress});
        pass.progressRole = "copy2d";
        pass.removeAfter.push_back(videoQ);
        pass.processes.push_back(std::move(mux));
        step.passes.push_back(std::move(pass));
        plan.steps.push_back(std::move(step));
        if (subtitleSteps) {
            addIntermediate(target);
            embedStep(target, QW, false);
        }
    }

    // ---- spatial video -------------------------------------------------------

    void spatialSteps()
    {
        const std::string videoP = P + ".video_only.mov";
        const std::string videoQ = hasCopy2d() ? Q + ".video_only.mov" : std::string();
        const std::string extra = P + ".temp.mov";
        // Registered before the steps that write them, so the plan lists each large file it will
        // leave on the way.
        addIntermediate(videoP);
        if (hasCopy2d())
            addIntermediate(videoQ);
        // The order is fixed: the scan supplies the boost and depth tables, the encode step uses
        // them, and the finishing step joins what the encode step wrote.
        spatialScanStep();
        spatialEncodeStep(videoP, videoQ);
        spatialFinishStep(videoP, videoQ, extra);
    }

    // Step 1 reads every frame of the base view: it follows a title that
    // MakeMKV is still writing to its end, and builds the boost table before
    // the MV-HEVC pass needs it.
    void spatialScanStep()
    {
        Step scan = newStep("scan", Step::Kind::Scan);
        Pass scanPass;
        if (s.boostDarkScenes) {
            analysis(scanPass, Process::Kind::Main, true);
            // The second process from the end is the ffmpeg that analysis() added. It already
            // writes frames to 1 and progress to 3, so the offsets go to 4.
            if (burnTable())
                offsetOutput(scanPass, scanPass.processes[scanPass.processes.size() - 2], 4);
        } else {
            Process reader;
            reader.role = "scan";
            reader.argv = ffmpeg(3);
            sourceInput(scanPass, reader, false);
            // Copies packets into the null muxer: the whole track is read and counted without
            // decoding it.
            append(reader.argv, {"-map", "0:" + str(video->index), "-c", "copy", "-f", "null", "-"});
            if (burnTable())
                offsetOutput(scanPass, reader, 4);
            scanPass.pipes.push_back({"scan", 3, -1, "", 0, Port::FfmpegProgress});
            scanPass.progressRole = "scan";
            scanPass.processes.push_back(std::move(reader));
        }
        // The process that reads the movie is also the one that reports progress, whichever branch
        // was taken.
        scanPass.demuxerRole = scanPass.progressRole;
        scan.passes.push_back(std::move(scanPass));
        plan.steps.push_back(std::move(scan));
    }

    // Step 2: the decoded eyes into lumivex, through ffmpeg when subtitles
    // are burnt in or a 2D copy is made.
    void spatialEncodeStep(const std::string& videoP, const std::string& videoQ)
    {
        Step spatial = newStep("spatial", Step::Kind::Spatial);
        spatial.partialVideo = videoP;
        // The depth table comes from the scan step, so no extra pass over the video is planned
        // here; what remains is the text conversion or the tessaly commands.
        burnPreparation(spatial);
        Pass pass;
        // The scan has followed the title to its end, so the movie is read as a plain file from
        // here on.
        decoding(pass, false);
        Process lumivex = lumivexProcess(videoP);
        // Without subtitles or a 2D copy there is nothing to filter, and the eyes go straight to
        // lumivex. Descriptor 3 takes the left eye, so with the base view on the right the two eye
        // numbers are swapped.
        if (burn || hasCopy2d()) {
            eyesFilter(pass, videoQ);
        } else {
            pass.pipes.push_back({"", 0, s.baseViewIsRight ? 1 : 0, "lumivex", 3, Port::Text});
            pass.pipes.push_back({"", 0, s.baseViewIsRight ? 0 : 1, "lumivex", 4, Port::Text});
        }
        // lumivex reports its frames on standard output, which drives the progress of this step.
        pass.pipes.push_back({"lumivex", 1, -1, "", 0, Port::FrameLines});
        pass.progressRole = "lumivex";
        pass.processes.push_back(std::move(lumivex));
        spatial.passes.push_back(std::move(pass));
        plan.steps.push_back(std::move(spatial));
    }

    Process lumivexProcess(const std::string& videoP)
    {
        Process lumivex;
        lumivex.role = "lumivex";
        const double fps = *frameRateValue(rate);
        // Turns the CRF scale, where lower is better, into a quality from 0 to 1. Example: 18
        // gives 20 / 26 = 0.769; 12 and below give 1, and 38 and above give 0.
        const double quality = std::clamp((38.0 - s.crf) / 26.0, 0.0, 1.0);
        // The arguments are positional, so their order must be kept. /dev/fd/3 and /dev/fd/4 are
        // the left and right eyes that the pipes of spatialEncodeStep() and eyesFilter() connect.
        lumivex.argv = {t.lumivex,
                        "/dev/fd/3",
                        "/dev/fd/4",
                        videoP,
                        str(video->width),
                        str(video->height),
                        veltrine::formatShortestWithPoint(fps),
                        "90.0",
                        "0",
                        veltrine::formatFixed(quality, 3)};
        return lumivex;
    }

    // ffmpeg between the relay and lumivex burns the subtitles in and encodes
    // the 2D copy from the same frames.
    void eyesFilter(Pass& pass, const std::string& videoQ)
    {
        Process eyes;
        eyes.role = "eyes";
        // No progress report here, as lumivex further down the chain counts the frames.
        eyes.argv = ffmpeg(-1);
        eyeInputs(eyes, 3);
        // Becomes input 2 after the two eyes, the number handed to eyeChains() below. A text
        // burn-in reads its file inside the filter and needs no input.
        if (burnBitmap()) {
            append(eyes.argv, {"-i", "file:" + s.input});
        }
        std::string graph;
        for (const auto& c : eyeChains(2, hasCopy2d()))
            graph += (graph.empty() ? "" : ";") + c;
        append(eyes.argv, {"-filter_complex", graph});
        // Raw frames without a header, so pixel format and size must be those lumivex is started
        // with. Both eyes are made from the same filter graph.
        append(eyes.argv, {"-map", "[l]", "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f",
                           "rawvideo", "pipe:5"});
        append(eyes.argv, {"-map", "[r]", "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f",
                           "rawvideo", "pipe:6"});
        if (hasCopy2d()) {
            append(eyes.argv, {"-map", "[v2d]", "-fps_mode", "passthrough"});
            // MOV is named so that HEVC gets the hvc1 tag now; the later steps just copy this
            // video.
            videoCodec(eyes.argv, Container::Mov);
            append(eyes.argv,
                   {"-map_chapters", "-1", "-map_metadata", "-1", "-f", "mov", "file:" + videoQ});
        }
        pass.pipes.push_back({"", 0, 0, "eyes", 3, Port::Text});
        pass.pipes.push_back({"", 0, 1, "eyes", 4, Port::Text});
        // Not swapped for a base view on the right: eyeChains() has already made [l] the left eye.
        pass.pipes.push_back({"eyes", 5, -1, "lumivex", 3, Port::Text});
        pass.pipes.push_back({"eyes", 6, -1, "lumivex", 4, Port::Text});
        pass.processes.push_back(std::move(eyes));
    }

    // Step 3: audio and text subtitles into a movie of their own, joined with
    // the spatial video; then the 2D copy gets the same extras.
    void spatialFinishStep(const std::string& videoP, const std::string& videoQ,
                           const std::string& extra)
    {
        Step finish = newStep("audio", Step::Kind::Finishing);
        // With no audio and no embedded subtitles there is nothing to join, and the extra movie is
        // not made at all.
        const bool extras = !audioTracks.empty() || !embedded.empty();
        if (extras) {
            addIntermediate(extra);
            finish.passes.push_back(spatialExtrasPass(extra));
        }
        Pass mux;
        mux.name = extras ? "mux" : "finish";
        // Joining is done by the merge rather than by ffmpeg, so that the spatial boxes of the
        // video track survive. Without extras a rename is enough.
        if (extras) {
            mux.merge = Merge{videoP, extra, PW};
            mux.expectedBytesOf = {videoP, extra};
        } else {
            mux.rename = Rename{videoP, PW};
        }
        mux.removeAfter.push_back(videoP);
        // The 2D copy still needs the extra movie; in that case spatialCopy2dPass() removes it
        // when done.
        if (!hasCopy2d() && extras)
            mux.removeAfter.push_back(extra);
        finish.passes.push_back(std::move(mux));
        if (hasCopy2d())
            finish.passes.push_back(spatialCopy2dPass(videoQ, extras, extra));
        plan.steps.push_back(std::move(finish));
    }

    Pass spatialExtrasPass(const std::string& extra)
    {
        Pass audio;
        audio.name = "audio";
        Process a;
        a.role = "audio";
        a.argv = ffmpeg(3);
        sourceInput(audio, a, true, false);
        // The movie is the single input here, so it is number 0, and the tracks are chosen for
        // MOV, the format of the extra file.
        audioOutputs(a.argv, 0, Container::Mov);
        textSubtitleOutputs(a.argv, 0);
        append(a.argv, {"-map_chapters", "0", "-map_metadata", "0", "-f", "mov", "file:" + extra});
        audio.pipes.push_back({"audio", 3, -1, "", 0, Port::FfmpegProgress});
        audio.progressRole = "audio";
        // The scan has followed the movie to its end: its audio can be
        // encoded beside the MV-HEVC pass instead of after it.
        audio.early = true;
        audio.processes.push_back(std::move(a));
        return audio;
    }

    Pass spatialCopy2dPass(const std::string& videoQ, bool extras, const std::string& extra)
    {
        Pass copy;
        copy.name = "copy2d";
        Process c;
        c.role = "copy2d";
        c.argv = ffmpeg(3);
        // The 2D video is input 0 and the extra movie, if there is one, is input 1.
        append(c.argv, {"-i", "file:" + videoQ});
        if (extras)
            append(c.argv, {"-i", "file:" + extra});
        append(c.argv, {"-map", "0:v:0"});
        // The chapter track comes back as chapters, not as a stream; and
        // ffmpeg reads its own timed text back with a tag its muxer
        // refuses, so the text is written anew.
        if (extras)
            append(c.argv, {"-map", "1:a?", "-map", "1:s?", "-map_chapters", "1"});
        // -c:s comes after -c copy and overrides it for subtitles alone; audio and video are still
        // copied.
        append(c.argv, {"-c", "copy", "-c:s", "mov_text", "-f", "mov", "file:" + QW});
        copy.pipes.push_back({"copy2d", 3, -1, "", 0, Port::FfmpegProgress});
        copy.progressRole = "copy2d";
        copy.removeAfter.push_back(videoQ);
        if (extras)
            copy.removeAfter.push_back(extra);
        copy.processes.push_back(std::move(c));
        return copy;
    }
};

} // namespace

PlanResult makePlan(const Settings& settings, const MediaInfo& media, const Tools& tools)
{
    return Builder(settings, media, tools).build();
}

// Builds the name of an unfinished file: the output's path, the kind and .partial, with the end of
// the file name cut off where the result would be too long for a file system.
std::string partialName(const std::string& output, const std::string& kind)
{
    // Most file systems take names of at most 255 bytes.
    constexpr size_t kNameMax = 255;
    const std::string suffix = kind + kPartial;
    const size_t slash = output.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // With an empty kind the suffix is 8 bytes and leaves 247 for the name; with .cut it is 12 and
    // leaves 243. Folders in front of the last slash do not count.
    const size_t room = kNameMax - suffix.size();
    std::string kept = output;
    if (kept.size() - nameStart > room) {
        // Cut at a character's start, so that the name stays UTF-8.
        size_t end = nameStart + room;
        // kept[end] is the first byte to be dropped. While it is a continuation byte (binary
        // 10xxxxxx) the cut lies inside a character, so it moves back until that whole character
        // is dropped.
        while (end > nameStart && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80)
            --end;
        kept.resize(end);
    }
    return kept + suffix;
}

} // namespace ostrivane
