/*
 * Turns grey frames into a table of boost values, one per frame, while the input is still
 * arriving. add_frame measures a frame, decide_cut settles shot starts h frames behind it, and
 * flush_ready gives closed shots a key and then writes those whose surroundings are settled. A
 * shot's boost depends on the shots around it, so both stages hold back until later frames can no
 * longer change the result. State carries everything between calls: begin comes first, add_frame
 * follows once per frame in order, and finish runs once at the end.
 */
#include "nuvanta.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nuvanta {

namespace {

constexpr std::size_t initial_frames = 65536;
constexpr std::size_t initial_starts = 1024;
constexpr std::int64_t dark_limit = 3264; // a tenth of the pixels
// Equals 2.5 / 64, the centre of bin 2, the lowest bin the quantiles look at. A frame with no
// pixel in bins 2 to 63 keeps it as its key, which is low enough for a full boost of 1.
constexpr double unreached_quantile = 0.0390625;
constexpr double context_seconds = 10.0;

// Bin of each luma value: 0 up to 16, then 64 bins over the limited range.
const std::array<unsigned char, 256> bin_table = [] {
    std::array<unsigned char, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // Luma 17 to 19 still lands in bin 0 and 20 to 22 in bin 1, so counting from bin 2 means
        // luma 23 and up. Luma 235 would give 64, hence the cap at 63.
        t[v] = static_cast<unsigned char>(v <= 16 ? 0 : std::min((64 * v - 1024) / 219, 63));
    }
    return t;
}();

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Smoothstep; the last factor is one fused multiply-add so flags cannot move it.
double smooth(double t) { return t * t * std::fma(-2.0, t, 3.0); }

// Doubles the size, so appending frame by frame stays cheap. The vector's size is therefore room,
// not a count: entries past st.n or st.keyed are zero fill and must not be read as data.
template <typename T>
void grow_to(std::vector<T>& v, std::size_t need, std::size_t first) {
    if (need <= v.size()) return;
    std::size_t cap = v.empty() ? first : v.size();
    while (cap < need) cap *= 2;
    v.resize(cap);
}

// The newest shot has no successor yet, so its end is st.n and moves with each frame. The ends of
// earlier shots are final, because starts are only appended.
std::int64_t shot_end(const State& st, std::int64_t k) {
    return k + 1 < static_cast<std::int64_t>(st.starts.size()) ? st.starts[k + 1] : st.n;
}

double mid(const State& st, std::int64_t k) {
    return static_cast<double>(st.starts[k] + shot_end(st, k)) / 2.0 / st.fps;
}

// Nearest lit frame before `a`; queries come in rising order.
std::int64_t lit_before(const State& st, State::PrevCursor& c, std::int64_t a) {
    // Going back would leave a lit frame at or after `a` in the cursor, so the sweep restarts from
    // frame 0.
    if (a < c.pos) c = State::PrevCursor{};
    for (; c.pos < a; ++c.pos) {
        if (!st.dark[c.pos]) c.lit = c.pos;
    }
    return c.lit;
}

// Nearest lit frame at or after `e` among the frames read so far, or -1.
std::int64_t lit_from(const State& st, State::NextCursor& c, std::int64_t e) {
    // Answering from last_lit avoids a scan to the end of the input and leaves the cursor
    // untouched for a later call.
    if (st.last_lit < e) return -1;
    // Inside [from, to] the earlier scan still holds: nothing before `to` is lit, so the answer
    // for e is the same as for from.
    if (e < c.from || e > c.to) {
        c.from = c.to = e;
        c.found = false;
    }
    if (!c.found) {
        while (c.to < st.n && st.dark[c.to]) ++c.to;
        c.found = c.to < st.n;
    }
    return c.found ? c.to : -1;
}

