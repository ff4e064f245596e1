/*
 * Writes a QuickTime movie with one video track in a single pass: the file type and an open media
 * data box first, then the samples, then the movie box that indexes them. Appending a sample
 * streams its bytes to the sink and keeps only a small record, from which the timing and sample
 * tables are built at the end. Since the media size is known only then, the media data header is
 * patched last. Calls must therefore run begin(), appendSample() for each sample in decode order,
 * then finish().
 */
#include "QuickTimeMovieWriter.h"

#include "BoxWriter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lumivex::quicktime {

namespace {

// The letters "und" packed as five-bit values: 21 << 10 | 14 << 5 | 4.
constexpr std::uint16_t undeterminedLanguage = 0x55C4;

// Version 0 boxes store times in 32 bits, so 0xFFFFFFFF still fits and the next value needs
// version 1.
bool needsVersion1(std::uint64_t duration) { return duration > 0xFFFFFFFFu; }

// Creation and modification times, left at zero.
void creationTimes(BoxWriter& w, bool v1)
{
    // The width must agree with the version already written in the box header, or the fields after
    // it would be read from the wrong place.
    if (v1) {
        w.u64(0);
        w.u64(0);
    } else {
        w.u32(0);
        w.u32(0);
    }
}

// The length takes one byte, so the text may have at most 255 characters.
void pascalString(BoxWriter& w, std::string_view text)
{
    w.u8(static_cast<std::uint8_t>(text.size()));
    for (char c : text)
        w.u8(static_cast<std::uint8_t>(c));
}

// The stereo view information: which eyes the layers hold and the disparity
// adjustment.
void writeVexu(BoxWriter& w, const VideoTrackFormat& f)
{
    w.begin("vexu");
    w.begin("eyes");
    w.beginFull("stri", 0, 0);
    // Bit 0 stands for the left eye and bit 1 for the right, so a stereo pair gives 3.
    w.u8(static_cast<std::uint8_t>((f.hasRightEyeView ? 2 : 0) | (f.hasLeftEyeView ? 1 : 0)));
    w.end();
    w.begin("cmfy");
    w.beginFull("dadj", 0, 0);
    w.s32(f.disparityAdjustment);
    w.end();
    // After dadj, the remaining calls close cmfy, eyes and vexu, innermost first.
    w.end();
    w.end();
    w.end();
}

void writeHfov(BoxWriter& w, const VideoTrackFormat& f)
{
    w.begin("hfov");
    w.u32(f.horizontalFieldOfView);
    w.end();
}

void writeFiel(BoxWriter& w)
{
    w.begin("fiel");
    w.u8(1); // progressive
    w.u8(0);
    w.end();
}

void writeColr(BoxWriter& w)
{
    w.begin("colr");
    w.fourcc("nclc");
    w.u16(1); // BT.709 primaries
    w.u16(1); // transfer
    w.u16(1); // matrix
    w.end();
}

// The fixed fields come first and the extension boxes are nested after them, so hvc1 stays open
// until the last end().
void writeHvc1(BoxWriter& w, const VideoTrackFormat& f)
{
    w.begin("hvc1");
    w.zeros(6);
    w.u16(1);   // data_reference_index
    w.u16(0);   // version
    w.u16(0);   // revision
    w.u32(0);   // vendor
    w.u32(0);   // temporal quality
    w.u32(512); // spatial quality
    w.u16(static_cast<std::uint16_t>(f.width));
    w.u16(static_cast<std::uint16_t>(f.height));
    // 72 dpi in 16.16 fixed point, horizontal and then vertical.
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0); // data size
    w.u16(1); // frame count
    const std::string_view compressor = "HEVC";
    pascalString(w, compressor);
    // The name field is 32 bytes wide: one length byte, four characters and 27 zeros here. A name
    // over 31 characters would make the subtraction wrap.
    w.zeros(31 - compressor.size());
    w.u16(0x0018); // depth
    w.u16(0xFFFF); // colour table id: none

