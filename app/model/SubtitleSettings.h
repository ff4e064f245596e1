/*
 * Defines the choices for subtitle handling, each an enum paired with a SettingTable
 * specialisation. A table row ties an enumerator to its raw text and its shown text, so a new
 * enumerator needs a row in its table too.
 */
#pragma once

#include "SettingEnum.h"

namespace veltrine {

// What happens to subtitles.
enum class SubtitleModeSetting { none, embed, burnIn };

template <>
struct SettingTable<SubtitleModeSetting> {
    using E = SubtitleModeSetting;
    // The size is written out by hand: a row too many does not compile, while a missing one leaves
    // a value-initialised entry.
    static constexpr std::array<SettingCase<E>, 3> cases{{
        {E::none, "NONE", "None"},
        {E::embed, "EMBED", "Embed"},
        {E::burnIn, "BURNIN", "Burn-in"},
    }};
};

// Which subtitle tracks are embedded.
enum class SubtitleEmbedSetting { main, all, select };

template <>
struct SettingTable<SubtitleEmbedSetting> {
    using E = SubtitleEmbedSetting;
    static constexpr std::array<SettingCase<E>, 3> cases{{
        {E::main, "MAIN", "Main"},
        {E::all, "ALL", "All"},
        {E::select, "SELECT", "Select.."},
    }};
};

// Whether a subtitle track is burnt in.
enum class SubtitleBurnInSetting { none, forced, select };

template <>
struct SettingTable<SubtitleBurnInSetting> {
    using E = SubtitleBurnInSetting;
    static constexpr std::array<SettingCase<E>, 3> cases{{
        {E::none, "NONE", ""},
        {E::forced, "FORCED", ""},
        {E::select, "SELECT", ""},
    }};
};

} // namespace veltrine
