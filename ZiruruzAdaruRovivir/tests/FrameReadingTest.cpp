/*
 * Checks how one eye's byte stream is cut into whole frames and how two such reads are paired. The
 * reading tests drive readFullFrame over a real pipe and a real directory descriptor, so short
 * reads, a cut-off frame, end of stream and a failing read come from the kernel. The pairing test
 * needs no files: make builds a result of each kind, and decidePairing turns two of them into
 * encode, finish or fail. The outcome is compared as text, so the wording of the errors is checked
 * too.
 */
#include "FrameReading.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace lumivex;
using Kind = FrameReadResult::Kind;

namespace {

// A pipe whose writer sends the given bytes in small pieces with pauses, so
// the reader sees short reads.
EyeFile trickle(std::vector<std::uint8_t> bytes, std::size_t piece, std::thread& writer)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The lambda owns its own copy of the bytes and of the write end, because this function
    // returns while the thread is still sending.
    writer = std::thread([fd = fds[1], bytes = std::move(bytes), piece] {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            EXPECT_EQ(write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Closing the write end is what lets the reader see end of stream; without it a read after
        // the last byte would block.
        close(fd);
    });
    return EyeFile(fds[0]);
}

TEST(ReadFullFrame, ContinuesShortReadsAndReportsHowTheStreamEnds)
{
    // Two whole frames of 96 bytes and 40 bytes of a third. The writer sends 13 bytes at a time,
    // and 96 = 7 * 13 + 5, so the first frame border falls inside a piece.
    std::vector<std::uint8_t> bytes(2 * 96 + 40);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer;
    EyeFile file = trickle(bytes, 13, writer);

    FrameReadResult first = readFullFrame(file, 96);
    ASSERT_EQ(first.kind, Kind::frame);
    EXPECT_EQ(first.frame, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 96));
    FrameReadResult second = readFullFrame(file, 96);
    ASSERT_EQ(second.kind, Kind::frame);
    EXPECT_EQ(second.frame, std::vector<std::uint8_t>(bytes.begin() + 96, bytes.begin() + 192));
    FrameReadResult third = readFullFrame(file, 96);
    EXPECT_EQ(third.kind, Kind::partial);
    EXPECT_EQ(third.partialBytes, 40);
    // The cut-off frame is reported once; the next read finds nothing at all and is a plain end of
    // stream.
    EXPECT_EQ(readFullFrame(file, 96).kind, Kind::eof);
    writer.join();
}

TEST(ReadFullFrame, ReadErrorCarriesItsDescription)
{
    // Linux opens a directory for reading but fails read on it with EISDIR, which gives a
    // dependable read error without special hardware.
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EyeFile directory(fd);
    const FrameReadResult result = readFullFrame(directory, 16);
    EXPECT_EQ(result.kind, Kind::error);
    EXPECT_EQ(result.error, "Is a directory");
}

FrameReadResult make(Kind kind)
{
    // Only the field that belongs to the kind is filled. The 4 bytes here and the frame size of 10
    // passed to decidePairing give the "(4 of 10 bytes)" in the expected texts.
    FrameReadResult r;
    r.kind = kind;
    if (kind == Kind::frame)
        r.frame.assign(10, 0);
    if (kind == Kind::partial)
        r.partialBytes = 4;
    if (kind == Kind::error)
        r.error = "boom";
    return r;
}

TEST(Pairing, EveryCellOfTheTable)
{
    const std::string leftEnded
        = "truncatedStream(\"Left stream ended at frame 3 while right stream still has data\")";
    const std::string rightEnded
        = "truncatedStream(\"Right stream ended at frame 3 while left stream still has data\")";
    const std::string leftMid
        = "truncatedStream(\"Left stream ended mid-frame at frame 3 (4 of 10 bytes)\")";
    const std::string rightMid
        = "truncatedStream(\"Right stream ended mid-frame at frame 3 (4 of 10 bytes)\")";
    const std::string leftError = "readFailed(\"Left stream read error at frame 3: boom\")";
    const std::string rightError = "readFailed(\"Right stream read error at frame 3: boom\")";
    struct Case {
        Kind left;
        Kind right;
        std::string outcome; // "encode", "finish" or the error's description
    };
    // All 16 pairs of the four kinds. An error on either side outranks the rest, then a partial
    // frame, then a stream that ended early; when both sides have the same trouble the left one is
    // named. So partial with error reports the right error, and end with partial reports the right
    // eye's cut-off frame.
    const Case cases[] = {
        {Kind::frame, Kind::frame, "encode"},     {Kind::frame, Kind::partial, rightMid},
        {Kind::frame, Kind::error, rightError},   {Kind::frame, Kind::eof, rightEnded},
        {Kind::partial, Kind::frame, leftMid},    {Kind::partial, Kind::partial, leftMid},
        {Kind::partial, Kind::error, rightError}, {Kind::partial, Kind::eof, leftMid},
        {Kind::error, Kind::frame, leftError},    {Kind::error, Kind::partial, leftError},
        {Kind::error, Kind::error, leftError},    {Kind::error, Kind::eof, leftError},
        {Kind::eof, Kind::frame, leftEnded},      {Kind::eof, Kind::partial, rightMid},
        {Kind::eof, Kind::error, rightError},     {Kind::eof, Kind::eof, "finish"},
    };
    for (const Case& c : cases) {
        const PairingDecision d = decidePairing(make(c.left), make(c.right), 3, 10);
        std::string outcome;
        switch (d.action) {
        case PairingDecision::Action::encodePair:
            outcome = "encode";
            break;
        case PairingDecision::Action::finish:
            outcome = "finish";
            break;
        case PairingDecision::Action::fail:
            outcome = d.error->description();
            break;
        }
        EXPECT_EQ(outcome, c.outcome)
            << static_cast<int>(c.left) << "/" << static_cast<int>(c.right);
    }
}

} // namespace
