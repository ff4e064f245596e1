// NAL unit header (7.3.1) and the MVC extension header (H.7.3.1.1).
#pragma once

#include <cstdint>

namespace h264 {

enum NalType : uint8_t {
    NalSlice = 1,
    NalSliceA = 2, // data partitioning: refused once a slice uses it
    NalSliceB = 3,
    NalSliceC = 4,
    NalIdrSlice = 5,
    NalSei = 6,
    NalSps = 7,
    NalPps = 8,
    NalAud = 9,
    NalEndOfSequence = 10,
    NalEndOfStream = 11,
    NalFiller = 12,
    NalSpsExtension = 13,
    NalPrefix = 14,    // MVC prefix NAL unit
    NalSubsetSps = 15, // MVC subset SPS
    NalAuxSlice = 19,
    NalSliceExtension = 20, // MVC coded slice extension
};

struct NalHeader {
    uint8_t refIdc = 0; // nal_ref_idc
    uint8_t type = 0;   // nal_unit_type
    // nal_unit_header_mvc_extension, for types 14 and 20
    bool hasMvc = false;
    bool nonIdr = true;
    uint8_t priorityId = 0;
    uint16_t viewId = 0;
    uint8_t temporalId = 0;
    bool anchorPic = false;
    bool interView = false;
};

} // namespace h264
