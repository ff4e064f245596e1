/*
 * Lists the stereo layouts an output can have, with their raw and shown texts, and sorts them for
 * other code. The two predicates group layouts by arrangement and by TV use, and outputNameTag()
 * gives the text that marks a file name. A new layout has to be considered in the table, both
 * predicates and the switch.
 */
#pragma once

#include "SettingEnum.h"

namespace veltrine {

// The stereo layout of the output.
enum class VideoOutputSetting {
    spatial,
    sideBySide,
    halfSideBySide,
    fullTopAndBottom,
    halfTopAndBottom,
    tvHalfSideBySide,
    tvHalfTopAndBottom,
};

template <>
struct SettingTable<VideoOutputSetting> {
    using E = VideoOutputSetting;
    static constexpr std::array<SettingCase<E>, 7> cases{{
        {E::spatial, "spatial", "MV-HEVC Spatial Video"},
        {E::sideBySide, "sideBySide", "FSBS-3D Side-by-Side"},
        {E::halfSideBySide, "halfSideBySide", "HSBS-3D Half Side-by-Side"},
        {E::fullTopAndBottom, "fullTopAndBottom", "FTAB-3D Top-and-Bottom"},
        {E::halfTopAndBottom, "halfTopAndBottom", "HTAB-3D Half Top-and-Bottom"},
        {E::tvHalfSideBySide, "tvHalfSideBySide", "3DTV Half Side-by-Side"},
        {E::tvHalfTopAndBottom, "tvHalfTopAndBottom", "3DTV Half Top-and-Bottom"},
    }};
};

// The groups overlap: tvHalfTopAndBottom is both top-and-bottom and TV. A layout not named here
// counts as not top-and-bottom.
inline bool isTopAndBottom(VideoOutputSetting layout)
{
    return layout == VideoOutputSetting::fullTopAndBottom
           || layout == VideoOutputSetting::halfTopAndBottom
           || layout == VideoOutputSetting::tvHalfTopAndBottom;
}

inline bool isTV(VideoOutputSetting layout)
{
    return layout == VideoOutputSetting::tvHalfSideBySide
           || layout == VideoOutputSetting::tvHalfTopAndBottom;
}

// The mark an output name carries for its layout.
inline const char* outputNameTag(VideoOutputSetting layout)
{
    switch (layout) {
    case VideoOutputSetting::spatial:
        return "3D.MV-HEVC";
    case VideoOutputSetting::sideBySide:
        return "3D.FSBS";
    case VideoOutputSetting::halfSideBySide:
        return "3D.HSBS";
    case VideoOutputSetting::fullTopAndBottom:
        return "3D.FTAB";
    case VideoOutputSetting::halfTopAndBottom:
        return "3D.HTAB";
    // The TV layouts share the tags of the plain half layouts, so a tag alone does not tell which
    // of the two was chosen.
    case VideoOutputSetting::tvHalfSideBySide:
        return "3D.HSBS";
    case VideoOutputSetting::tvHalfTopAndBottom:
        return "3D.HTAB";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "";
}

} // namespace veltrine
