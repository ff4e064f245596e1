/*
 * Feeds byte chunks to Utf8ChunkDecoder as successive reads and compares the text each one yields.
 * The decoder holds back an unfinished character at the end of a chunk and puts it before the
 * next, so the order of chunks matters and each case starts with a fresh decoder.
 */
#include "Utf8ChunkDecoder.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace veltrine;

namespace {

// Decodes the chunks in turn; each dropped chunk shows as "<dropped>".
QStringList decodeAll(const QList<QByteArray>& chunks)
{
    Utf8ChunkDecoder decoder;
    QStringList texts;
    for (const QByteArray& chunk : chunks)
        texts.append(decoder.decode(chunk).value_or(QStringLiteral("<dropped>")));
    return texts;
}

} // namespace

TEST(Utf8ChunkDecoderTest, CharactersSplitAcrossReadsSurvive)
{
    const QByteArray euro = "\xE2\x82\xAC";      // 3 bytes
    const QByteArray smile = "\xF0\x9F\x98\x80"; // 4 bytes
    const QByteArray e = "\xC3\xA9";             // 2 bytes
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QStringList texts;
    };
    // In the three-read case the first two chunks hold nothing but parts of one character. They
    // yield no text and show as dropped, though their bytes are kept and the third read completes
    // them.
    const Case cases[] = {
        {"2-byte split", {"STEP 1 caf" + e.left(1), e.mid(1) + "\n"}, {"STEP 1 caf", "\u00e9\n"}},
        {"3-byte split 1|2", {"a" + euro.left(1), euro.mid(1) + "b"}, {"a", "\u20acb"}},
        {"3-byte split 2|1", {"a" + euro.left(2), euro.mid(2) + "b"}, {"a", "\u20acb"}},
        {"4-byte split 3|1", {"x" + smile.left(3), smile.mid(3)}, {"x", QString::fromUtf8(smile)}},
        {"4-byte split over three reads",
         {smile.left(1), smile.mid(1, 2), smile.mid(3) + "!"},
         {"<dropped>", "<dropped>", QString::fromUtf8(smile) + "!"}},
        {"whole characters", {"\xC3\xA9t\xC3\xA9", "ok"}, {"\u00e9t\u00e9", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeAll(c.chunks), c.texts);
    }
}

TEST(Utf8ChunkDecoderTest, InvalidChunksAreStillDropped)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QStringList texts;
    };
    // The first literal is split after \xFF because "cd" would otherwise be read as more hex
    // digits. After \xE0 the second byte must be at least \xA0, so \x80 spoils the chunk at once.
    // When a held-back start is not completed, the chunk that follows is dropped with it.
    const Case cases[] = {
        {"invalid byte inside",
         {"ab\xFF"
          "cd",
          "next"},
         {"<dropped>", "next"}},
        {"lone continuation at the end", {"a\x80", "b"}, {"<dropped>", "b"}},
        {"impossible second byte is not held back",
         {"a\xE0\x80", "\x80z"},
         {"<dropped>", "<dropped>"}},
        {"overlong lead", {"\xC0\xAF"}, {"<dropped>"}},
        {"held-back start that is not completed", {"a\xE2", "zz"}, {"a", "<dropped>"}},
        {"empty read", {""}, {"<dropped>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeAll(c.chunks), c.texts);
    }
}

TEST(Utf8ChunkDecoderTest, IncompleteTailLength)
{
    struct Case {
        QByteArray bytes;
        int length;
    };
    // Counts only a tail that could still become a character. \xF4\x90 would lie beyond U+10FFFF
    // and \xED\xA0 would be a surrogate, so both give 0, as do a finished character and
    // continuation bytes without a lead.
    for (const Case& c : {Case{"abc", 0}, Case{"\xC3", 1}, Case{"a\xE2\x82", 2},
                          Case{"\xF0\x9F\x98", 3}, Case{"\xE2\x82\xAC", 0}, Case{"\x9F\x98\x80", 0},
                          Case{"\xF4\x90", 0}, Case{"\xED\xA0", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        EXPECT_EQ(Utf8ChunkDecoder::incompleteTailLength(c.bytes), c.length);
    }
}
