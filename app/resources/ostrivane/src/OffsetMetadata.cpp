/*
 * Pulls the 3D offset metadata out of a byte stream that arrives in arbitrary chunks and formats
 * it as depth table text. push() is a byte-wise state machine that splits the stream at start
 * codes, buffers SEI units and looks at just enough of the slices to count pictures. A finished
 * SEI is unescaped and parsed into pending_, where entries wait until the next slice tells which
 * picture they belong to; then they move to done_ for takeEntries(). The state lives in members,
 * so a start code or unit may straddle two push() calls, and finish() must follow the last one.
 */
#include "OffsetMetadata.h"

#include <cstring>

namespace ostrivane {

namespace {

// The user data UUID under which Blu-ray 3D carries its offset metadata (and other data).
constexpr uint8_t kUuid[16] = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
                               0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
// The tag that follows the UUID; user data with the same UUID but another tag is ignored.
constexpr uint8_t kOfmd[4] = {'O', 'F', 'M', 'D'};

// Reads bits from the highest of each byte down. Past the end it returns zeros and sets bad_
// instead of touching memory, so callers may read a group of fields first and test bad()
// afterwards.
class Bits {
public:
    Bits(const uint8_t* d, size_t n) : d_(d), n_(uint64_t(n) * 8) {}
    uint32_t u(int k)
    {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            v <<= 1;
            if (pos_ < n_)
                v |= (d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
            else
                bad_ = true;
            ++pos_;
        }
        return v;
    }
    // ue(v); a count beyond 31 leading zeros is damage.
    uint32_t ue()
    {
        // Example: the bits 00101 give two zeros, then the 1, then u(2) = 1, so the value is 4 - 1
        // + 1 = 4. The bad_ test also ends the loop at the end of the data, where u(1) keeps
        // returning 0.
        int zeros = 0;
        while (u(1) == 0) {
            if (++zeros > 31 || bad_) {
                bad_ = true;
                return 0;
            }
        }
        return zeros ? uint32_t((uint64_t(1) << zeros) - 1 + u(zeros)) : 0;
    }
    // Rounds up to a whole byte: bit 13 becomes 16, while 16 stays.
    void align() { pos_ = (pos_ + 7) & ~uint64_t(7); }
    size_t bytePos() const { return size_t(pos_ >> 3); }
    bool bad() const { return bad_ || pos_ > n_; }

private:
    const uint8_t* d_;
    uint64_t n_;
    uint64_t pos_ = 0;
    bool bad_ = false;
};

void parseMessages(const uint8_t* data, size_t size, std::vector<OffsetEntry>& out, int depth);

void parseUserData(const uint8_t* p, size_t size, std::vector<OffsetEntry>& out)
{
    // The 16 UUID bytes and 4 tag bytes must be there before either is compared.
    if (size < 20 || std::memcmp(p, kUuid, 16) != 0 || std::memcmp(p + 16, kOfmd, 4) != 0)
        return;
    const uint8_t* m = p + 20;
    size_t left = size - 20;
    if (left < 10)
        return;
    // Marker bits are not checked: the fields' positions are fixed.
    OffsetEntry e;
    e.rateCode = m[0] & 0x0f;
    e.planes = m[6] & 0x3f;
    e.frames = m[7];
    if (e.planes < 1 || e.planes > 32 || e.frames < 1)
        return;
    // At most 32 × 255 = 8160 bytes. The ten header bytes come off first, and the table must fit
    // in what is left, or the whole entry is dropped.
    size_t count = size_t(e.planes) * size_t(e.frames);
    if (left - 10 < count)
        return;
    e.offsets.assign(m + 10, m + 10 + count);
    out.push_back(std::move(e));
}

void parseNesting(const uint8_t* p, size_t size, std::vector<OffsetEntry>& out, int depth)
{
    // The header is read just to find its length, since the nested messages begin at the next
    // whole byte. Example: flag 1, a count coded as the single bit 1, one 10-bit id and 3 bits
    // make 15 bits, so they start at byte 2.
    Bits b(p, size);
    if (b.u(1) == 0) {           // operation_point_flag
        if (b.u(1) == 0) {       // all_view_components_in_au_flag
            uint32_t n = b.ue(); // num_view_components_minus1
            if (b.bad() || n > 1023)
                return;
            for (uint32_t i = 0; i <= n; ++i)
                b.u(10);
        }
    } else {
        uint32_t n = b.ue(); // num_view_components_op_minus1
        if (b.bad() || n > 1023)
            return;
        for (uint32_t i = 0; i <= n; ++i)
            b.u(10);
        b.u(3);
    }
    b.align();
    if (b.bad() || b.bytePos() > size)
        return;
    parseMessages(p + b.bytePos(), size - b.bytePos(), out, depth + 1);
}

// sei_message()s up to the end of the buffer (the trailing stop byte ends the loop).
void parseMessages(const uint8_t* data, size_t size, std::vector<OffsetEntry>& out, int depth)
{
    // Nested messages can nest again; this bounds the recursion that damaged data could cause.
    if (depth > 2)
        return;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos == 1 && data[pos] == 0x80)
            return;
        // Each 0xff adds 255 and the first other byte ends the number: ff 05 is 260.
        uint64_t type = 0, length = 0;
        while (pos < size && data[pos] == 0xff)
            type += 255, ++pos;
        if (pos >= size)
            return;
        type += data[pos++];
        while (pos < size && data[pos] == 0xff)
            length += 255, ++pos;
        if (pos >= size)
            return;
        length += data[pos++];
        if (length > size - pos)
            return; // a message running past its unit (or its parent) is dropped with the rest
        const uint8_t* payload = data + pos;
        if (type == 5)
            parseUserData(payload, size_t(length), out);
        else if (type == 37)
            parseNesting(payload, size_t(length), out, depth);
        pos += size_t(length);
    }
}

} // namespace