    w.begin("hvcC");
    w.bytes(f.hvcC);
    w.end();
    // lhvC must follow hvcC for readers that look for it there.
    w.begin("lhvC");
    w.bytes(f.lhvC);
    w.end();
    writeFiel(w);
    writeColr(w);
    writeVexu(w, f);
    writeHfov(w, f);
    w.end();
}

// What every timing box derives from the samples.
struct MovieTiming {
    std::uint32_t timescale = 0;
    // In timescale units, the same for every sample.
    std::uint32_t sampleDuration = 0;
    std::uint64_t count = 0;
    std::uint64_t duration = 0;
    // Where the edit list starts in the media: the composition shift.
    std::uint64_t mediaTime = 0;
    // One entry per sample in decode order, in timescale units.
    std::vector<std::uint64_t> compositionOffsets;
    bool anyOffset = false;
    // Shared by the movie, track and media headers and the edit list, so their time fields switch
    // to 64 bits together.
    bool v1 = false;
};

MovieTiming movieTiming(const std::vector<MovieSample>& samples, std::uint32_t timescale,
                        std::uint32_t sampleDuration)
{
    MovieTiming t;
    t.timescale = timescale;
    t.sampleDuration = sampleDuration;
    t.count = samples.size();
    t.duration = t.count * sampleDuration;
    // Decode order k shows frame displayIndex; a shift D keeps every
    // composition offset non-negative, and the edit list takes it away again.
    std::int64_t shift = 0;
    // The shift is the furthest that any sample is decoded after its display slot. Display indexes
    // 0, 2, 1 give differences 0, -1, 1 and so a shift of 1 frame.
    for (std::size_t k = 0; k < samples.size(); ++k)
        shift = std::max(shift, static_cast<std::int64_t>(k) - samples[k].displayIndex);
    t.compositionOffsets.resize(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // For display indexes 0, 2, 1 and shift 1 this gives 1, 2, 0 frames; with a sample
        // duration of 1001 the offsets are 1001, 2002, 0 and the media time is 1001.
        const std::int64_t frames = samples[k].displayIndex - static_cast<std::int64_t>(k) + shift;
        t.compositionOffsets[k] = static_cast<std::uint64_t>(frames) * sampleDuration;
        t.anyOffset = t.anyOffset || t.compositionOffsets[k] != 0;
    }
    t.mediaTime = static_cast<std::uint64_t>(shift) * sampleDuration;
    // The media time counts as well, because the edit list stores it in the same width as the
    // duration.
    t.v1 = needsVersion1(t.duration) || needsVersion1(t.mediaTime);
    return t;
}

void durationField(BoxWriter& w, const MovieTiming& t)
{
    t.v1 ? w.u64(t.duration) : w.u32(static_cast<std::uint32_t>(t.duration));
}

void writeMvhd(BoxWriter& w, const MovieTiming& t)
{
    w.beginFull("mvhd", t.v1 ? 1 : 0, 0);
    creationTimes(w, t.v1);
    // The media header uses the same timescale, so one duration value serves both without
    // conversion.
    w.u32(t.timescale);
    durationField(w, t);
    w.u32(0x00010000); // rate 1.0
    w.u16(0x0100);     // volume 1.0
    w.zeros(10);
    w.unityMatrix();
    w.zeros(24); // preview, poster, selection and current times
    // The only track has ID 1.
    w.u32(2);    // next track ID
    w.end();
}

void writeTkhd(BoxWriter& w, const MovieTiming& t, const VideoTrackFormat& format)
{
    // The flags mark the track as enabled and used in the movie.
    w.beginFull("tkhd", t.v1 ? 1 : 0, 0x000003);
    creationTimes(w, t.v1);
    w.u32(1); // track ID
    w.u32(0);
    durationField(w, t);
    w.zeros(8);
    w.u16(0); // layer
    w.u16(0); // alternate group
    w.u16(0); // volume
    w.u16(0);
    w.unityMatrix();
    // Dimensions are 16.16 fixed point: a width of 1920 becomes 0x07800000.
    w.u32(format.width << 16);
    w.u32(format.height << 16);
    w.end();
}

