// Fuzz harness: a generated sequence of grey frames through the whole table
// writer.
//
// Input layout:
//   byte 0      the rate: an entry of a fixed list (good, bad and huge rates),
//               or, from 0xF0 up, a rate text taken from the next 12 bytes;
//   byte 1      the size of each read from the frame source (short reads);
//   then        (value, noise, repeat) triples, each one frame of luma around
//               `value` held for 1 + repeat % 64 frames, at most 300 frames.
// Checks: one line per frame then "end", every value within [0, 1] and as
// printed, shots at least half a second apart, and inside every shot longer
// than four seconds no step between neighbours above 0.15 / fps.
#include "nuvanta.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const rates[] = {
    // accepted
    "24000/1001", "24", "25", "30000/1001", "1", "2", "0.5", "60", "3/2", "1e-300", "1000", "24000/abc", "536870911",
    // refused
    "0/1", "-1", "inf", "nan", "1e308", "24000/0", "abc", "1e9", "536870912", "", "/5", "24000/-1001", "1/0", "-inf"};
constexpr int rate_count = sizeof rates / sizeof rates[0];
constexpr int first_refused = 13;
constexpr std::size_t max_frames = 300;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_nuvanta: %s\n", what);
    std::abort();
}

// The generated stream: each frame drawn once, then served as often as it
// repeats, followed by the leftover bytes as an incomplete frame.
class GeneratedSource : public nuvanta::FrameSource {
public:
    GeneratedSource(const std::vector<std::vector<unsigned char>>& drawn, const std::vector<std::size_t>& order,
                    const std::string& tail, std::size_t chunk)
        : drawn_(drawn)
        , order_(order)
        , tail_(tail)
        , chunk_(chunk) {}
    std::size_t read_some(unsigned char* buf, std::size_t n) override {
        const std::size_t frame = pos_ / nuvanta::frame_bytes, off = pos_ % nuvanta::frame_bytes;
        const unsigned char* from;
        std::size_t left;
        if (frame < order_.size()) {
            from = drawn_[order_[frame]].data() + off;
            left = nuvanta::frame_bytes - off;
        } else {
            const std::size_t t = pos_ - order_.size() * nuvanta::frame_bytes;
            from = reinterpret_cast<const unsigned char*>(tail_.data()) + t;
            left = tail_.size() - t;
        }
        const std::size_t k = std::min({n, chunk_, left});
        if (k == 0) return 0;
        std::memcpy(buf, from, k);
        pos_ += k;
        return k;
    }

private:
    const std::vector<std::vector<unsigned char>>& drawn_;
    const std::vector<std::size_t>& order_;
    const std::string& tail_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

class MemorySink : public nuvanta::TableSink {
public:
    void write(const char* p, std::size_t n) override { text.append(p, n); }
    void flush() override {}
    std::string text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::size_t pos = 0;
    const uint8_t pick = data[pos++];
    std::string rate_text;
    bool expect_ok = true;
    bool known = false;
    if (pick >= 0xF0) {
        const std::size_t len = std::min<std::size_t>(12, size - pos);
        rate_text.assign(reinterpret_cast<const char*>(data + pos), len);
        rate_text = rate_text.c_str(); // stop at a NUL
        pos += len;
    } else {
        const int r = pick % rate_count;
        rate_text = rates[r];
        expect_ok = r < first_refused;
        known = true;
    }
    double fps = 0.0;
    const bool ok = nuvanta::parse_rate(rate_text.c_str(), fps);
    if (known && ok != expect_ok) broken("rate accepted or refused wrongly");
    if (!ok) return 0;
    if (!std::isfinite(fps) || !(fps > 0.0) || fps * 2.0 >= 1073741824.0) broken("rate out of range");
    if (pos >= size) return 0;
    const std::size_t chunk = 257 + static_cast<std::size_t>(data[pos++]) * 509;

    std::vector<std::vector<unsigned char>> drawn;
    std::vector<std::size_t> order;
    while (pos + 3 <= size && order.size() < max_frames) {
        const int value = data[pos], noise = data[pos + 1], repeat = 1 + data[pos + 2] % 64;
        pos += 3;
        std::vector<unsigned char> frame(nuvanta::frame_bytes);
        std::uint32_t seed = static_cast<std::uint32_t>(value * 131 + noise * 7 + order.size());
        for (std::size_t p = 0; p < nuvanta::frame_bytes; ++p) {
            seed = seed * 1664525u + 1013904223u;
            const int jitter = noise == 0 ? 0 : static_cast<int>((seed >> 16) % (noise + 1)) - noise / 2;
            frame[p] = static_cast<unsigned char>(std::clamp(value + jitter, 0, 255));
        }
        drawn.push_back(std::move(frame));
        for (int r = 0; r < repeat && order.size() < max_frames; ++r) order.push_back(drawn.size() - 1);
    }
    // A partial last frame, which is dropped.
    const std::string tail(reinterpret_cast<const char*>(data + pos), std::min(size - pos, nuvanta::frame_bytes - 1));
    const std::size_t frames = order.size();

    GeneratedSource src(drawn, order, tail, chunk);
    MemorySink sink;
    nuvanta::State st;
    std::vector<double> written;
    st.written = &written;
    const nuvanta::Summary sum = nuvanta::run(src, sink, fps, st);

    if (static_cast<std::size_t>(sum.frames) != frames || written.size() != frames) broken("frame count");
    if (sum.shots != static_cast<long>(st.starts.size()) || st.starts.empty() || st.starts[0] != 0) {
        broken("shot list");
    }
    for (std::size_t k = 1; k < st.starts.size(); ++k) {
        if (static_cast<double>(st.starts[k] - st.starts[k - 1]) < fps * 0.5) broken("shot shorter than half a second");
        if (st.starts[k] >= static_cast<std::int64_t>(frames)) broken("shot past the end");
    }

    std::string expected;
    char line[32];
    for (double v : written) {
        if (!(v >= 0.0 && v <= 1.0)) broken("value outside [0, 1]");
        std::snprintf(line, sizeof line, "%.6f\n", v);
        expected += line;
    }
    expected += "end\n";
    if (sink.text != expected) broken("table text");

    const double step = 0.15 / fps + 1e-9;
    for (std::size_t k = 0; k < st.starts.size(); ++k) {
        const std::int64_t a = st.starts[k];
        const std::int64_t e = k + 1 < st.starts.size() ? st.starts[k + 1] : static_cast<std::int64_t>(frames);
        if (!(static_cast<double>(e - a) > 4.0 * fps)) continue;
        for (std::int64_t f = a + 1; f < e; ++f) {
            if (std::fabs(written[f] - written[f - 1]) > step) broken("step above the slope limit");
        }
    }
    return 0;
}
