#include "local_date.h"

#include <cmath>
#include <ctime>

namespace zelvo {

std::int64_t UnixTimeFromLocalDays(double days)
{
    // The wall clock as if it were UTC, taken apart, then read back in the local zone.
    const std::time_t wall = std::time_t(std::llround((days - 25569.0) * 86400.0));
    std::tm parts{};
    if (!gmtime_r(&wall, &parts))
        return std::int64_t(wall);
    parts.tm_isdst = -1; // the zone's rules say whether summer time applies
    tzset();
    return std::int64_t(std::mktime(&parts));
}

} // namespace zelvo