void parseSeiRbsp(const uint8_t* data, size_t size, std::vector<OffsetEntry>& out)
{
    parseMessages(data, size, out, 0);
}

void OffsetMetadataReader::push(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // The zeros of the start code have already gone into the open SEI by now; parseSei() trims
        // them.
        if (zeros_ >= 2 && byte == 1) {
            endUnit();
            startUnit();
            zeros_ = 0;
            continue;
        }
        zeros_ = byte == 0 ? zeros_ + 1 : 0;
        switch (unit_) {
        case Unit::None:
        case Unit::Other:
            break;
        case Unit::Header:
            unitHeader(byte);
            break;
        case Unit::SliceFirstByte:
            sliceFirstByte(byte);
            break;
        case Unit::Sei:
            if (seiOverflow_)
                break;
            // The buffer is freed at once, and the flag makes the rest of this unit pass by unread
            // until the next SEI header clears it.
            if (sei_.size() >= maxSeiBytes) {
                seiOverflow_ = true;
                sei_.clear();
                sei_.shrink_to_fit();
                break;
            }
            sei_.push_back(byte);
            break;
        }
    }
}

void OffsetMetadataReader::finish()
{
    endUnit();
    unit_ = Unit::None;
    zeros_ = 0;
}

std::vector<OffsetEntry> OffsetMetadataReader::takeEntries()
{
    std::vector<OffsetEntry> out;
    out.swap(done_);
    return out;
}

void OffsetMetadataReader::startUnit() { unit_ = Unit::Header; }

// Ends the open unit, parsing it if it is a complete SEI. The buffer is kept for the next SEI
// unless it grew beyond 4096 bytes.
void OffsetMetadataReader::endUnit()
{
    if (unit_ == Unit::Sei && !seiOverflow_)
        parseSei();
    if (unit_ == Unit::Sei) {
        sei_.clear();
        if (sei_.capacity() > 4096)
            sei_.shrink_to_fit();
    }
    unit_ = Unit::None;
}

void OffsetMetadataReader::unitHeader(uint8_t byte)
{
    // The low five bits are the unit type, so 0x65 is type 5. Types 1 and 5 are base-view slices,
    // and 20 is a slice of the dependent view, which belongs to a picture already opened.
    const int type = byte & 0x1f;
    if (type == 6) {
        unit_ = Unit::Sei;
        seiOverflow_ = false;
        sei_.clear();
    } else if (type == 1 || type == 5) {
        unit_ = Unit::SliceFirstByte;
    } else if (type == 20) {
        vclUnit(false);
        unit_ = Unit::Other;
    } else {
        unit_ = Unit::Other;
    }
}

