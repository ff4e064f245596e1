/*
 * Stands in for the extraction of a disc title: it hands back the entry's own path as the MKV,
 * after calling an optional wait function. That function is the shared state, guarded by a lock.
 */
#include "DiscRunSupport.h"

#include "InputFile.h"

#include <algorithm>
#include <limits>

namespace veltrine {

std::int64_t DiscRunStandIn::titleBytes(const DiscTitleInfo& title) const
{
    // MakeMKV's size is unsigned; one beyond any volume is as good as the largest.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(title.title.bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

std::optional<GrowingExtraction> DiscRunStandIn::extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                                      const QString&)
{
    // Copied under the lock but called after its release, so a long wait does not block
    // setExtractionWait().
    std::function<void()> wait;
    {
        std::lock_guard lock(m_lock);
        wait = m_wait;
    }
    if (wait)
        wait();
    GrowingExtraction result;
    result.mkvPath = entry ? entry->filePath : QString();
    return result;
}

void DiscRunStandIn::setExtractionWait(std::function<void()> wait)
{
    std::lock_guard lock(m_lock);
    m_wait = std::move(wait);
}

} // namespace veltrine
