#pragma once

namespace veltrine {

// A point in time as double seconds since the Unix epoch.
//
// Dates that have not been set hold `never()`, a date far in the future. A
// nanosecond clock cannot hold it (about 2000 years ahead overflows 64 bits),
// and differences taken against it must stay plain arithmetic: they are hugely
// negative and simply fail the comparisons that follow them.
class Date {
public:
    constexpr Date() = default; // never

    static constexpr Date never() { return Date(neverSeconds); }
    static constexpr Date fromSecondsSinceEpoch(double seconds) { return Date(seconds); }
    // The wall clock, to the microsecond.
    static Date now();

    constexpr double secondsSinceEpoch() const { return m_seconds; }
    // Set means "differs from never".
    constexpr bool isSet() const { return m_seconds != neverSeconds; }

    constexpr Date operator+(double seconds) const { return Date(m_seconds + seconds); }
    // Seconds from `b` to `a`.
    friend constexpr double operator-(Date a, Date b) { return a.m_seconds - b.m_seconds; }
    friend constexpr bool operator==(Date a, Date b) { return a.m_seconds == b.m_seconds; }
    friend constexpr bool operator!=(Date a, Date b) { return !(a == b); }
    friend constexpr bool operator<(Date a, Date b) { return a.m_seconds < b.m_seconds; }

private:
    // 1 January 4001, 00:00 UTC.
    static constexpr double neverSeconds = 64092211200.0;

    constexpr explicit Date(double seconds) : m_seconds(seconds) {}
    double m_seconds = neverSeconds;
};

} // namespace veltrine