void OffsetMetadataReader::sliceFirstByte(uint8_t byte)
{
    // first_mb_in_slice is ue(v): 0 is the single bit 1, so a set first bit opens a picture.
    vclUnit((byte & 0x80) != 0);
    unit_ = Unit::Other;
}

void OffsetMetadataReader::vclUnit(bool opensPicture)
{
    // Example: the first base slice gets picture 0 and raises pictures_ to 1; a type 20 slice
    // after it gets 1 - 1 = 0 as well.
    uint64_t picture;
    if (opensPicture) {
        picture = pictures_++;
        anyPicture_ = true;
    } else if (anyPicture_) {
        picture = pictures_ - 1;
    } else {
        pending_.clear(); // no picture to belong to
        return;
    }
    for (auto& e : pending_) {
        // The first OFMD of a picture counts; later ones for the same picture are dropped.
        if (haveLast_ && picture <= lastPicture_)
            continue;
        e.picture = picture;
        haveLast_ = true;
        lastPicture_ = picture;
        done_.push_back(std::move(e));
    }
    pending_.clear();
}

void OffsetMetadataReader::parseSei()
{
    // Trailing zero bytes (and the zeros of the next start code) are not payload.
    size_t end = sei_.size();
    // Must come before unescaping, so that the lone stop byte is last when parseMessages() looks
    // for it.
    while (end > 0 && sei_[end - 1] == 0)
        --end;
    std::vector<uint8_t> rbsp;
    rbsp.reserve(end);
    int zeros = 0;
    for (size_t i = 0; i < end; ++i) {
        const uint8_t b = sei_[i];
        // 00 00 03 stands for 00 00; the count restarts so that the next zeros are judged afresh.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    parseSeiRbsp(rbsp.data(), rbsp.size(), pending_);
}

int rateCodeFor(int64_t num, int64_t den)
{
    struct Rate {
        int64_t num, den;
        int code;
    } rates[] = {{24000, 1001, 1}, {24, 1, 2}, {25, 1, 3},       {30000, 1001, 4},
                 {30, 1, 5},       {50, 1, 6}, {60000, 1001, 7}, {60, 1, 8}};
    if (num <= 0 || den <= 0)
        return 0;
    // Compared by cross-multiplying, so unreduced rates match too: 48000/2002 equals 24000/1001,
    // as both products are 48048000.
    for (const Rate& r : rates)
        if (num * r.den == r.num * den)
            return r.code;
    return 0;
}

std::string depthTableAnchor(int rateCode)
{
    // 64 hex digits are 32 planes of one frame, one byte each.
    return "0 " + std::to_string(rateCode) + " 1 32 " + std::string(64, '0') + "\n";
}

std::string depthTableLine(const OffsetEntry& entry, int rateCode, int64_t num, int64_t den)
{
    // n × 90000 / fps, rounded half up, from n each time so nothing accumulates.
    __extension__ typedef unsigned __int128 Wide;
    // Needs num above 0. Example: picture 24 at 24000/1001 gives (2162160000 + 12000) / 24000 =
    // 90090. The 128-bit type keeps the product from overflowing.
    const Wide scaled = Wide(entry.picture) * 90000u * uint64_t(den) + uint64_t(num) / 2;
    const uint64_t pts = uint64_t(scaled / uint64_t(num));
    static const char hex[] = "0123456789ABCDEF";
    std::string line = std::to_string(pts) + " " + std::to_string(rateCode) + " "
                       + std::to_string(entry.frames) + " " + std::to_string(entry.planes) + " ";
    line.reserve(line.size() + entry.offsets.size() * 2 + 1);
    for (uint8_t b : entry.offsets) {
        line.push_back(hex[b >> 4]);
        line.push_back(hex[b & 15]);
    }
    line.push_back('\n');
    return line;
}

} // namespace ostrivane
