/*
 * Turns the positional argument texts into one typed Settings value, or into a single error
 * sentence at the first text that does not fit. parseSettings reads the arguments through the
 * small readers above it, which return nullopt for text they refuse, and fills a local Settings
 * that reaches the result after the last check has passed. The remaining functions answer
 * questions about finished settings: embeddedPositions filters the subtitle choice against the
 * tracks that exist, and expectedStepCount builds on that filtered list to predict how many steps
 * the run will have.
 */
#include "Settings.h"

#include "NumberText.h"
#include "ScriptArguments.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace ostrivane {

namespace {

// Compares from the last character backwards, so "Movie.MKV" matches ".mkv".
bool endsWithNoCase(const std::string& text, const std::string& suffix)
{
    // std::equal below walks the whole suffix and does not check where the text ends, so a shorter
    // text has to be turned away first.
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the casts.
        return std::tolower(static_cast<unsigned char>(a))
               == std::tolower(static_cast<unsigned char>(b));
    });
}

// Works on the text alone, so the path need not exist yet. The base must itself be absolute for
// the result to be so.
std::string absolute(const std::string& path, const std::string& base)
{
    std::filesystem::path p(path);
    if (p.is_relative())
        p = std::filesystem::path(base) / p;
    // Folds "." and ".." away, so "/a/b/../c.mkv" becomes "/a/c.mkv". parseSettings compares
    // input, output and copy as strings and relies on both spellings coming out equal.
    return p.lexically_normal().string();
}

