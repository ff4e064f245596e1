// The disc's 3D offset metadata, read from the H.264 MVC elementary stream as it flows:
// one entry per GOP (the "OFMD" user data of the dependent view, usually inside an MVC
// scalable nesting SEI) with the horizontal offsets of up to 32 planes for each of the GOP's
// displayed frames, and the depth table written from the entries for tessaly.
//
// Plain C++ without Qt: the same code backs the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrivane {

struct OffsetEntry {
    uint64_t picture = 0;         // decoded base-view pictures before the GOP's first access unit
    int rateCode = 0;             // frame_rate of the metadata (1 = 23.976 … 8 = 60)
    int frames = 0;               // number_of_displayed_frames_in_GOP, N (1..255)
    int planes = 0;               // number_of_offset_sequences, P (1..32)
    std::vector<uint8_t> offsets; // P × N bytes, plane-major: direction in bit 7, magnitude in bits 0-6
    bool operator==(const OffsetEntry&) const = default;
};

class OffsetMetadataReader {
public:
    // Annex B bytes in chunks of any size.
    void push(const uint8_t* data, size_t size);
    // End of the stream: a unit still open is judged as if a start code followed.
    void finish();

    // Entries completed since the last call, in stream order (picture indices never decrease).
    std::vector<OffsetEntry> takeEntries();
    uint64_t pictures() const { return pictures_; }

    // Only SEI units are kept, and only up to this size; longer ones are skipped.
    static constexpr size_t maxSeiBytes = 64 * 1024;

private:
    enum class Unit { None, Header, Sei, SliceFirstByte, Other };
    void startUnit();
    void endUnit();
    void unitHeader(uint8_t byte);
    void sliceFirstByte(uint8_t byte);
    void parseSei();
    void vclUnit(bool opensPicture);

    Unit unit_ = Unit::None;
    int zeros_ = 0; // consecutive zero bytes just seen
    bool seiOverflow_ = false;
    std::vector<uint8_t> sei_;         // the open SEI unit, after its header byte, escapes still in
    std::vector<OffsetEntry> pending_; // OFMDs waiting for the next VCL unit to name their picture
    std::vector<OffsetEntry> done_;
    uint64_t pictures_ = 0;
    bool anyPicture_ = false;
    bool haveLast_ = false;
    uint64_t lastPicture_ = 0;
};

// Parses one SEI NAL unit's RBSP (escapes removed, header byte excluded) and appends the offset
// metadata it carries (picture left 0). Damaged messages are dropped, never read past the buffer.
void parseSeiRbsp(const uint8_t* data, size_t size, std::vector<OffsetEntry>& out);

// The table's rate code for a video frame rate num/den (24000/1001 → 1 … 60 → 8), 0 for others.
int rateCodeFor(int64_t num, int64_t den);

// Lines of tessaly's depth table. The anchor (pts 0, 32 planes of 0) keeps the table's base at 0
// for every plane; each entry line is clocked by its picture index at the video's frame rate.
std::string depthTableAnchor(int rateCode);
std::string depthTableLine(const OffsetEntry& entry, int rateCode, int64_t num, int64_t den);

} // namespace ostrivane
