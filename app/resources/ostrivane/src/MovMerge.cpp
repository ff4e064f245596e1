/*
 * Joins two movie files: the first keeps its track numbers, and the second's tracks are added
 * behind them. Both moov headers are parsed into Node trees, then the first file's ftyp and the
 * media data of both are copied to the output while the new positions are recorded. Only then can
 * the chunk offsets be rewritten and the added tracks renumbered and rescaled, so the merged moov
 * goes out last. Errors travel as Failure exceptions to the one public function, which returns
 * their text, or an empty string on success.
 */
#include "MovMerge.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrivane {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Thrown by the helpers below and caught in mergeMovies alone; the message goes to the caller as
// it is.
struct Failure {
    std::string message;
};

// Packs the first character into the top byte, so the result equals be32() of a type field read
// from a file. The string must have at least four characters.
std::uint32_t fourcc(const char* s)
{
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16)
           | (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
           | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
void put64(std::uint8_t* p, std::uint64_t v)
{
    put32(p, std::uint32_t(v >> 32));
    put32(p + 4, std::uint32_t(v));
}

// Owns one descriptor from construction to destruction. Copying is deleted because two owners
// would close the same descriptor. The size is taken once at opening, and the box bounds are
// checked against that value.
class File {
public:
    File(const std::string& path, int flags, const char* what) : path_(path)
    {
        // The mode matters only when the flags include O_CREAT, as they do for the output.
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw Failure{std::string("Could not open the ") + what + ": " + std::strerror(errno)};
        struct stat st {};
        if (::fstat(fd_, &st) == 0)
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

    // Fills the whole range or throws. pread takes its own offset and leaves the descriptor's
    // position alone, so reads may come in any order.
    void readAt(std::uint64_t offset, std::uint8_t* out, std::uint64_t length) const
    {
        while (length > 0) {
            const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw Failure{"Could not read " + path_
                              + (n < 0 ? std::string(": ") + std::strerror(errno)
                                       : std::string(": it ends early"))};
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The size includes the header, so the payload runs from offset + header up to, but not including,
// offset + size.
struct TopBox {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t header = 0;
    std::uint64_t size = 0;
};

// Reads box headers and skips over their contents, so a media box of many gigabytes costs one or
// two small reads. Fewer than 8 bytes left at the end stop the walk without an error.
std::vector<TopBox> topBoxes(const File& file)
{
    std::vector<TopBox> boxes;
    std::uint64_t offset = 0;
    while (offset + 8 <= file.size()) {
        std::uint8_t h[16];
        file.readAt(offset, h, 8);
        TopBox box;
        box.offset = offset;
        box.type = be32(h + 4);
        box.header = 8;
        box.size = be32(h);
        // A 32-bit size of 1 means that the real size follows the type as 64 bits; 0 means that
        // the box runs to the end of the file.
        if (box.size == 1) {
            if (offset + 16 > file.size())
                throw Failure{"A movie file ends inside a box header."};
            file.readAt(offset + 8, h + 8, 8);
            box.size = be64(h + 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = file.size() - offset;
        }
        // A box at least as large as its header guarantees that the loop moves forward. Comparing
        // with the remaining length, instead of adding to the offset, avoids wrap-around for huge
        // 64-bit sizes.
        if (box.size < box.header || box.size > file.size() - offset)
            throw Failure{"A movie file holds a box of impossible size."};
        boxes.push_back(box);
        offset += box.size;
    }
    return boxes;
}

// An in-memory box: a container with children, or a leaf with its payload.
struct Node {
    std::uint32_t type = 0;
    Bytes payload;
    std::vector<Node> children;
    // Decides which member serialize() writes: the children when true, the payload when false. The
    // parser fills just that one.
    bool container = false;
};

// Types not listed stay opaque payloads and are written back byte for byte unless a function here
// edits them. child() can therefore descend only through the listed types.
bool isContainer(std::uint32_t type)
{
    static const std::uint32_t types[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"),
                                          fourcc("minf"), fourcc("stbl"), fourcc("edts"),
                                          fourcc("tref")};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Applies the size rules of topBoxes() to a buffer in memory, where a size of 0 means up to the
// end of the parent. Fewer than 8 trailing bytes inside a container are not kept.
std::vector<Node> parseChildren(const std::uint8_t* data, std::uint64_t size, int depth)
{
    // Each nested container adds a stack frame, so the limit bounds the recursion whatever the
    // file contains.
    if (depth > 16)
        throw Failure{"A movie's boxes are nested too deeply."};
    std::vector<Node> nodes;
    std::uint64_t offset = 0;
    while (offset + 8 <= size) {
        std::uint64_t boxSize = be32(data + offset);
        std::uint64_t header = 8;
        if (boxSize == 1) {
            if (offset + 16 > size)
                throw Failure{"A movie header is cut short."};
            boxSize = be64(data + offset + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - offset;
        }
        if (boxSize < header || boxSize > size - offset)
            throw Failure{"A movie header holds a box of impossible size."};
        Node node;
        node.type = be32(data + offset + 4);
        const std::uint8_t* body = data + offset + header;
        const std::uint64_t bodySize = boxSize - header;
        if (isContainer(node.type)) {
            node.container = true;
            node.children = parseChildren(body, bodySize, depth + 1);
        } else {
            node.payload.assign(body, body + bodySize);
        }
        nodes.push_back(std::move(node));
        offset += boxSize;
    }
    return nodes;
}

// Reserves the header, appends the contents and fills in the size afterwards, when the length is
// known. The start is kept as an index because appending may move the buffer. Headers are always 8
// bytes here, so a header box that was read with a 64-bit size comes out in the short form.
void serialize(const Node& node, Bytes& out)
{
    const size_t start = out.size();
    out.resize(start + 8);
    put32(out.data() + start + 4, node.type);
    if (node.container) {
        for (const Node& child : node.children)
            serialize(child, out);
    } else {
        out.insert(out.end(), node.payload.begin(), node.payload.end());
    }
    const std::uint64_t size = out.size() - start;
    if (size > 0xFFFFFFFFu)
        throw Failure{"A movie header grew too large."};
    put32(out.data() + start, static_cast<std::uint32_t>(size));
}

// Returns the first match or null. The pointer leads into the parent's vector and becomes invalid
// when children are inserted there.
Node* child(Node& node, const char* type)
{
    for (Node& c : node.children)
        if (c.type == fourcc(type))
            return &c;
    return nullptr;
}

void need(bool condition, const char* what)
{
    if (!condition)
        throw Failure{std::string("A movie header is malformed (") + what + ")."};
}

struct Movie {
    Node moov;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
};

Movie readMovie(const File& file, const std::vector<TopBox>& boxes)
{
    const auto it = std::find_if(boxes.begin(), boxes.end(),
                                 [](const TopBox& b) { return b.type == fourcc("moov"); });
    if (it == boxes.end())
        throw Failure{"A movie file has no movie header (moov)."};
    // Fragmented files describe their samples in moof boxes as well, which the chunk offset
    // rewriting does not reach.
    if (std::any_of(boxes.begin(), boxes.end(),
                    [](const TopBox& b) { return b.type == fourcc("moof"); }))
        throw Failure{"Fragmented movie files cannot be joined."};
    // Checked before the buffer below is allocated; the limit is 256 MiB.
    if (it->size > (256ull << 20))
        throw Failure{"A movie header is too large."};
    Bytes data(it->size - it->header);
    file.readAt(it->offset + it->header, data.data(), data.size());
    Movie movie;
    movie.moov.type = fourcc("moov");
    movie.moov.container = true;
    movie.moov.children = parseChildren(data.data(), data.size(), 0);
    Node* mvhd = child(movie.moov, "mvhd");
    need(mvhd && !mvhd->payload.empty(), "mvhd");
    const Bytes& p = mvhd->payload;
    // Version 1 stores the two timestamps and the duration in 64 bits, so the time scale sits at 4
    // + 8 + 8 = 20 instead of 4 + 4 + 4 = 12. The size checks also leave room for the last four
    // bytes, which the merge overwrites.
    if (p[0] == 1) {
        need(p.size() >= 32 + 4, "mvhd");
        movie.timescale = be32(p.data() + 20);
        movie.duration = be64(p.data() + 24);
    } else {
        need(p.size() >= 20 + 4, "mvhd");
        movie.timescale = be32(p.data() + 12);
        movie.duration = be32(p.data() + 16);
    }
    // scale() divides by the added movie's time scale, so zero must not get through.
    need(movie.timescale > 0, "time scale");
    return movie;
}

// Where each source mdat's payload lands in the output.
struct Relocation {
    // All three are absolute file offsets, the old ones in the source and the new one in the
    // output; oldEnd is exclusive.
    std::uint64_t oldStart = 0;
    std::uint64_t oldEnd = 0;
    std::uint64_t newStart = 0;
};

// With a payload moved from 48..1048 to 40, offset 100 becomes 100 - 48 + 40 = 92. An offset
// outside the copied payloads throws, since it would point at data the output does not hold.
std::uint64_t relocate(const std::vector<Relocation>& map, std::uint64_t offset)
{
    for (const Relocation& r : map)
        if (offset >= r.oldStart && offset < r.oldEnd)
            return offset - r.oldStart + r.newStart;
    throw Failure{"A movie's sample data lies outside its media data."};
}

// Works in two passes, because the entry width must be settled before the first entry is written:
// one new offset beyond 32 bits turns the whole table into co64. A table that was co64 already
// stays so.
void rewriteChunkOffsets(Node& stbl, const std::vector<Relocation>& map)
{
    for (Node& box : stbl.children) {
        const bool stco = box.type == fourcc("stco");
        const bool co64 = box.type == fourcc("co64");
        if (!stco && !co64)
            continue;
        Bytes& p = box.payload;
        need(p.size() >= 8, "chunk offsets");
        const std::uint32_t count = be32(p.data() + 4);
        const size_t width = stco ? 4 : 8;
        // The count comes from the file, so it is checked against the payload before anything is
        // allocated or read by it.
        need(p.size() >= 8 + size_t(count) * width, "chunk offsets");
        std::vector<std::uint64_t> offsets(count);
        bool wide = co64;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t old = stco ? be32(p.data() + 8 + i * 4)
                                           : be64(p.data() + 8 + size_t(i) * 8);
            offsets[i] = relocate(map, old);
            wide = wide || offsets[i] > 0xFFFFFFFFu;
        }
        // The table may grow here without harm to the offsets just computed, because the moov is
        // written behind all the media data.
        Bytes out(8 + size_t(count) * (wide ? 8 : 4));
        // The first four bytes are the version and flags, which carry over unchanged.
        std::copy(p.begin(), p.begin() + 4, out.begin());
        put32(out.data() + 4, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (wide)
                put64(out.data() + 8 + size_t(i) * 8, offsets[i]);
            else
                put32(out.data() + 8 + size_t(i) * 4, static_cast<std::uint32_t>(offsets[i]));
        }
        box.type = fourcc(wide ? "co64" : "stco");
        p = std::move(out);
    }
}

// Converts whole multiples of the old scale first and rounds the rest to the nearest unit. For
// 2501 from scale 1000 to 600 that is 2 × 600 + (501 × 600 + 500) / 1000 = 1200 + 301 = 1501.
std::uint64_t scale(std::uint64_t value, std::uint32_t from, std::uint32_t to)
{
    if (from == to)
        return value;
    // Both scales fit 32 bits, so the remainder's product cannot overflow.
    return value / from * to + ((value % from) * to + from / 2) / from;
}

struct TrackInfo {
    std::uint32_t id = 0;
    std::uint64_t duration = 0; // in the movie time scale of its file
};

// Reads the track number and duration, whose places depend on the version byte: 20 and 28 with
// 64-bit timestamps, 12 and 20 with 32-bit ones. Four reserved bytes lie between the two fields.
TrackInfo trackHeader(Node& trak)
{
    Node* tkhd = child(trak, "tkhd");
    need(tkhd && !tkhd->payload.empty(), "tkhd");
    const Bytes& p = tkhd->payload;
    TrackInfo info;
    if (p[0] == 1) {
        need(p.size() >= 36, "tkhd");
        info.id = be32(p.data() + 20);
        info.duration = be64(p.data() + 28);
    } else {
        need(p.size() >= 24, "tkhd");
        info.id = be32(p.data() + 12);
        info.duration = be32(p.data() + 20);
    }
    return info;
}

// Moves an added track into the video movie: new track number, durations in
// the video movie's time scale, references to its companions renumbered.
void adoptTrack(Node& trak, std::uint32_t idOffset, std::uint32_t fromScale, std::uint32_t toScale)
{
    // Nothing is checked here: trackHeader() must have run on this track before, as it proves that
    // tkhd exists and is long enough for these writes.
    Node* tkhd = child(trak, "tkhd");
    Bytes& p = tkhd->payload;
    if (p[0] == 1) {
        put32(p.data() + 20, be32(p.data() + 20) + idOffset);
        put64(p.data() + 28, scale(be64(p.data() + 28), fromScale, toScale));
    } else {
        put32(p.data() + 12, be32(p.data() + 12) + idOffset);
        const std::uint64_t d = scale(be32(p.data() + 20), fromScale, toScale);
        // A version 0 field has 32 bits, so a longer duration is capped at the largest value
        // instead of wrapping to a short one.
        put32(p.data() + 20, static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFFFFFFu)));
    }
    // The children of tref hold lists of track numbers. Shifting them by the same amount as the
    // tracks keeps them pointing at the same companions.
    if (Node* tref = child(trak, "tref")) {
        for (Node& ref : tref->children)
            for (size_t i = 0; i + 4 <= ref.payload.size(); i += 4)
                put32(ref.payload.data() + i, be32(ref.payload.data() + i) + idOffset);
    }
    if (Node* edts = child(trak, "edts")) {
        if (Node* elst = child(*edts, "elst")) {
            Bytes& e = elst->payload;
            need(e.size() >= 8, "elst");
            const bool v1 = e[0] == 1;
            const std::uint32_t count = be32(e.data() + 4);
            // An entry is 8 + 8 + 4 bytes in version 1 and 4 + 4 + 4 in version 0.
            const size_t entry = v1 ? 20 : 12;
            need(e.size() >= 8 + count * entry, "elst");
            // Only an entry's first field, the segment duration, counts in the movie's time scale.
            // The media time after it uses the track's own scale and must stay as it is.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* q = e.data() + 8 + i * entry;
                if (v1)
                    put64(q, scale(be64(q), fromScale, toScale));
                else
                    put32(q, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 scale(be32(q), fromScale, toScale), 0xFFFFFFFFu)));
            }
        }
    }
}

// Writes strictly from front to back and keeps count of the bytes itself, so position() is the
// file offset of the next byte. The relocations depend on that count.
class Output {
public:
    Output(const std::string& path, MergeProgress* progress)
        : file_(path, O_WRONLY | O_CREAT | O_TRUNC, "output")
        , progress_(progress)
    {}

    std::uint64_t position() const { return position_; }

    void write(const std::uint8_t* data, size_t length)
    {
        while (length > 0) {
            const ssize_t n = ::write(file_.fd(), data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Failure{std::string("Could not write the output: ") + std::strerror(errno)};
            data += n;
            length -= static_cast<size_t>(n);
            advance(static_cast<std::uint64_t>(n));
        }
    }

    // Copies a range of another file, in the kernel where it can.
    void copy(const File& from, std::uint64_t offset, std::uint64_t length)
    {
        // Cancelling is checked once per round, so a stop request waits for at most one 8 MiB
        // piece.
        constexpr std::uint64_t kChunk = 8u << 20;
        bool kernel = true;
        Bytes buffer;
        while (length > 0) {
            if (progress_ && progress_->cancel.load())
                throw Failure{"Stopped."};
            const std::uint64_t n = std::min(length, kChunk);
            if (kernel) {
                // The kernel advances this local copy, while offset moves by the reported count.
                // The null output offset makes the call write at the descriptor's own position, so
                // it mixes with plain writes in sequence.
                loff_t in = static_cast<loff_t>(offset);
                const ssize_t done = ::copy_file_range(from.fd(), &in, file_.fd(), nullptr, n, 0);
                if (done > 0) {
                    offset += static_cast<std::uint64_t>(done);
                    length -= static_cast<std::uint64_t>(done);
                    advance(static_cast<std::uint64_t>(done));
                    continue;
                }
                if (done < 0 && errno == EINTR)
                    continue;
                // These four codes say that the kernel cannot copy between this pair of files,
                // which the buffered path below can still do. Other errors, such as a full disk,
                // end the merge.
                if (done < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS
                    && errno != EOPNOTSUPP)
                    throw Failure{std::string("Could not write the output: ")
                                  + std::strerror(errno)};
                if (done == 0)
                    throw Failure{"A movie file ends inside its media data."};
                // The switch lasts for the rest of this range. Nothing is copied twice, since
                // offset and length already reflect what the kernel has done.
                kernel = false;
            }
            buffer.resize(n);
            from.readAt(offset, buffer.data(), n);
            write(buffer.data(), n);
            offset += n;
            length -= n;
        }
    }

    // Syncs so that delayed write errors show up before success is reported. EINVAL and EROFS are
    // let through, as they mean the target does not support syncing. The descriptor itself is
    // closed by File's destructor.
    void close()
    {
        if (::fsync(file_.fd()) != 0 && errno != EINVAL && errno != EROFS)
            throw Failure{std::string("Could not write the output: ") + std::strerror(errno)};
    }

private:
    void advance(std::uint64_t n)
    {
        position_ += n;
        if (progress_)
            progress_->bytesWritten.store(static_cast<long long>(position_));
    }

    File file_;
    MergeProgress* progress_;
    std::uint64_t position_ = 0;
};

// Copies an mdat box; returns where its payload now starts.
Relocation copyMediaData(Output& out, const File& from, const TopBox& box)
{
    Relocation r;
    r.oldStart = box.offset + box.header;
    r.oldEnd = box.offset + box.size;
    const std::uint64_t payload = box.size - box.header;
    std::uint8_t header[16];
    size_t headerSize = 8;
    // The header is made anew, with the 64-bit form just for payloads that need it. It may differ
    // in length from the source's, so newStart is taken from the position after writing it.
    if (payload + 8 <= 0xFFFFFFFFu) {
        put32(header, static_cast<std::uint32_t>(payload + 8));
        put32(header + 4, fourcc("mdat"));
    } else {
        put32(header, 1);
        put32(header + 4, fourcc("mdat"));
        put64(header + 8, payload + 16);
        headerSize = 16;
    }
    out.write(header, headerSize);
    r.newStart = out.position();
    out.copy(from, r.oldStart, payload);
    return r;
}

void mergeOrThrow(const std::string& videoPath, const std::string& extraPath,
                  const std::string& outputPath, MergeProgress* progress)
{
    const File video(videoPath, O_RDONLY, "video movie");
    const File extra(extraPath, O_RDONLY, "audio movie");
    const auto videoBoxes = topBoxes(video);
    const auto extraBoxes = topBoxes(extra);
    // Both headers are parsed before the output is opened, so a file that cannot be joined fails
    // before any media data is copied.
    Movie movie = readMovie(video, videoBoxes);
    Movie added = readMovie(extra, extraBoxes);

    Output out(outputPath, progress);
    std::vector<Relocation> videoMap;
    std::vector<Relocation> extraMap;
    // The output takes its file type from the video movie alone. Top-level boxes other than ftyp,
    // mdat and moov are not carried over.
    for (const TopBox& box : videoBoxes) {
        if (box.type == fourcc("ftyp")) {
            Bytes data(box.size);
            video.readAt(box.offset, data.data(), data.size());
            out.write(data.data(), data.size());
        }
    }
    for (const TopBox& box : videoBoxes)
        if (box.type == fourcc("mdat"))
            videoMap.push_back(copyMediaData(out, video, box));
    for (const TopBox& box : extraBoxes)
        if (box.type == fourcc("mdat"))
            extraMap.push_back(copyMediaData(out, extra, box));

    std::uint32_t maxId = 0;
    std::uint64_t duration = movie.duration;
    // This loop must finish before the next one starts, since the highest track number in the
    // video movie is the offset for all added tracks.
    for (Node& trak : movie.moov.children) {
        if (trak.type != fourcc("trak"))
            continue;
        maxId = std::max(maxId, trackHeader(trak).id);
        Node* stbl = nullptr;
        if (Node* mdia = child(trak, "mdia"))
            if (Node* minf = child(*mdia, "minf"))
                stbl = child(*minf, "stbl");
        need(stbl != nullptr, "stbl");
        rewriteChunkOffsets(*stbl, videoMap);
    }
    std::uint32_t lastId = maxId;
    for (Node& trak : added.moov.children) {
        if (trak.type != fourcc("trak"))
            continue;
        // Read before adoptTrack() changes the header, so info holds the old number and the
        // duration in the added movie's scale; both are converted below.
        const TrackInfo info = trackHeader(trak);
        Node* stbl = nullptr;
        if (Node* mdia = child(trak, "mdia"))
            if (Node* minf = child(*mdia, "minf"))
                stbl = child(*minf, "stbl");
        need(stbl != nullptr, "stbl");
        rewriteChunkOffsets(*stbl, extraMap);
        // The offset is maxId for all added tracks, not the growing lastId. With video tracks 1
        // and 2, added tracks 1 and 3 become 3 and 5, which keeps them distinct and their
        // references consistent.
        adoptTrack(trak, maxId, added.timescale, movie.timescale);
        lastId = std::max(lastId, info.id + maxId);
        duration = std::max(duration, scale(info.duration, added.timescale, movie.timescale));
        // Keep the tracks before the movie's user data, as writers do.
        auto pos = std::find_if(movie.moov.children.begin(), movie.moov.children.end(),
                                [](const Node& n) {
                                    return n.type != fourcc("mvhd") && n.type != fourcc("trak")
                                           && n.type != fourcc("iods");
                                });
        // Inserting invalidates pos, so it is searched again for the next track.
        movie.moov.children.insert(pos, std::move(trak));
    }
    // Looked up only now, because the insertions above may have moved the children in memory.
    Node* mvhd = child(movie.moov, "mvhd");
    Bytes& p = mvhd->payload;
    if (p[0] == 1)
        put64(p.data() + 24, duration);
    else
        put32(p.data() + 16,
              static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, 0xFFFFFFFFu)));
    // The last field of mvhd is the next free track number, which must lie above those in use: 6
    // when the highest is 5.
    put32(p.data() + p.size() - 4, lastId + 1);

    Bytes moov;
    serialize(movie.moov, moov);
    out.write(moov.data(), moov.size());
    out.close();
}

} // namespace

// Lets neither Failure nor an allocation failure escape. By the time a handler runs, unwinding has
// closed the files, and the handler then unlinks the output path so that no partial movie remains.
std::string mergeMovies(const std::string& video, const std::string& extra,
                        const std::string& output, MergeProgress* progress)
{
    try {
        mergeOrThrow(video, extra, output, progress);
        return {};
    } catch (const Failure& failure) {
        ::unlink(output.c_str());
        return failure.message;
    } catch (const std::bad_alloc&) {
        ::unlink(output.c_str());
        return "Out of memory while joining the movie files.";
    }
}

} // namespace ostrivane
