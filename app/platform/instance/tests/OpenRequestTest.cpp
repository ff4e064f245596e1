/*
 * Checks the request format from both sides: what encode writes, read gives back, and what read
 * calls malformed, encode declines to write. The cases sit close to the limits or break a single
 * rule.
 */
#include "OpenRequest.h"

#include <gtest/gtest.h>

namespace veltrine {
namespace {

using State = OpenRequest::State;

TEST(OpenRequestTest, AWholeRequestIsReadAndEveryStartOfOneWaitsForMore)
{
    // The newline inside the second path must not be taken for the end of the request, and "/" is
    // the shortest path allowed.
    const QStringList paths = {"/home/u/Movie One.mkv", "/tmp/line\nfeed é.iso", "/"};
    const std::optional<QByteArray> bytes = OpenRequest::encode(paths);
    ASSERT_TRUE(bytes);
    const OpenRequest whole = OpenRequest::read(*bytes);
    EXPECT_EQ(whole.state, State::complete);
    EXPECT_EQ(whole.paths, paths);
    // Covers the empty buffer and cuts inside the header, inside a path and right after a NUL.
    for (qsizetype size = 0; size < bytes->size(); ++size)
        EXPECT_EQ(OpenRequest::read(bytes->left(size)).state, State::incomplete) << size;

    // A launch without files.
    const OpenRequest none = OpenRequest::read(*OpenRequest::encode({}));
    EXPECT_EQ(none.state, State::complete);
    EXPECT_TRUE(none.paths.isEmpty());
}

TEST(OpenRequestTest, AnythingElseIsMalformed)
{
    const QByteArray header = "VELTRINE-OPEN/1\n";
    // 4097 bytes with the slash, one more than allowed.
    const QByteArray longPath = "/" + QByteArray(OpenRequest::maxPathBytes, 'a');
    QByteArray tooMany = header;
    // Stops at 1052542 bytes with every path whole. Only the size check makes this malformed;
    // without it the request would merely seem unfinished.
    while (tooMany.size() <= OpenRequest::maxRequestBytes)
        tooMany += "/" + QByteArray(4000, 'b') + '\0';
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"another protocol", "GET / HTTP/1.0\r\n\r\n"},
        {"another version", "VELTRINE-OPEN/2\n\n"},
        {"a relative path", header + "movie.mkv" + '\0' + '\n'},
        {"an empty path", header + '\0' + '\n'},
        {"bytes after the end", header + "/a.mkv" + '\0' + "\n/b.mkv" + '\0' + '\n'},
        {"a path too long, unfinished", header + longPath},
        {"a path too long", header + longPath + '\0' + '\n'},
        {"too long a request", tooMany},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenRequest::read(c.bytes).state, State::malformed) << c.what;

    // A launch never sends what cannot be read.
    EXPECT_FALSE(OpenRequest::encode({"movie.mkv"}));
    EXPECT_FALSE(OpenRequest::encode({QString("/a") + QChar(0) + "b"}));
    EXPECT_FALSE(OpenRequest::encode({QString::fromLatin1(longPath)}));
    // Each path is within its limit, but 300 times 4002 bytes exceed the 1048576 of a request.
    EXPECT_FALSE(OpenRequest::encode(QStringList(300, "/" + QString(4000, 'c'))));
}

} // namespace
} // namespace veltrine
