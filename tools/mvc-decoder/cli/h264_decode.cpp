// h264-decode <out.yuv>: decodes a progressive AVC stream from standard input into raw
// I420 in output order (of an MVC stream, the base view). The decoder's developer and
// benchmark tool.
#include "common/Error.h"
#include "decoder/Decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef MVCDEC_VERSION
// Used when the build does not define a version.
#define MVCDEC_VERSION "unknown"
#endif

namespace {

const char usage[]
    = "Usage: h264-decode <out.yuv>\n"
      "Decodes a progressive H.264 (AVC) stream in Annex B format from standard input into\n"
      "raw I420 (yuv420p) pictures, cropped, in output order. Of an MVC stream, the base view.\n"
      "\n"
      "  --help       show this text\n"
      "  --version    show the version\n"
      "\n"
      "Exit status: 0 when every picture decoded cleanly; 1 on a refused stream, damaged data\n"
      "(the output is then removed) or an input/output error; 2 on a usage error.\n";

// A short write counts as failure and is not retried; an empty buffer succeeds.
bool writeAll(FILE* f, const std::vector<uint8_t>& data)
{
    return std::fwrite(data.data(), 1, data.size(), f) == data.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("h264-decode %s\n", MVCDEC_VERSION);
        return 0;
    }
    // Refuses an empty name and whatever else starts with two dashes, so a mistyped option does
    // not become a file. A name with a single dash, such as -x, is taken as a path.
    if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] == '-')) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string path = argv[1];
    // Written under a temporary name and renamed at the end, so a failed decode leaves nothing.
    // A device or pipe (/dev/null, a FIFO) is written directly: renaming over it would replace it.
    struct stat st {};
    // When nothing exists at the path, stat fails and the output is treated as a regular file.
    const bool special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    // The temporary file lies beside the target, so the rename stays within one file system:
    // out.yuv is written as out.yuv.part.
    const std::string part = special ? path : path + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "h264-decode: ERROR: cannot write %s: %s\n", part.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Reports, closes the output, removes the partial file and returns the exit status. It closes
    // out, so it may run once at most and not after the fclose at the end.
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "h264-decode: ERROR: %s\n", message.c_str());
        std::fclose(out);
        if (!special)
            std::remove(part.c_str());
        return 1;
    };

    h264::Decoder decoder;
    bool writeFailed = false;
    // Prints the queued errors, then writes the pictures that are ready. A failed write just sets
    // the flag, so the remaining pictures still go back to the decoder and the caller decides when
    // to stop.
    auto drain = [&] {
        for (const h264::DecodeError& e : decoder.takeErrors()) {
            if (e.pictureNumber >= 0)
                std::fprintf(stderr, "h264-decode: picture %d: %s\n", e.pictureNumber,
                             e.message.c_str());
            else
                std::fprintf(stderr, "h264-decode: %s\n", e.message.c_str());
        }
        while (decoder.hasPicture()) {
            h264::OutputPicture p = decoder.takePicture();
            if (!writeAll(out, p.data))
                writeFailed = true;
            decoder.recycle(std::move(p));
        }
    };
    std::vector<uint8_t> buffer(size_t(1) << 20);
    try {
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0) {
                // A signal interrupted the read before data arrived; this is no error, so it is
                // tried again.
                if (errno == EINTR)
                    continue;
                return fail(std::string("cannot read standard input: ") + std::strerror(errno));
            }
            if (n == 0)
                break;
            decoder.push(buffer.data(), size_t(n));
            drain();
            if (writeFailed)
                return fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
        }
        // The end of input releases the pictures the decoder still holds, so they need one more
        // drain.
        decoder.flush();
        drain();
    } catch (const h264::UnsupportedFeature& e) {
        // Prints the errors queued before the refusal. It must come before fail, which closes the
        // file that drain writes to.
        drain();
        return fail(e.what());
    }
    // Flushing here brings out write errors of buffered data while fail can still clean up.
    if (writeFailed || std::fflush(out) != 0)
        return fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
    // One error is enough to discard the output, even if the damaged pictures were concealed. This
    // comes before the check for no pictures, so a damaged stream is reported as such.
    if (decoder.errorCount() > 0)
        return fail(std::to_string(decoder.errorCount()) + " errors in the stream; "
                    + std::to_string(decoder.concealedCount()) + " of "
                    + std::to_string(decoder.decodedCount()) + " pictures concealed");
    if (decoder.decodedCount() == 0)
        return fail("no picture in the stream");
    // The file is closed before the rename, so a late write error keeps incomplete output from
    // taking the final name. The cleanup is spelled out because fail would close the file again.
    if (std::fclose(out) != 0 || (!special && std::rename(part.c_str(), path.c_str()) != 0)) {
        if (!special)
            std::remove(part.c_str());
        std::fprintf(stderr, "h264-decode: ERROR: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
