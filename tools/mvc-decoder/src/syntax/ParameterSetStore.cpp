/*
 * Parses parameter set NAL units and files each result in one of three tables indexed by id,
 * replacing the copy already there. A damaged set leaves the table as it was, while a refused one
 * is stored as a stub that carries its reason. Refused stubs that are overwritten, or still stored
 * when reportUnused runs, go to the error callback. Slices then look up their sets through
 * forSlice, pps or sps.
 */
#include "syntax/ParameterSetStore.h"

#include "bitstream/Nal.h"
#include "common/Error.h"

namespace h264 {

namespace {

// Puts `set` under its id in `table` (an id beyond it is dropped, as a damaged one). Returns
// the refused set it replaces, if any: no slice used it (that would have ended decoding), so
// it was damage, for an error line.
template <class Set, size_t N>
std::shared_ptr<const Set> replaceSet(std::array<std::shared_ptr<const Set>, N>& table,
                                      std::shared_ptr<const Set> set)
{
    // An id of 32 in a table of 32 is already outside, hence >= and not >.
    if (set->id >= N)
        return nullptr;
    std::shared_ptr<const Set> old = std::move(table[set->id]);
    table[set->id] = std::move(set);
    return old && !old->refused.empty() ? old : nullptr;
}

const char* kindName(bool subset)
{
    return subset ? "subset sequence parameter set" : "sequence parameter set";
}

} // namespace

ParameterSetStore::ParameterSetStore(std::function<void(std::string message)> onError)
    : onError_(std::move(onError))
{}

bool ParameterSetStore::add(uint8_t type, BitReader br)
{
    // The parsers advance br, so this untouched copy lets the refused paths read the id again from
    // the beginning.
    const BitReader start = br;
    try {
        if (type == NalPps)
            keep(std::make_shared<const Pps>(parsePps(br)));
        else
            keep(std::make_shared<const Sps>(parseSps(br, type == NalSubsetSps)),
                 type == NalSubsetSps);
        return true;
    } catch (const CorruptData& e) {
        // Nothing is stored here, so an earlier good copy with the same id stays in use.
        const char* kind = type == NalPps ? "picture parameter set"
                                          : kindName(type == NalSubsetSps);
        onError_(std::string(kind) + ": " + e.what());
    } catch (const UnsupportedFeature& e) {
        // Refused only by a slice that uses it.
        if (type == NalPps)
            keep(std::make_shared<const Pps>(refusedPps(start, e.what())));
        else
            keep(std::make_shared<const Sps>(refusedSps(start, e.what())), type == NalSubsetSps);
    }
    return false;
}

void ParameterSetStore::keep(std::shared_ptr<const Sps> s, bool subset)
{
    if (auto old = replaceSet(subset ? subsetSpsById_ : spsById_, std::move(s)))
        unused(kindName(subset), old->id, old->refused);
}

void ParameterSetStore::keep(std::shared_ptr<const Pps> p)
{
    if (auto old = replaceSet(ppsById_, std::move(p)))
        unused("picture parameter set", old->id, old->refused);
}

void ParameterSetStore::reportUnused()
{
    for (bool subset : {false, true})
        for (auto& s : subset ? subsetSpsById_ : spsById_)
            if (s && !s->refused.empty()) {
                // Emptying the slot first means a second call does not report the same set again.
                auto old = std::exchange(s, nullptr);
                unused(kindName(subset), old->id, old->refused);
            }
    for (auto& p : ppsById_)
        if (p && !p->refused.empty()) {
            auto old = std::exchange(p, nullptr);
            unused("picture parameter set", old->id, old->refused);
        }
}

void ParameterSetStore::unused(const char* kind, uint32_t id, const std::string& refused)
{
    onError_(std::string(kind) + " " + std::to_string(id)
             + " that no slice used, skipped: " + refused);
}

// The returned pointers share ownership, so a slice's sets outlive a later replacement in the
// tables.
std::pair<std::shared_ptr<const Pps>, std::shared_ptr<const Sps>> ParameterSetStore::forSlice(
    uint32_t ppsId, bool subset) const
{
    std::shared_ptr<const Pps> p = ppsId < ppsById_.size() ? ppsById_[ppsId] : nullptr;
    std::shared_ptr<const Sps> s;
    if (p && p->spsId < spsById_.size())
        s = (subset ? subsetSpsById_ : spsById_)[p->spsId];
    return {std::move(p), std::move(s)};
}

// The raw pointer stays valid only while the table or another owner holds the set. The flag is
// ignored because both kinds of view share one PPS table.
const Pps* ParameterSetStore::pps(uint32_t id, bool) const
{
    return id < ppsById_.size() ? ppsById_[id].get() : nullptr;
}

const Sps* ParameterSetStore::sps(uint32_t id, bool subset) const
{
    if (id >= spsById_.size())
        return nullptr;
    return subset ? subsetSpsById_[id].get() : spsById_[id].get();
}

} // namespace h264
