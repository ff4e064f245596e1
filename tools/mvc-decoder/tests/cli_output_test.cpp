// h264-decode writes into a pipe or device as it is, instead of renaming a finished file
// over it (which, run as root, replaced /dev/null with a regular file).
#include "front_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(CliOutput, WritesIntoAFifoWithoutReplacingIt)
{
    tool_test::TempDir dir;
    std::string path = front_test::makeStream({"fifo", 96, 64, 9, "bframes=2"}, dir);
    ASSERT_FALSE(path.empty());
    const std::string fifo = dir.file("out.yuv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fd = ::open(fifo.c_str(), O_RDWR); // never blocks, and keeps the pipe open
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished{false};
    size_t got = 0;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    got += size_t(n);
            } else if (finished) {
                break;
            }
        }
    });
    tool_test::Outcome r = tool_test::run({MVCDEC_H264_DECODE, fifo}, dir, tool_test::hang_seconds,
                                          path);
    finished = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_FALSE(std::filesystem::exists(fifo + ".part"));
    EXPECT_EQ(got, size_t(9 * 96 * 64 * 3 / 2));
}
