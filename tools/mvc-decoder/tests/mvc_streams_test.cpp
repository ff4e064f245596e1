// Both views of every MVC fixture against views.md5, through MvcDecoder.
#include "decoder/MvcDecoder.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One row of views.md5, its fields in the order they stand there. Index 0 of md5 is the base view
// and 1 the second view, as in TwoViews::view, so one loop index serves both.
struct ViewsLine {
    std::string name;
    int width = 0, height = 0, frames = 0;
    std::string md5[2];
};

// Runs while the test suite is instantiated, before any test body. A list that cannot be opened
// gives an empty vector, because the first getline fails.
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

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ViewsLine; a failing case then prints its fixture name.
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

// Without a lease the samples are already in o.data. A lent picture is read through its plane
// pointers instead, row by row, taking only the visible width: the stride may be larger, and
// padding bytes would change the MD5.
std::vector<uint8_t> samples(const h264::OutputPicture& o)
{
    if (!o.lease)
        return o.data;
    std::vector<uint8_t> d;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < (c ? o.chromaHeight : o.height); ++y) {
            const uint8_t* row = o.plane[size_t(c)] + ptrdiff_t(y) * o.stride[size_t(c)];
            d.insert(d.end(), row, row + (c ? o.chromaWidth : o.width));
        }
    return d;
}

// lentHeld > 0: pairs are lent, and each is read only once that many later pairs are out,
// then given back (as a writer behind a queue would).
TwoViews decodeViews(const std::vector<uint8_t>& stream, int threads, size_t chunk = 65536,
                     size_t lentHeld = 0)
{
    TwoViews r;
    h264::MvcDecoder dec(threads);
    // Has to come before the first push, so that every pair of the run is lent.
    if (lentHeld)
        dec.lendPictures();
    std::deque<h264::OutputPair> held;
    // Reads the oldest pairs until `keep` remain. With lentHeld 3, pair 0 is read when pair 3
    // arrives, so a picture overwritten while still lent shows up as a wrong checksum.
    auto readOut = [&](size_t keep) {
        while (held.size() > keep) {
            h264::OutputPair& p = held.front();
            for (int v = 0; v < 2; ++v) {
                const h264::OutputPicture& o = v == 0 ? p.base : p.second;
                r.view[v].push_back({o.width, o.height, samples(o)});
                r.concealed[v].push_back(o.concealed);
            }
            // The samples are copied out above, before the pair goes back. `p` refers to the front
            // element, so the pop has to come last.
            dec.recycle(std::move(p));
            held.pop_front();
        }
    };
    auto take = [&] {
        while (dec.hasPair()) {
            held.push_back(dec.takePair());
            readOut(lentHeld);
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
        // A throw skips the remaining chunks and the flush; pairs already in `held` are still read
        // below.
        r.error = e.what();
    }
    // The last lentHeld pairs have no later ones to push them out.
    readOut(0);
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
        // Stops the test on a wrong count, since the next lines index frame 0.
        ASSERT_EQ(int(r.view[v].size()), l.frames) << "view " << v;
        EXPECT_EQ(r.view[v][0].width, l.width);
        EXPECT_EQ(r.view[v][0].height, l.height);
        EXPECT_EQ(mvcdec_test::md5Hex(r.view[v]), l.md5[v]) << "view " << v;
    }
    // The same bytes and counts with pictures of both views decoded side by side, pushed in
    // other chunks; and with pairs lent, each read only after later ones are decoded.
    for (auto [threads, chunk, held] :
         {std::tuple{4, 1500, 0}, std::tuple{1, 65536, 3}, std::tuple{4, 1500, 3}}) {
        // The first run changes threads and chunk size, the second only lending, the third all
        // three, so the failing combination narrows down the cause.
        SCOPED_TRACE(std::to_string(threads) + " threads, lent pairs held: " + std::to_string(held));
        TwoViews other = decodeViews(stream, threads, size_t(chunk), size_t(held));
        EXPECT_EQ(other.error, "");
        EXPECT_EQ(other.errors, 0u);
        EXPECT_EQ(other.pairs, r.pairs);
        for (int v = 0; v < 2; ++v)
            EXPECT_EQ(mvcdec_test::md5Hex(other.view[v]), mvcdec_test::md5Hex(r.view[v]))
                << "view " << v;
    }
    // The base view equals libavcodec's decode, which ignores the MVC units.
    mvcdec_test::Decoded ours;
    ours.frames = r.view[0];
    EXPECT_EQ(mvcdec_test::firstDifference(ours, mvcdec_test::decodeWithLibav(stream)), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MvcViews, ::testing::ValuesIn(viewsLines()),
                         [](const ::testing::TestParamInfo<ViewsLine>& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut: mvc_cavlc_ipp.264 becomes mvc_cavlc_ipp.
                             return i.param.name.substr(0, i.param.name.find('.'));
                         });