// The edit list that takes the composition shift away; an empty track has none.
void writeEdts(BoxWriter& w, const MovieTiming& t)
{
    if (t.count == 0)
        return;
    w.begin("edts");
    w.beginFull("elst", t.v1 ? 1 : 0, 0);
    // One edit spans the whole duration and starts at the media time, so the first displayed frame
    // appears at time zero.
    w.u32(1);
    if (t.v1) {
        w.u64(t.duration);
        w.u64(t.mediaTime);
    } else {
        w.u32(static_cast<std::uint32_t>(t.duration));
        w.u32(static_cast<std::uint32_t>(t.mediaTime));
    }
    // Normal playback rate, 1.0 in 16.16 fixed point.
    w.u32(0x00010000);
    w.end();
    w.end();
}

void writeMdhd(BoxWriter& w, const MovieTiming& t)
{
    w.beginFull("mdhd", t.v1 ? 1 : 0, 0);
    creationTimes(w, t.v1);
    w.u32(t.timescale);
    durationField(w, t);
    w.u16(undeterminedLanguage);
    w.u16(0);
    w.end();
}

// Serves both handlers of the track: the media handler in mdia and the data handler in minf.
void writeHdlr(BoxWriter& w, std::string_view componentType, std::string_view subtype,
               std::string_view name)
{
    w.beginFull("hdlr", 0, 0);
    w.fourcc(componentType);
    w.fourcc(subtype);
    w.zeros(12);
    pascalString(w, name);
    w.end();
}

void writeVmhd(BoxWriter& w)
{
    w.beginFull("vmhd", 0, 1);
    w.u16(0x40); // graphics mode: dither copy
    w.u16(0x8000);
    w.u16(0x8000);
    w.u16(0x8000);
    w.end();
}

void writeDinf(BoxWriter& w)
{
    w.begin("dinf");
    w.beginFull("dref", 0, 0);
    w.u32(1);
    w.beginFull("alis", 0, 1); // the media data is in this file
    w.end();
    w.end();
    w.end();
}

void writeStsd(BoxWriter& w, const VideoTrackFormat& format)
{
    w.beginFull("stsd", 0, 0);
    // The single description is the one that the sample-to-chunk table refers to as index 1.
    w.u32(1);
    writeHvc1(w, format);
    w.end();
}

// Samples whose layer-1 picture is a CRA form the 'sync' group: its
// description (sgpd) and the samples' runs in and out of it (sbgp).
void writeSyncGroup(BoxWriter& w, const std::vector<MovieSample>& samples)
{
    w.beginFull("sgpd", 1, 0);
    w.fourcc("sync");
    // The length of 1 matches the single byte that describes the group.
    w.u32(1); // default length
    w.u32(1);
    w.u8(21); // CRA_NUT
    w.end();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const MovieSample& s : samples) {
        // Index 1 is the description above and 0 means no group. Sync flags 1, 0, 0, 1 become the
        // runs (1,1), (2,0), (1,1).
        const std::uint32_t group = s.sync ? 1 : 0;
        if (!runs.empty() && runs.back().second == group)
            ++runs.back().first;
        else
            runs.emplace_back(1, group);
    }
    w.beginFull("sbgp", 0, 0);
    w.fourcc("sync");
    w.u32(static_cast<std::uint32_t>(runs.size()));
    for (const auto& [count, group] : runs) {
        w.u32(count);
        w.u32(group);
    }
    w.end();
}

void writeStts(BoxWriter& w, const MovieTiming& t)
{
    w.beginFull("stts", 0, 0);
    // A constant duration needs just one run; an empty track gets a table with no entries.
    w.u32(t.count > 0 ? 1 : 0);
    if (t.count > 0) {
        w.u32(static_cast<std::uint32_t>(t.count));
        w.u32(t.sampleDuration);
    }
    w.end();
}

