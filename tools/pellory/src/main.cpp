// pellory <file> <offset> <pid>
#include "pellory.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

class StdoutSink : public pellory::ByteSink {
public:
    void write(const unsigned char* p, std::size_t n) override {
        while (n > 0) {
            const ssize_t w = ::write(STDOUT_FILENO, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                pellory::fail(std::strerror(errno));
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // An ignored or blocked SIGPIPE survives exec; the copy must end with its
    // reader, so both are undone.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);

    pid_t writer = 0;
    // A pid of 0 or below (or an empty one) would make the signal test succeed
    // for ever, so the copy would never end.
    if (argc != 4 || !pellory::parse_pid(argv[3], writer)) {
        std::fprintf(stderr, "%s\n", pellory::usage_line);
        return 2;
    }
    try {
        const int fd = open(argv[1], O_RDONLY);
        if (fd < 0) pellory::fail(std::strerror(errno));
        if (lseek(fd, static_cast<off_t>(pellory::parse_offset(argv[2])), SEEK_SET) < 0) {
            pellory::fail(std::strerror(errno));
        }
        // A pipe as large as one read takes each block in one go.
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
        StdoutSink out;
        const std::int64_t rewritten = pellory::follow(fd, out, writer);
        close(fd);
        if (rewritten > 0) {
            std::fprintf(stderr, "pellory: %ld unsized cluster headers marked unknown size\n",
                         static_cast<long>(rewritten));
        }
        return 0;
    } catch (const pellory::Failure& f) {
        std::fprintf(stderr, "pellory: %s\n", f.message.c_str());
        return 1;
    }
}