// Effective keys of frames [a, e) into st.eff: a dark frame takes the key
// interpolated between its nearest lit neighbours (one backward and one
// forward sweep).
void effective_keys(State& st, std::int64_t a, std::int64_t e, State::PrevCursor& pc, State::NextCursor& nc) {
    const std::size_t len = static_cast<std::size_t>(e - a);
    st.eff.resize(len);
    // With no lit frame so far there is nothing to interpolate from, so the dark frames keep their
    // own keys and a wholly dark movie is still brightened.
    if (st.last_lit < 0) {
        std::copy(st.key.begin() + a, st.key.begin() + e, st.eff.begin());
        return;
    }
    st.next_of.resize(len);
    // Both neighbours may lie outside the shot: the backward sweep starts with the first lit frame
    // from e on, the forward one with the last before a.
    std::int64_t next = lit_from(st, nc, e);
    for (std::int64_t f = e - 1; f >= a; --f) {
        if (!st.dark[f]) next = f;
        st.next_of[f - a] = next;
    }
    std::int64_t prev = lit_before(st, pc, a);
    for (std::int64_t f = a; f < e; ++f) {
        double k;
        if (!st.dark[f]) {
            prev = f;
            k = st.key[f];
        } else {
            const std::int64_t nx = st.next_of[f - a];
            if (prev >= 0 && nx >= 0) {
                // With key 0.2 at frame 10 and 0.6 at frame 14, dark frame 11 gets 0.2 + 0.4 * 1 /
                // 4 = 0.3.
                k = st.key[prev]
                    + (st.key[nx] - st.key[prev]) * static_cast<double>(f - prev) / static_cast<double>(nx - prev);
            } else if (nx >= 0) {
                k = st.key[nx];
            } else if (prev >= 0) {
                k = st.key[prev];
            } else {
                k = st.key[f];
            }
        }
        st.eff[f - a] = k;
    }
}

bool cmp_double(double a, double b) { return a < b; }

bool cmp_pair(const std::pair<double, double>& a, const std::pair<double, double>& b) { return a.first < b.first; }

// Sorts a copy, since write_shot still needs its averages in frame order. The input must not be
// empty; an even count gives the mean of the two middle values.
double median(std::vector<double>& scratch, const std::vector<double>& values) {
    scratch.assign(values.begin(), values.end());
    std::sort(scratch.begin(), scratch.end(), cmp_double);
    const std::size_t c = scratch.size();
    if (c % 2 == 1) return scratch[c / 2];
    return (scratch[c / 2 - 1] + scratch[c / 2]) / 2.0;
}

// Frame i starts a shot when its score or its histogram distance is large enough and the highest
// within h frames either side. Calls must come in rising i, which keeps starts sorted and lets the
// first of two equal peaks win.
void decide_cut(State& st, std::int64_t i) {
    const std::int64_t lo = std::max<std::int64_t>(0, i - st.h);
    const std::int64_t hi = std::min(st.n - 1, i + st.h);
    double max_score = 0.0, max_hd = 0.0;
    for (std::int64_t j = lo; j <= hi; ++j) {
        max_score = std::max(max_score, st.score[j]);
        max_hd = std::max(max_hd, st.hd[j]);
    }
    // The limits sit just below 10 and 0.5 so that rounding cannot lose an exact hit. Going from a
    // frame with nothing above bin 1 to a lit one gives a histogram distance of 0.5, since only
    // one side has any shares.
    const bool candidate = (st.score[i] >= 9.999999999 && st.score[i] == max_score)
                           || (st.hd[i] >= 0.499999999 && st.hd[i] == max_hd);
    if (!candidate) return;
    // At 24000/1001 fps the limit is 11.988, so a shot of 12 frames passes and one of 11 does not;
    // at 25 fps it takes 13.
    if (static_cast<double>(i - st.starts.back()) >= st.fps * 0.5) {
        st.starts.push_back(i);
    }
}

void write_line(State& st, double v) {
    char line[32];
    const int len = std::snprintf(line, sizeof line, "%.6f\n", v);
    st.out->write(line, static_cast<std::size_t>(len));
    if (st.written) st.written->push_back(v);
}