// Composition offsets, only when some sample is shown out of decode order.
void writeCtts(BoxWriter& w, const MovieTiming& t)
{
    // Without this table, readers take each composition time to equal the decode time.
    if (!t.anyOffset)
        return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> offsetRuns;
    for (std::uint64_t offset : t.compositionOffsets) {
        // Staying within 31 bits keeps the value the same whether a reader takes the field as
        // signed or unsigned.
        if (offset > 0x7FFFFFFFu)
            throw std::length_error("composition offset too large");
        const auto o = static_cast<std::uint32_t>(offset);
        // Equal neighbours share a run: offsets 1001, 1001, 0 become (2,1001), (1,0).
        if (!offsetRuns.empty() && offsetRuns.back().second == o)
            ++offsetRuns.back().first;
        else
            offsetRuns.emplace_back(1, o);
    }
    w.beginFull("ctts", 0, 0);
    w.u32(static_cast<std::uint32_t>(offsetRuns.size()));
    for (const auto& [count, offset] : offsetRuns) {
        w.u32(count);
        w.u32(offset);
    }
    w.end();
}

void writeStss(BoxWriter& w, const std::vector<MovieSample>& samples)
{
    std::vector<std::uint32_t> syncSamples;
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (samples[k].sync)
            syncSamples.push_back(static_cast<std::uint32_t>(k + 1));
    // Written even when the list is empty, since leaving the box out would declare every sample a
    // sync sample.
    w.beginFull("stss", 0, 0);
    w.u32(static_cast<std::uint32_t>(syncSamples.size()));
    for (std::uint32_t index : syncSamples)
        w.u32(index);
    w.end();
}

// One sample per chunk.
void writeStsc(BoxWriter& w, const MovieTiming& t)
{
    w.beginFull("stsc", 0, 0);
    // A run holds until the next one begins, so this single entry covers all chunks.
    w.u32(t.count > 0 ? 1 : 0);
    if (t.count > 0) {
        w.u32(1); // first chunk
        w.u32(1); // samples per chunk
        w.u32(1); // sample description index
    }
    w.end();
}

void writeStsz(BoxWriter& w, const std::vector<MovieSample>& samples)
{
    w.beginFull("stsz", 0, 0);
    // A zero common size says that a table of individual sizes follows.
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(samples.size()));
    for (const MovieSample& s : samples)
        w.u32(s.size);
    w.end();
}

// Chunk offsets: 64-bit (co64) once the media data reaches past 4 GiB.
void writeChunkOffsets(BoxWriter& w, const std::vector<MovieSample>& samples)
{
    // Samples lie in the file in ascending order, so the last offset is the largest and decides
    // for all of them.
    const bool wideOffsets = !samples.empty() && samples.back().offset > 0xFFFFFFFFu;
    w.beginFull(wideOffsets ? "co64" : "stco", 0, 0);
    w.u32(static_cast<std::uint32_t>(samples.size()));
    // With one sample per chunk, the sample offsets serve directly as chunk offsets.
    for (const MovieSample& s : samples)
        wideOffsets ? w.u64(s.offset) : w.u32(static_cast<std::uint32_t>(s.offset));
    w.end();
}

void writeStbl(BoxWriter& w, const MovieTiming& t, const VideoTrackFormat& format,
               const std::vector<MovieSample>& samples)
{
    w.begin("stbl");
    writeStsd(w, format);
    writeSyncGroup(w, samples);
    writeStts(w, t);
    writeCtts(w, t);
    writeStss(w, samples);
    writeStsc(w, t);
    writeStsz(w, samples);
    writeChunkOffsets(w, samples);
    w.end();
}

void writeMinf(BoxWriter& w, const MovieTiming& t, const VideoTrackFormat& format,
               const std::vector<MovieSample>& samples)
{
    w.begin("minf");
    writeVmhd(w);
    writeHdlr(w, "dhlr", "alis", "DataHandler");
    writeDinf(w);
    writeStbl(w, t, format, samples);
    w.end();
}

void writeMdia(BoxWriter& w, const MovieTiming& t, const VideoTrackFormat& format,
               const std::vector<MovieSample>& samples)
{
    w.begin("mdia");
    writeMdhd(w, t);
    writeHdlr(w, "mhlr", "vide", "VideoHandler");
    writeMinf(w, t, format, samples);
    w.end();
}

