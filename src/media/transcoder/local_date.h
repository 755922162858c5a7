#pragma once

#include <cstdint>

namespace zelvo {

// A local date and time given as days since 1899-12-30 (the fraction is the time of day)
// to seconds since 1970-01-01 UTC, with the offset the zone has at that date, summer
// time included; the inverse of the probe's FormatTimeStamp.
std::int64_t UnixTimeFromLocalDays(double days);

} // namespace zelvo
