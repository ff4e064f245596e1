// Both views of every MVC fixture against views.md5, through MvcDecoder.
#include "decoder/MvcDecoder.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ViewsLine {
    std::string name;
    int width = 0, height = 0, frames = 0;
    std::string md5[2];
};

std::vector<ViewsLine> viewsLines()
{
    std::vector<ViewsLine> lines;
    std::ifstream list(std::string(MVCDEC_FIXTURES) + "/views.md5");
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        ViewsLine l;
        in >> l.name >> l.width >> l.height >> l.frames >> l.md5[0] >> l.md5[1];
        lines.push_back(l);
    }
    return lines;
}

void PrintTo(const ViewsLine& l, std::ostream* os) { *os << l.name; }

struct TwoViews {
    std::vector<mvcdec_test::Frame> view[2];
    std::vector<bool> concealed[2];
    std::string error;
    uint64_t errors = 0;
    uint64_t pairs = 0;
    uint64_t concealedPairs = 0;
    std::vector<std::string> messages;
};

TwoViews decodeViews(const std::vector<uint8_t>& stream, int threads, size_t chunk = 65536)
{
    TwoViews r;
    h264::MvcDecoder dec(threads);
    auto take = [&] {
        while (dec.hasPair()) {
            h264::OutputPair p = dec.takePair();
            for (int v = 0; v < 2; ++v) {
                const h264::OutputPicture& o = v == 0 ? p.base : p.second;
                r.view[v].push_back({o.width, o.height, o.data});
                r.concealed[v].push_back(o.concealed);
            }
        }
    };
    try {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            dec.push(stream.data() + at, std::min(chunk, stream.size() - at));
            take();
        }
        dec.flush();
        take();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    for (const h264::DecodeError& e : dec.takeErrors())
        r.messages.push_back(e.message);
    r.errors = dec.errorCount();
    r.pairs = dec.pairCount();
    r.concealedPairs = dec.concealedPairCount();
    return r;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& m : v)
        s += m + "\n";
    return s;
}

class MvcViews : public ::testing::TestWithParam<ViewsLine> {};

} // namespace

TEST_P(MvcViews, BothViewsMatchTheChecksums)
{
    const ViewsLine& l = GetParam();
    std::vector<uint8_t> stream = mvcdec_test::readFile(std::string(MVCDEC_FIXTURES) + "/" + l.name);
    ASSERT_FALSE(stream.empty());
    TwoViews r = decodeViews(stream, 1);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.errors, 0u) << joined(r.messages);
    EXPECT_EQ(r.concealedPairs, 0u);
    EXPECT_EQ(r.pairs, uint64_t(l.frames));
    for (int v = 0; v < 2; ++v) {
        ASSERT_EQ(int(r.view[v].size()), l.frames) << "view " << v;
        EXPECT_EQ(r.view[v][0].width, l.width);
        EXPECT_EQ(r.view[v][0].height, l.height);
        EXPECT_EQ(mvcdec_test::md5Hex(r.view[v]), l.md5[v]) << "view " << v;
    }
    // The same bytes and counts with pictures of both views decoded side by side, pushed in
    // other chunks.
    TwoViews threaded = decodeViews(stream, 4, 1500);
    EXPECT_EQ(threaded.error, "");
    EXPECT_EQ(threaded.errors, 0u);
    EXPECT_EQ(threaded.pairs, r.pairs);
    for (int v = 0; v < 2; ++v)
        EXPECT_EQ(mvcdec_test::md5Hex(threaded.view[v]), mvcdec_test::md5Hex(r.view[v]))
            << "view " << v << " with four threads";
    // The base view equals libavcodec's decode, which ignores the MVC units.
    mvcdec_test::Decoded ours;
    ours.frames = r.view[0];
    EXPECT_EQ(mvcdec_test::firstDifference(ours, mvcdec_test::decodeWithLibav(stream)), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MvcViews, ::testing::ValuesIn(viewsLines()),
                         [](const ::testing::TestParamInfo<ViewsLine>& i) {
                             return i.param.name.substr(0, i.param.name.find('.'));
                         });