void writeTrak(BoxWriter& w, const MovieTiming& t, const VideoTrackFormat& format,
               const std::vector<MovieSample>& samples)
{
    w.begin("trak");
    writeTkhd(w, t, format);
    writeEdts(w, t);
    writeMdia(w, t, format, samples);
    w.end();
}

} // namespace

// The sample offsets must already be absolute file positions. The box follows the media data, so
// its own size does not affect them.
std::vector<std::uint8_t> movieBox(const VideoTrackFormat& format,
                                   const std::vector<MovieSample>& samples, std::uint32_t timescale,
                                   std::uint32_t sampleDuration)
{
    const MovieTiming timing = movieTiming(samples, timescale, sampleDuration);
    BoxWriter w;
    w.begin("moov");
    writeMvhd(w, timing);
    writeTrak(w, timing, format, samples);
    w.end();
    return w.take();
}

// The sink is held by reference and must outlive the writer.
QuickTimeMovieWriter::QuickTimeMovieWriter(ByteSink& sink) : m_sink(sink) {}

void QuickTimeMovieWriter::begin()
{
    BoxWriter w;
    w.begin("ftyp");
    w.fourcc("qt  ");
    w.u32(0);
    w.fourcc("qt  ");
    w.end();
    // The sink has received nothing of this buffer yet, so the pending bytes are added to its
    // position. In a new file the 20-byte ftyp puts wide at 20, mdat at 28 and the first sample at
    // 36.
    m_wideOffset = m_sink.position() + w.data().size();
    // An empty eight-byte box that reserves the room a 64-bit media data header would need.
    w.begin("wide");
    w.end();
    // Written by hand because the box stays open across many sink writes, beyond the reach of
    // BoxWriter::end().
    w.u32(0); // media data header; its size is patched at the end
    w.fourcc("mdat");
    m_sink.write(w.data());
    m_mdatOffset = m_wideOffset + 8;
}

void QuickTimeMovieWriter::appendSample(std::span<const std::span<const std::uint8_t>> nals,
                                        std::int64_t displayIndex, bool sync)
{
    MovieSample sample;
    // Taken before the first length prefix, because the prefixes belong to the sample and count in
    // its size.
    sample.offset = m_sink.position();
    sample.displayIndex = displayIndex;
    sample.sync = sync;
    std::uint64_t size = 0;
    for (const auto& nal : nals) {
        const auto length = static_cast<std::uint32_t>(nal.size());
        // Big-endian and four bytes long, as the decoder configuration records declare.
        const std::uint8_t prefix[4] = {
            static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        m_sink.write(prefix);
        m_sink.write(nal);
        size += 4 + nal.size();
    }
    // The sample size table has 32-bit entries, so a larger total cannot be recorded.
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("sample too large");
    sample.size = static_cast<std::uint32_t>(size);
    m_samples.push_back(sample);
}

void QuickTimeMovieWriter::finish(const VideoTrackFormat& format, std::uint32_t timescale,
                                  std::uint32_t sampleDuration)
{
    // Must be read before the movie box is written, as that box lies outside the media data.
    const std::uint64_t mediaEnd = m_sink.position();
    m_sink.write(movieBox(format, m_samples, timescale, sampleDuration));
    // Includes the eight header bytes: with mdat at 28, 1000 bytes of media end at 1036 and give
    // 1008.
    const std::uint64_t mdatSize = mediaEnd - m_mdatOffset;
    BoxWriter header;
    if (mdatSize <= 0xFFFFFFFFu) {
        header.u32(static_cast<std::uint32_t>(mdatSize));
        m_sink.writeAt(m_mdatOffset, header.data());
    } else {
        // A size of 1 tells readers that a 64-bit size follows the type. This 16-byte header
        // replaces both wide and the old mdat header, so the media stays where it is and the
        // recorded offsets hold. The box now starts eight bytes earlier, so its size is counted
        // from there.
        header.u32(1);
        header.fourcc("mdat");
        header.u64(mediaEnd - m_wideOffset);
        m_sink.writeAt(m_wideOffset, header.data());
    }
    m_sink.flush();
}

} // namespace lumivex::quicktime
