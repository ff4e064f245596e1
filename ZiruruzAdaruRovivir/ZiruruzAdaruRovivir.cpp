/*
 * Runs one conversion from the command line to a finished movie. main() checks the arguments,
 * fills in a record and calls encode(), which sets up the writer, opens both inputs, and then
 * reads, pairs and encodes frames until both streams end together. Failures inside encode() travel
 * as exceptions to main(), which prints them, deletes the output and returns 1. The output path is
 * also registered for the signal handler, which does its own deletion when the process is
 * interrupted.
 */
#include "ZiruruzAdaruRovivir.h"

#include "Console.h"
#include "EncoderError.h"
#include "FrameReading.h"
#include "NumberText.h"
#include "SignalHandlers.h"
#include "avfoundation/Timeline.h"
#include "dispatch/Dispatch.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivex {

namespace {

constexpr const char* usageLines[] = {
    "Usage: lumivex <left.yuv> <right.yuv> <output.mov> <width> <height> <fps> [hfov] [disparity] "
    "[quality]",
    "",
    "Arguments:",
    "  left.yuv    Path to left eye YUV420 file",
    "  right.yuv   Path to right eye YUV420 file",
    "  output.mov  Output spatial video file (must be .mov)",
    "  width       Video width in pixels",
    "  height      Video height in pixels",
    "  fps         Frame rate (e.g., 23.976, 24, 30)",
    "  hfov        Horizontal field of view in degrees (optional, default: 90.0)",
    "  disparity   Horizontal disparity adjustment (optional, default: 0)",
    "  quality     Encoding quality 0.0-1.0 (optional, default: 0.7)",
    "",
    "Example:",
    "  lumivex left.yuv right.yuv output.mov 1920 1080 23.976 90 0 0.7",
};

// Asks for the file's status without opening it, since opening a FIFO here could block. Anything
// with that name counts, a directory included.
bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test must come first: for a text shorter than the suffix, the subtraction would
    // wrap around.
    return text.size() >= suffix.size()
           && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// The program name is not part of the arguments: index 0 is the left file. The result serves as
// the exit status, 0 for success and 1 otherwise.
int ZiruruzAdaruRovivir::main(const std::vector<std::string>& arguments)
{
    setupSignalHandlers();
    if (arguments.size() < 6) {
        for (const char* line : usageLines)
            printLine(line);
        return 1;
    }
    const std::optional<std::int64_t> width = readInteger(arguments[3]);
    const std::optional<std::int64_t> height = readInteger(arguments[4]);
    const std::optional<double> fps = readDouble(arguments[5]);
    if (!width || !height || !fps) {
        printLine("Error: Invalid width, height, or fps values");
        return 1;
    }
    std::optional<double> hfov;
    std::optional<std::int64_t> disparity;
    std::optional<double> quality;
    // Optional arguments are lenient, unlike the required ones: text that cannot be read leaves
    // the value empty, and the default applies. An hfov of "abc" therefore gives 90.0.
    if (arguments.size() > 6)
        hfov = readDouble(arguments[6]);
    if (arguments.size() > 7)
        disparity = readInteger(arguments[7]);
    if (arguments.size() > 8)
        quality = readDouble(arguments[8]);
    double clampedQuality = quality.value_or(0.7);
    // A quality of 1.5 becomes 1 and -2 becomes 0. NaN fails both comparisons and passes through;
    // writerCanRepresentSettings() refuses it later.
    if (clampedQuality <= 0)
        clampedQuality = 0;
    else if (clampedQuality > 1)
        clampedQuality = 1;

    const std::string& outputPath = arguments[2];
    if (!endsWith(outputPath, ".mov")) {
        printLine("Error: Output file must have .mov extension for spatial video");
        return 1;
    }
    // Registered only after the checks above, so an interruption before this point deletes
    // nothing.
    setGlobalOutputPath(outputPath);

    try {
        ZiruruzAdaruRovivir encoder;
        encoder.leftPath = arguments[0];
        encoder.rightPath = arguments[1];
        encoder.outputPath = outputPath;
        encoder.width = *width;
        encoder.height = *height;
        encoder.fps = *fps;
        encoder.hfov = hfov.value_or(90.0);
        encoder.disparity = disparity.value_or(0);
        encoder.quality = clampedQuality;
        encoder.encode();
        av::Timeline::shared().write();
    } catch (const std::exception& error) {
        // The record, and with it the writer and its threads, is gone by now,
        // so nothing writes to the file after it is deleted.
        printLine(std::string("Error: ") + error.what());
        ::unlink(outputPath.c_str());
        return 1;
    }
    return 0;
}

void ZiruruzAdaruRovivir::encode()
{
    printLine("Initializing spatial video encoder...");
    printLine("Left YUV: " + leftPath);
    printLine("Right YUV: " + rightPath);
    printLine("Output: " + outputPath);
    printLine("Resolution: " + std::to_string(width) + "x" + std::to_string(height) + " @ "
              + formatDouble(fps) + " fps");
    printLine("HFOV: " + formatDouble(hfov) + "°, Disparity: " + std::to_string(disparity));

    if (!fileExists(leftPath))
        throw EncoderError::fileNotFound("Left YUV file not found: " + leftPath);
    if (!fileExists(rightPath))
        throw EncoderError::fileNotFound("Right YUV file not found: " + rightPath);

    setupAssetWriter();

    // Both files are opened at once: when they are FIFOs, a producer that
    // opens them in the other order cannot block us forever.
    std::optional<EyeFile> left;
    std::optional<EyeFile> right;
    dispatch::GlobalQueue& queue = dispatch::globalUserInitiatedQueue();
    {
        dispatch::DispatchGroup group;
        group.enter();
        // The tasks write to local variables by reference, each to its own one. The wait below
        // must therefore finish before either is read or goes out of scope.
        queue.async([&] {
            left = EyeFile::open(leftPath);
            group.leave();
        });
        group.enter();
        queue.async([&] {
            right = EyeFile::open(rightPath);
            group.leave();
        });
        group.wait();
    }
    if (!left || !right)
        throw EncoderError::fileAccessError("Failed to open YUV files");

    startWriting();

    const std::int64_t size = frameSize();
    printLine("Starting frame encoding...");

    // A few frames of each eye read ahead; the encoders queue more.
    constexpr std::size_t readAhead = 4;
    // Declared after the files on purpose: destruction runs in reverse, so both reading threads
    // are joined before their descriptors are closed, also when an exception leaves the loop.
    EyeReadAhead leftFrames(*left, size, readAhead, "read-left");
    EyeReadAhead rightFrames(*right, size, readAhead, "read-right");
    // Has no end condition of its own; it is left only by the return or the throw below.
    for (std::int64_t i = 0;; ++i) {
        FrameReadResult leftResult = FrameReadResult::eof();
        FrameReadResult rightResult = FrameReadResult::eof();
        {
            av::Timeline::Span span("main", "read");
            // Waiting for the left eye first does not hold up the right one, whose thread keeps
            // filling its own queue meanwhile.
            leftResult = leftFrames.next();
            rightResult = rightFrames.next();
        }

        const PairingDecision decision = decidePairing(leftResult, rightResult, i, size);
        switch (decision.action) {
        case PairingDecision::Action::encodePair:
            encodeFrame(i, leftResult.frame, rightResult.frame);
            break;
        case PairingDecision::Action::finish:
            // The index of the pair that found both ends equals the number of frames encoded:
            // after frames 0 to 47, i is 48.
            finishWriting(i);
            return;
        case PairingDecision::Action::fail:
            // decidePairing() sets the error whenever it chooses fail, so the optional can be
            // dereferenced without a test.
            throw *decision.error;
        }
    }
}

} // namespace lumivex
