/*
 * Reads the system clock as a Date.
 */
#include "Date.h"

#include <chrono>

namespace veltrine {

Date Date::now()
{
    using namespace std::chrono;
    // Cut to whole microseconds first: a count of 1500000 becomes 1.5 seconds.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return Date(static_cast<double>(us) / 1e6);
}

} // namespace veltrine