// "1,4,7" into ascending numbers without repeats; nullopt when any piece is
// not a non-negative whole number.
std::optional<std::vector<int>> readNumberList(const std::string& text)
{
    std::vector<int> numbers;
    size_t start = 0;
    // The bound includes the end of the text, so a trailing comma still yields a last, empty piece
    // for readInteger to judge instead of being dropped silently: in "1," the second turn starts
    // at 2, which is the size.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                : comma - start);
        const auto value = veltrine::readInteger(piece);
        // The upper bound also keeps the narrowing to int below lossless.
        if (!value || *value < 0 || *value > 1000000)
            return std::nullopt;
        numbers.push_back(static_cast<int>(*value));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // unique removes only neighbouring repeats, so the sort must come first: "7,1,4,1" becomes
    // 1,1,4,7 and then 1,4,7. The binary search in embeddedPositions depends on this order too.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// The keywords match in exact case. Any other text is read as a number list, and so is "MAIN"
// where it is not allowed, which gets it refused because it is no number.
std::optional<TrackChoice> readTrackChoice(const std::string& text, bool mainAllowed)
{
    TrackChoice choice;
    if (text == "ALL") {
        choice.kind = TrackChoice::Kind::All;
    } else if (text == "NONE") {
        choice.kind = TrackChoice::Kind::None;
    } else if (mainAllowed && text == "MAIN") {
        choice.kind = TrackChoice::Kind::Main;
    } else {
        auto numbers = readNumberList(text);
        if (!numbers)
            return std::nullopt;
        choice.kind = TrackChoice::Kind::List;
        choice.numbers = std::move(*numbers);
    }
    return choice;
}

// The inverse of layoutName: the two tables must hold the same spellings, so a new layout needs an
// entry in both.
std::optional<Layout> readLayout(const std::string& text)
{
    static const std::pair<const char*, Layout> names[] = {
        {"spatial", Layout::Spatial},
        {"sideBySide", Layout::SideBySide},
        {"halfSideBySide", Layout::HalfSideBySide},
        {"fullTopAndBottom", Layout::FullTopAndBottom},
        {"halfTopAndBottom", Layout::HalfTopAndBottom},
        {"tvHalfSideBySide", Layout::TvHalfSideBySide},
        {"tvHalfTopAndBottom", Layout::TvHalfTopAndBottom},
    };
    for (const auto& [name, layout] : names)
        if (text == name)
            return layout;
    return std::nullopt;
}

bool isPreset(const std::string& text)
{
    static const char* presets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};
    return std::any_of(std::begin(presets), std::end(presets),
                       [&](const char* p) { return text == p; });
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

bool isHalfLayout(Layout layout)
{
    return layout == Layout::HalfSideBySide || layout == Layout::HalfTopAndBottom
           || layout == Layout::TvHalfSideBySide || layout == Layout::TvHalfTopAndBottom;
}

bool isTopAndBottom(Layout layout)
{
    return layout == Layout::FullTopAndBottom || layout == Layout::HalfTopAndBottom
           || layout == Layout::TvHalfTopAndBottom;
}

const char* layoutName(Layout layout)
{
    // Without a default case, a compiler that checks enum switches can point out a layout that was
    // added but not named here. The empty text after the switch is reached only by a value outside
    // the enumerators.
    switch (layout) {
    case Layout::Spatial:
        return "spatial";
    case Layout::SideBySide:
        return "sideBySide";
    case Layout::HalfSideBySide:
        return "halfSideBySide";
    case Layout::FullTopAndBottom:
        return "fullTopAndBottom";
    case Layout::HalfTopAndBottom:
        return "halfTopAndBottom";
    case Layout::TvHalfSideBySide:
        return "tvHalfSideBySide";
    case Layout::TvHalfTopAndBottom:
        return "tvHalfTopAndBottom";
    }
    return "";
}

SettingsResult parseSettings(const std::vector<std::string>& args,
                             const std::string& forcedSubtitles,
                             const std::string& workingDirectory)
{
    SettingsResult result;
    // Returns a copy of the result holding only the message: settings stays empty on every
    // failure, because it is assigned just before the final return.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    namespace at = veltrine::protocol::argument;
    // This check must stay ahead of the first arg() call, which indexes the vector without a
    // bounds check.
    if (args.size() != static_cast<size_t>(at::count))
        return fail("Ostrivane takes exactly " + std::to_string(at::count) + " arguments, not "
                    + std::to_string(args.size()) + ".");
    auto arg = [&args](int position) -> const std::string& {
        return args[static_cast<size_t>(position)];
    };

    Settings s;
    if (arg(at::inputPath).empty())
        return fail("No input file was given.");
    if (arg(at::outputPath).empty())
        return fail("No output file was given.");
    s.input = absolute(arg(at::inputPath), workingDirectory);
    s.output = absolute(arg(at::outputPath), workingDirectory);
    // The container follows from the file name alone; the spatial layout check further down needs
    // it to be set already.
    if (endsWithNoCase(s.output, ".mp4"))
        s.container = Container::Mp4;
    else if (endsWithNoCase(s.output, ".mkv"))
        s.container = Container::Mkv;
    else if (endsWithNoCase(s.output, ".mov"))
        s.container = Container::Mov;
    else
        return fail("The output file must end in .mp4, .mkv or .mov: " + quoted(arg(at::outputPath))
                    + ".");

    s.encoder = arg(at::encoder);
    if (s.encoder != "libx265" && s.encoder != "libx265-10bit" && s.encoder != "libx264")
        return fail("Unknown encoder " + quoted(arg(at::encoder))
                    + "; expected libx265, libx265-10bit or libx264.");

    const auto crf = veltrine::readInteger(arg(at::crf));
    if (!crf || *crf < 0 || *crf > 51)
        return fail("The CRF must be a whole number from 0 to 51, not " + quoted(arg(at::crf))
                    + ".");
    s.crf = static_cast<int>(*crf);

    s.preset = arg(at::preset);
    if (!isPreset(s.preset))
        return fail("Unknown encoder preset " + quoted(arg(at::preset)) + ".");

    const auto loudness = veltrine::readInteger(arg(at::integratedLoudness));
    const auto range = veltrine::readInteger(arg(at::loudnessRange));
    const auto peak = veltrine::readDecimal(arg(at::truePeak));
    // The range is wide enough to let -999 through, the value that Settings treats as no
    // normalisation.
    if (!loudness || *loudness < -100000 || *loudness > 100000)
        return fail("The loudness target must be a whole number, not "
                    + quoted(arg(at::integratedLoudness)) + ".");
    if (!range || *range < -100000 || *range > 100000)
        return fail("The loudness range must be a whole number, not "
                    + quoted(arg(at::loudnessRange)) + ".");
    // Written as a negated "inside the range" test so that NaN, for which every comparison is
    // false, is refused as well.
    if (!peak || !(*peak > -1e6 && *peak < 1e6))
        return fail("The true peak must be a decimal number, not " + quoted(arg(at::truePeak))
                    + ".");
    s.loudness = static_cast<int>(*loudness);
    s.loudnessRange = static_cast<int>(*range);
    s.truePeak = *peak;

    const auto audio = readTrackChoice(arg(at::audio), true);
    if (!audio)
        return fail(
            "The audio choice must be ALL, MAIN, NONE or stream numbers joined by commas, not "
            + quoted(arg(at::audio)) + ".");
    s.audio = *audio;

    // Any text other than "block_rl" means the base view is the left one; no value is refused
    // here.
    s.baseViewIsRight = arg(at::stereoMode) == "block_rl";

    const auto layout = readLayout(arg(at::layout));
    if (!layout)
        return fail("Unknown layout " + quoted(arg(at::layout)) + ".");
    s.layout = *layout;
    if (s.layout == Layout::Spatial && s.container != Container::Mov)
        return fail("Spatial video is written to a .mov file, not " + quoted(arg(at::outputPath))
                    + ".");

    // Only the form of the position is checked, since the input's subtitle tracks are not known at
    // this point. "NONE" leaves burnIn without a value.
    if (arg(at::burnInSubtitle) != "NONE") {
        const auto burn = veltrine::readInteger(arg(at::burnInSubtitle));
        if (!burn || *burn < 0 || *burn > 1000000)
            return fail("The burn-in subtitle must be a track position or NONE, not "
                        + quoted(arg(at::burnInSubtitle)) + ".");
        s.burnIn = static_cast<int>(*burn);
    }

    if (arg(at::enhanceMids) != "LIGHT" && arg(at::enhanceMids) != "NONE")
        return fail("The dark-scene boost must be LIGHT or NONE, not "
                    + quoted(arg(at::enhanceMids)) + ".");
    s.boostDarkScenes = arg(at::enhanceMids) == "LIGHT";

    if (arg(at::audioCodec) != "copy" && arg(at::audioCodec) != "aac")
        return fail("The audio codec must be copy or aac, not " + quoted(arg(at::audioCodec)) + ".");
    // With "copy", normalizeAudio() is false whatever loudness target was given.
    s.copyAudio = arg(at::audioCodec) == "copy";

    // at::unused is reserved and ignored.

    if (!arg(at::extractionProcessId).empty()) {
        const auto pid = veltrine::readInteger(arg(at::extractionProcessId));
        // The upper bound is the largest signed 32-bit number.
        if (!pid || *pid <= 0 || *pid > 0x7FFFFFFF)
            return fail("The writer's process id must be a positive whole number, not "
                        + quoted(arg(at::extractionProcessId)) + ".");
        // Having a value here is what makes growing() true, which in turn raises the step count
        // for mp4 and mov outputs. An empty argument means the input is already complete.
        s.writerPid = *pid;
    }
    if (!arg(at::titleSeconds).empty()) {
        const auto seconds = veltrine::readInteger(arg(at::titleSeconds));
        // Zero is accepted and differs from an empty argument, which leaves titleSeconds unset.
        if (!seconds || *seconds < 0)
            return fail("The title duration must be whole seconds, not "
                        + quoted(arg(at::titleSeconds)) + ".");
        s.titleSeconds = *seconds;
    }

    if (arg(at::subtitlesInDepth) != "YES" && arg(at::subtitlesInDepth) != "NO")
        return fail("Subtitles in depth must be YES or NO, not " + quoted(arg(at::subtitlesInDepth))
                    + ".");
    s.subtitlesInDepth = arg(at::subtitlesInDepth) == "YES";

    if (!arg(at::copyPath).empty()) {
        s.copy2d = absolute(arg(at::copyPath), workingDirectory);
        // These comparisons need the normalised absolute paths made by absolute(); the raw
        // arguments could name one file in two ways.
        if (s.copy2d == s.output)
            return fail("The 2D copy cannot be written over the output file.");
        if (s.copy2d == s.input || s.output == s.input)
            return fail("The output cannot be written over the input file.");
    }
    if (s.output == s.input)
        return fail("The output cannot be written over the input file.");

    const auto embed = readTrackChoice(arg(at::embeddedSubtitles), false);
    if (!embed)
        return fail(
            "The subtitles to embed must be ALL, NONE or track positions joined by commas, not "
            + quoted(arg(at::embeddedSubtitles)) + ".");
    s.embed = *embed;

    // An empty value means no forced tracks and is not an error, so it must not reach
    // readNumberList.
    if (!forcedSubtitles.empty()) {
        const auto forced = readNumberList(forcedSubtitles);
        if (!forced)
            return fail(std::string(at::forcedSubtitlesVariable)
                        + " must be track positions joined by commas, not "
                        + quoted(forcedSubtitles) + ".");
        s.forced.insert(forced->begin(), forced->end());
    }

    result.settings = std::move(s);
    return result;
}

// Walks the positions that exist rather than the numbers asked for, so a listed number past the
// last track simply drops out. With the list 1,4,7, five tracks and track 4 burnt in, the result
// is just 1.
std::vector<int> embeddedPositions(const Settings& settings, int subtitleCount)
{
    std::vector<int> positions;
    for (int p = 0; p < subtitleCount; ++p) {
        bool chosen = false;
        switch (settings.embed.kind) {
        case TrackChoice::Kind::All:
            chosen = true;
            break;
        case TrackChoice::Kind::List:
            chosen = std::binary_search(settings.embed.numbers.begin(),
                                        settings.embed.numbers.end(), p);
            break;
        default:
            break;
        }
        // An empty burnIn compares unequal to every number, so without a burn-in no chosen track
        // is held back.
        if (chosen && settings.burnIn != p)
            positions.push_back(p);
    }
    return positions;
}

int expectedStepCount(const Settings& settings, const std::vector<std::string>& subtitleCodecs)
{
    // Tested before the container, because a spatial output is a .mov and would otherwise be
    // counted by the mp4 and mov rule. A 2D copy does not change this number.
    if (settings.layout == Layout::Spatial)
        return 3;
    const bool copy2d = !settings.copy2d.empty();
    if (settings.container != Container::Mkv) {
        // For a complete input a 2D copy adds no step; it counts only while the title is growing.
        if (!settings.growing())
            return 1;
        return copy2d ? 3 : 2;
    }
    // Example: two tracks, the second PGS, both embedded, with a 2D copy give 3 + 1 + 2 = 6. If
    // the PGS track is burnt in instead, it leaves the list and the count is 3 + 2 = 5.
    const auto embedded = embeddedPositions(settings, static_cast<int>(subtitleCodecs.size()));
    int n = embedded.empty() ? 2 : 3;
    if (std::any_of(embedded.begin(), embedded.end(), [&](int p) {
            // embeddedPositions was given the size of this vector, so each p is a valid index.
            return subtitleCodecs[static_cast<size_t>(p)] == "hdmv_pgs_subtitle";
        }))
        ++n;
    if (copy2d)
        n += embedded.empty() ? 1 : 2;
    return n;
}

} // namespace ostrivane
