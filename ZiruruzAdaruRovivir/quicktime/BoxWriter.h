#pragma once

// Builds QuickTime / ISO base media boxes in memory, big-endian.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumivex::quicktime {

class BoxWriter {
public:
    // Opens a box; close it with end() once its content is written.
    void begin(std::string_view type);
    void beginFull(std::string_view type, std::uint8_t version, std::uint32_t flags);
    void end();

    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u16(std::uint16_t v);
    void u24(std::uint32_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void s32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void fourcc(std::string_view code);
    void bytes(std::span<const std::uint8_t> data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    }
    void zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    // The identity matrix of movie and track headers.
    void unityMatrix();

    const std::vector<std::uint8_t>& data() const { return m_bytes; }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_open;
};

} // namespace lumivex::quicktime
