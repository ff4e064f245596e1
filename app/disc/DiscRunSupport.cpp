#include "DiscRunSupport.h"

#include "InputFile.h"

namespace veltrine {

std::int64_t DiscRunStandIn::titleBytes(const DiscTitleInfo&) const
{
    return 0; // unknown, as for a file that cannot be read
}

std::optional<GrowingExtraction> DiscRunStandIn::extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                                      const QString&)
{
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