void write_shot(State& st, std::int64_t s, double m) {
    const std::int64_t a = st.starts[s];
    const std::int64_t e = shot_end(st, s);
    const std::int64_t len = e - a;
    // Only shots longer than four seconds may get a boost that varies inside the shot, and only if
    // their smoothed key moves by more than 0.12. Other shots get one value throughout, so
    // brightness does not pump.
    if (static_cast<double>(len) > 4.0 * st.fps) {
        const std::int64_t u = std::max<std::int64_t>(static_cast<std::int64_t>(st.fps * 2.0), 1);
        effective_keys(st, a, e, st.write_prev, st.write_next);
        st.avg.resize(static_cast<std::size_t>(len));
        const double width = static_cast<double>(2 * u + 1);
        double amin = 0.0, amax = 0.0;
        for (std::int64_t k = 0; k < len; ++k) {
            // Summed in frame order: a running window would round differently.
            double sum = 0.0;
            for (std::int64_t j = k - u; j <= k + u; ++j) {
                // Past either end the edge frame's key is repeated, so each mean covers 2 * u + 1
                // values and one width serves all.
                sum += st.eff[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, len - 1))];
            }
            const double mean = sum / width;
            st.avg[k] = mean;
            if (k == 0 || mean < amin) amin = mean;
            if (k == 0 || mean > amax) amax = mean;
        }
        if (amax - amin > 0.12) {
            const double d = median(st.sorted, st.avg);
            st.values.resize(static_cast<std::size_t>(len));
            for (std::int64_t k = 0; k < len; ++k) {
                // The context key m sets the level, and the frame's distance from the shot's own
                // median d shifts it. A frame 0.05 darker than the median is treated as key m -
                // 0.05.
                st.values[k] = smooth(clamp((0.2 - (m + st.avg[k] - d)) / 0.14, 0.0, 1.0));
            }
            const double step = 0.15 / st.fps;
            for (std::int64_t k = 1; k < len; ++k) {
                // Each value is held near the already limited one before it, so a jump becomes a
                // ramp that starts from the first frame's value. At 24 fps a step is 0.00625.
                st.values[k] = clamp(st.values[k], st.values[k - 1] - step, st.values[k - 1] + step);
            }
            for (std::int64_t k = len - 2; k >= 0; --k) {
                st.values[k] = clamp(st.values[k], st.values[k + 1] - step, st.values[k + 1] + step);
            }
            for (std::int64_t k = 0; k < len; ++k) write_line(st, st.values[k]);
            return;
        }
    }
    // Keys from 0.2 up give 0 and keys down to 0.06 or less give 1. Uniform luma 40 falls in bin
    // 7, key 7.5 / 64 = 0.1171875, so t is about 0.5915 and the boost 0.635744.
    const double v = smooth(clamp((0.2 - m) / 0.14, 0.0, 1.0));
    for (std::int64_t k = 0; k < len; ++k) write_line(st, v);
}

// Length-weighted median of the keys of keyed shots within ten seconds of shot s.
double context_key(State& st, std::int64_t s) {
    const double ms = mid(st, s);
    st.pairs.clear();
    // The shot itself always counts, also when its middle is not a finite number.
    st.pairs.emplace_back(st.shot_key[s], static_cast<double>(shot_end(st, s) - st.starts[s]));
    // Middles fall steadily going back, so the first shot out of range ends the walk.
    for (std::int64_t k = s - 1; k >= 0 && ms - mid(st, k) <= context_seconds; --k) {
        st.pairs.emplace_back(st.shot_key[k], static_cast<double>(shot_end(st, k) - st.starts[k]));
    }
    for (std::int64_t k = s + 1; k < st.keyed && mid(st, k) - ms <= context_seconds; ++k) {
        st.pairs.emplace_back(st.shot_key[k], static_cast<double>(shot_end(st, k) - st.starts[k]));
    }
    std::sort(st.pairs.begin(), st.pairs.end(), cmp_pair);
    double total = 0.0;
    for (const auto& p : st.pairs) total += p.second;
    const double half = total / 2.0;
    double run = 0.0;
    for (const auto& p : st.pairs) {
        run += p.second;
        // Lengths 24, 72 and 48 with keys 0.05, 0.1 and 0.4 have half 72; the run goes 24, 96 and
        // returns 0.1. On an exact half the lower key wins.
        if (run >= half) return p.first;
    }
    return st.pairs.back().first;
}

