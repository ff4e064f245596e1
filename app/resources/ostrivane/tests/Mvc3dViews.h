#pragma once

// The reference views of the MVC fixture (tests/fixtures/external/mvc/mvc_cavlc_ipp.*), decoded
// by the build's mvc-decoder after their checksums are checked, and the comparison of a
// converted movie's eye with them. For the end-to-end tests of real 3D input.

#include "child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace mvc3d_test {

inline std::string fixturePath(const std::string& name)
{
    return std::string(MVC_FIXTURES) + "/" + name;
}

inline std::string md5Of(const tool_test::TempDir& dir, const std::string& path)
{
    const tool_test::Outcome o = tool_test::run({"md5sum", path}, dir, 60);
    return o.out.substr(0, 32);
}

struct ReferenceViews {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, frames = 0;
    std::string views[2]; // raw I420: the base view, the second view
    size_t frameBytes() const { return size_t(width) * height * 3 / 2; }
};

inline ReferenceViews referenceViews(const tool_test::TempDir& dir,
                                     const std::string& stream = "mvc_cavlc_ipp.264")
{
    ReferenceViews r;
    std::string md5[2];
    std::ifstream list(fixturePath("views.md5"));
    for (std::string line; std::getline(list, line);) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        if (name == stream)
            in >> r.width >> r.height >> r.frames >> md5[0] >> md5[1];
    }
    if (r.frames == 0) {
        r.error = stream + " is not in views.md5";
        return r;
    }
    const std::string base = dir.file("reference-base.yuv"),
                      second = dir.file("reference-second.yuv");
    const tool_test::Outcome o = tool_test::run({MVC_DECODER_PROGRAM, base, second}, dir, 120,
                                                fixturePath(stream));
    if (o.status != 0) {
        r.error = "mvc-decoder failed: " + o.err;
        return r;
    }
    if (md5Of(dir, base) != md5[0] || md5Of(dir, second) != md5[1]) {
        r.error = "the decoded reference views do not match views.md5";
        return r;
    }
    r.views[0] = tool_test::read_file(base);
    r.views[1] = tool_test::read_file(second);
    r.ok = true;
    return r;
}

// Every frame of the first video stream as 8-bit I420, by Debian's ffmpeg.
inline std::string decodeToI420(const tool_test::TempDir& dir, const std::string& path,
                                const std::string& format = {})
{
    const std::string out = dir.file("decoded.yuv");
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (!format.empty())
        argv.insert(argv.end(), {"-f", format});
    argv.insert(argv.end(),
                {"-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
    const tool_test::Outcome o = tool_test::run(argv, dir, 120);
    EXPECT_EQ(o.status, 0) << o.err;
    return tool_test::read_file(out);
}

// The left and right halves of full side-by-side I420 frames (each eye width x height).
inline std::pair<std::string, std::string> splitSideBySide(const std::string& frames, int width,
                                                           int height)
{
    std::pair<std::string, std::string> eyes;
    const size_t frameBytes = size_t(width) * 2 * height * 3 / 2;
    for (size_t f = 0; f + frameBytes <= frames.size(); f += frameBytes) {
        size_t at = f;
        for (int plane = 0; plane < 3; ++plane) {
            const size_t w = plane ? size_t(width) / 2 : size_t(width),
                         h = plane ? size_t(height) / 2 : size_t(height);
            for (size_t y = 0; y < h; ++y, at += 2 * w) {
                eyes.first.append(frames, at, w);
                eyes.second.append(frames, at + w, w);
            }
        }
    }
    return eyes;
}

// PSNR over every sample of two equally long I420 sequences.
inline double psnr(const std::string& a, const std::string& b)
{
    double sum = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    if (n == 0)
        return 0;
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// An eye of a converted movie shows `view` of the reference: the same frame count, PSNR
// against that view at least 35 dB and at least 10 dB above its PSNR against the other view.
inline void expectEye(const std::string& eye, const ReferenceViews& ref, int view)
{
    SCOPED_TRACE(view == 0 ? "base view" : "second view");
    EXPECT_EQ(eye.size() / ref.frameBytes(), size_t(ref.frames));
    EXPECT_EQ(eye.size() % ref.frameBytes(), 0u);
    const double own = psnr(eye, ref.views[view]);
    const double other = psnr(eye, ref.views[1 - view]);
    EXPECT_GE(own, 35.0) << "against the other view " << other;
    EXPECT_GE(own - other, 10.0) << "own " << own << ", other " << other;
}

} // namespace mvc3d_test
