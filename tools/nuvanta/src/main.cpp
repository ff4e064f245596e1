// nuvanta -o <table.txt> [-fps <A/B>] < gray240x136.raw
#include "nuvanta.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// Reads standard input in large blocks: a pipe then hands over what it holds
// in one call instead of one frame's worth at a time.
class StdinSource : public nuvanta::FrameSource {
public:
    std::size_t read_some(unsigned char* buf, std::size_t n) override {
        if (pos_ == len_) {
            pos_ = len_ = 0;
            for (;;) {
                const ssize_t got = ::read(STDIN_FILENO, block_.data(), block_.size());
                if (got >= 0) {
                    len_ = static_cast<std::size_t>(got);
                    break;
                }
                if (errno != EINTR) nuvanta::fail(std::strerror(errno));
            }
        }
        const std::size_t k = std::min(n, len_ - pos_);
        std::memcpy(buf, block_.data() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    std::vector<unsigned char> block_ = std::vector<unsigned char>(1 << 20);
    std::size_t pos_ = 0, len_ = 0;
};

class FileSink : public nuvanta::TableSink {
public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    void write(const char* p, std::size_t n) override {
        if (std::fwrite(p, 1, n, f_) != n || std::ferror(f_)) nuvanta::fail(std::strerror(errno));
    }
    // Every flush is checked: a full disk must not pass for a finished table.
    void flush() override {
        if (std::fflush(f_) != 0 || std::ferror(f_)) nuvanta::fail(std::strerror(errno));
    }

private:
    std::FILE* f_;
};

} // namespace

int main(int argc, char** argv) {
    try {
        const nuvanta::Options opts = nuvanta::parse_command_line(argc, argv);
        std::FILE* table = std::fopen(opts.table_path.c_str(), "w");
        if (!table) nuvanta::fail(std::strerror(errno));
        // A larger pipe lets the producer run ahead by a few dozen frames.
        fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
        StdinSource in;
        FileSink out(table);
        nuvanta::State st;
        const nuvanta::Summary sum = nuvanta::run(in, out, opts.fps, st);
        if (std::fclose(table) != 0) nuvanta::fail(std::strerror(errno));
        std::fprintf(stderr, "nuvanta: %ld frames, %ld shots\n", sum.frames, sum.shots);
        return 0;
    } catch (const nuvanta::UsageError&) {
        std::fprintf(stderr, "%s\n", nuvanta::usage_line);
        return 2;
    } catch (const nuvanta::Failure& f) {
        std::fprintf(stderr, "nuvanta: %s\n", f.message.c_str());
        return 1;
    }
}
