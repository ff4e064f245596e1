// The CABAC decoding engine against the encoder of 9.3.4: random sequences of decisions
// (contexts of every skew), bypass bins and terminate bins, from a few bins (the engine's
// initial read-ahead runs past the data) to many thousands (read-ahead refilled again and
// again, up to the last byte), starting at any byte of the buffer. Every bin must come back
// and the engine must end exactly on the rbsp_stop_one_bit. The buffers have no slack, so
// the sanitizer build sees any read beyond the data.
#include "cabac_writer.h"
#include "entropy/cabac/CabacEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace h264;

namespace {

struct Op {
    int kind; // 0 decision, 1 bypass, 2 terminate
    int ctx;
    int bin;
};

struct EngineCase {
    const char* name;
    int ops;
    int skew;      // 0: bins at random; 1..: most bins of each context are its favourite value
    int startByte; // bytes before the arithmetic code
    unsigned seed;
};

TEST(CabacEngine, DecodesWhatTheEncoderWrote)
{
    const EngineCase cases[] = {
        {"one bin", 1, 0, 0, 1},          {"three bins", 3, 2, 1, 2},
        {"short, random", 40, 0, 3, 3},   {"long, random", 20000, 0, 0, 4},
        {"long, skewed", 20000, 3, 5, 5}, {"long, very skewed", 50000, 6, 2, 6},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        // Eight contexts in random states, each with a favourite bin value.
        uint8_t encStates[8], decStates[8];
        int favourite[8];
        for (int i = 0; i < 8; ++i) {
            encStates[i] = decStates[i] = uint8_t((rng() % 63) << 1 | (rng() & 1));
            favourite[i] = int(rng() & 1);
        }
        std::vector<Op> ops;
        for (int i = 0; i < c.ops; ++i) {
            unsigned r = rng() % 100;
            Op op{r < 70 ? 0 : r < 92 ? 1 : 2, int(rng() % 8), 0};
            if (op.kind == 0)
                op.bin = c.skew && int(rng() % unsigned(c.skew + 1)) != 0 ? favourite[op.ctx]
                                                                          : int(rng() & 1);
            else if (op.kind == 1)
                op.bin = int(rng() & 1);
            ops.push_back(op);
        }

        std::vector<bool> bits;
        for (int i = 0; i < c.startByte * 8; ++i)
            bits.push_back((rng() & 1) != 0);
        cabac_test::CabacWriter w(bits);
        w.init();
        for (const Op& op : ops) {
            if (op.kind == 0)
                w.decision(encStates[op.ctx], op.bin);
            else if (op.kind == 1)
                w.bypass(op.bin);
            else
                w.terminate(0);
        }
        w.terminate(1);
        const uint64_t codeEnd = bits.size(); // just after the rbsp_stop_one_bit
        while (bits.size() % 8)
            bits.push_back(false);
        std::vector<uint8_t> data(bits.size() / 8);
        for (size_t i = 0; i < bits.size(); ++i)
            data[i / 8] = uint8_t(data[i / 8] | (bits[i] ? 0x80 >> (i % 8) : 0));

        cabac::ByteSource src;
        cabac::Engine e;
        e.init(src, data.data(), data.size(), size_t(c.startByte));
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            // Every other bypass bin is read as a sign: -7 for a 1, 7 for a 0.
            int sign = 0;
            int bin = op.kind == 0   ? e.decision(decStates[op.ctx])
                      : op.kind == 1 ? (i % 2 ? e.bypass() : int((sign = e.bypassSign(7)) < 0))
                                     : e.terminate();
            if (sign) {
                ASSERT_EQ(sign, op.bin ? -7 : 7) << "bin " << i;
            }
            ASSERT_EQ(bin, op.bin) << "bin " << i << " of kind " << op.kind;
        }
        EXPECT_EQ(e.terminate(), 1);
        EXPECT_EQ(e.position(), codeEnd);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(decStates[i], encStates[i]);
    }
}

} // namespace