void flush_ready(State& st, bool final) {
    const std::int64_t n_starts = static_cast<std::int64_t>(st.starts.size());
    // The newest shot stays open until the input ends, because its length is not known before
    // that.
    const std::int64_t closed = final ? n_starts : n_starts - 1;
    while (st.keyed < closed) {
        const std::int64_t b = st.keyed;
        const std::int64_t e = shot_end(st, b);
        // A dark tail needs the next lit frame to interpolate towards. Keying the shot earlier
        // would give a key that depends on how much input had arrived.
        if (!final && st.last_lit < e) break;
        effective_keys(st, st.starts[b], e, st.key_prev, st.key_next);
        if (static_cast<std::int64_t>(st.shot_key.size()) <= b) {
            grow_to(st.shot_key, static_cast<std::size_t>(b) + 1, initial_starts);
        }
        st.shot_key[b] = median(st.sorted, st.eff);
        ++st.keyed;
    }

    while (st.emitted_shots < st.keyed) {
        const std::int64_t s = st.emitted_shots;
        if (!final) {
            const double ms = mid(st, s);
            const std::int64_t last = n_starts - 1;
            // Cuts are settled up to frame n - h - 1, so the open shot cannot end before that and
            // this is a lower bound for its middle. Once it lies over ten seconds and one frame
            // past shot s, the open shot cannot enter the context of s.
            const double reading = static_cast<double>(st.starts[last] + st.n - st.h - 1) / 2.0 / st.fps;
            if (reading - ms <= 1.0 / st.fps + context_seconds) break;
            std::int64_t k = s;
            while (k + 1 < last && mid(st, k + 1) - ms <= context_seconds) ++k;
            // A closed shot within range may still be waiting for a lit frame; writing now would
            // leave it out of the median.
            if (k >= st.keyed) break;
        }
        write_shot(st, s, context_key(st, s));
        ++st.emitted_shots;
    }
    st.out->flush();
}

} // namespace

void fail(const std::string& message) { throw Failure{message}; }

int bin_of(int v) { return bin_table[static_cast<unsigned char>(v)]; }

bool parse_rate(const char* text, double& fps) {
    double a = 0.0, b = 1.0;
    // Text without a readable second number keeps b at 1, so "25" gives 25 and "24000/abc" gives
    // 24000.
    if (std::sscanf(text, "%lf/%lf", &a, &b) < 1) return false;
    // Written as negations so that NaN, which fails every comparison, is rejected too.
    if (!(a > 0.0) || !(b > 0.0)) return false;
    const double rate = a / b;
    // The widest frame window is 2 * trunc(2 * fps) + 1 frames; it must fit an int.
    if (!std::isfinite(rate) || !(rate > 0.0) || !(rate * 2.0 < 1073741824.0)) return false;
    fps = rate;
    return true;
}

Options parse_command_line(int argc, char** argv) {
    Options o;
    bool have_table = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        // Arguments are taken in pairs, so an option without a value and a stray word both end
        // here. When an option is repeated, the last value counts.
        if (i + 1 >= argc || (opt != "-o" && opt != "-fps")) throw UsageError{};
        if (opt == "-o") {
            o.table_path = argv[i + 1];
            have_table = true;
        } else if (!parse_rate(argv[i + 1], o.fps)) {
            fail(fps_message);
        }
    }
    if (!have_table) fail("-o is required");
    return o;
}

void begin(State& st, double fps, TableSink& out) {
    // The caller sets this pointer before the run, so it has to survive the reset.
    std::vector<double>* written = st.written;
    st = State{};
    st.written = written;
    st.fps = fps;
    st.h = static_cast<std::int64_t>(fps * 0.5);
    st.out = &out;
    st.key.resize(initial_frames);
    st.score.resize(initial_frames);
    st.hd.resize(initial_frames);
    st.dark.resize(initial_frames);
    st.starts.reserve(initial_starts);
    // Frame 0 opens the first shot without a cut, so starts.back() is valid from the beginning and
    // an empty input still counts one shot.
    st.starts.push_back(0);
    st.shot_key.resize(initial_starts);
}

void add_frame(State& st, const unsigned char* frame, const unsigned char* prev) {
    const std::int64_t i = st.n;
    if (static_cast<std::size_t>(i) >= st.key.size()) {
        const std::size_t need = static_cast<std::size_t>(i) + 1;
        grow_to(st.key, need, initial_frames);
        grow_to(st.score, need, initial_frames);
        grow_to(st.hd, need, initial_frames);
        grow_to(st.dark, need, initial_frames);
    }

    // Histogram: count values first, then fold them into bins. Four tables
    // keep runs of equal pixels from waiting on one counter.
    std::uint32_t counts[4][256] = {};
    // Steps by four, which relies on frame_bytes being a multiple of 4 (32640 = 4 * 8160).
    for (std::size_t p = 0; p < frame_bytes; p += 4) {
        ++counts[0][frame[p]];
        ++counts[1][frame[p + 1]];
        ++counts[2][frame[p + 2]];
        ++counts[3][frame[p + 3]];
    }
    std::uint32_t bins[64] = {};
    for (int v = 0; v < 256; ++v) bins[bin_table[v]] += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];

    std::int64_t pixels = 0;
    for (int b = 2; b < 64; ++b) pixels += bins[b];
    // At least 1, so a frame with no pixel above bin 1 gets shares of 0 instead of a division by
    // zero.
    const std::int64_t v = std::max<std::int64_t>(pixels, 1);

    double q50 = unreached_quantile, q75 = unreached_quantile;
    bool have50 = false;
    std::int64_t total = 0;
    for (int b = 2; b < 64; ++b) {
        total += bins[b];
        const double share = static_cast<double>(total) / static_cast<double>(v);
        const double centre = (b + 0.5) / 64.0;
        if (!have50 && share >= 0.5) {
            q50 = centre;
            have50 = true;
        }
        if (share >= 0.75) {
            q75 = centre;
            break;
        }
    }
    st.key[i] = std::fma(0.5, q50, 0.5 * q75);
    st.dark[i] = pixels < dark_limit ? 1 : 0;
    if (!st.dark[i]) st.last_lit = i;

    double hd = 0.0;
    double raw = 0.0;
    if (prev) {
        double sum = 0.0;
        for (int b = 2; b < 64; ++b) {
            sum += std::fabs(static_cast<double>(bins[b]) / static_cast<double>(v)
                             - static_cast<double>(st.prev_bins[b]) / static_cast<double>(st.prev_v));
        }
        hd = sum * 0.5;
        std::uint32_t d = 0;
        for (std::size_t p = 0; p < frame_bytes; ++p) {
            const unsigned char a = frame[p], b = prev[p];
            d += static_cast<std::uint32_t>(a > b ? a - b : b - a);
        }
        // The mean pixel difference as a percentage of 255. d is at most 32640 * 255 = 8323200,
        // below 2^24, so the conversion to float is exact.
        raw = static_cast<double>(static_cast<float>(d) / 32640.0f) * 100 / 255;
    }
    st.hd[i] = hd;
    // Taking the smaller of the difference and its change keeps steady motion from looking like a
    // cut: 12 after 12 scores 0, while 30 after 2 scores 28.
    st.score[i] = std::min(raw, std::fabs(raw - st.prev_raw));
    st.prev_raw = raw;
    std::memcpy(st.prev_bins, bins, sizeof bins);
    st.prev_v = v;
    // Must precede decide_cut, whose window ends at st.n - 1 and has to include this frame.
    st.n = i + 1;

    if (i - st.h >= 1) decide_cut(st, i - st.h);
    if (i % 24 == 23) flush_ready(st, false);
}

void finish(State& st) {
    // add_frame stopped at frame n - 1 - h, so the last h frames are decided here with windows cut
    // short at the end. Frame 0 is skipped, as it already starts a shot.
    for (std::int64_t i = std::max<std::int64_t>(st.n - st.h, 1); i <= st.n - 1; ++i) decide_cut(st, i);
    // Without frames the one shot is empty, and median needs at least one value.
    if (st.n > 0) flush_ready(st, true);
    st.out->write("end\n", 4);
    st.out->flush();
}

bool read_frame(FrameSource& src, unsigned char* frame) {
    std::size_t have = 0;
    while (have < frame_bytes) {
        const std::size_t got = src.read_some(frame + have, frame_bytes - have);
        if (got == 0) return false;
        have += got;
    }
    return true;
}

Summary run(FrameSource& src, TableSink& out, double fps, State& st) {
    try {
        begin(st, fps, out);
        std::vector<unsigned char> a(frame_bytes), b(frame_bytes);
        unsigned char* cur = a.data();
        unsigned char* prev = b.data();
        while (read_frame(src, cur)) {
            add_frame(st, cur, st.n > 0 ? prev : nullptr);
            // Swapping pointers keeps the last whole frame in prev without a copy, and the next
            // read overwrites the older one.
            std::swap(cur, prev);
        }
        finish(st);
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    }
    return Summary{static_cast<long>(st.n), static_cast<long>(st.starts.size())};
}

} // namespace nuvanta
