#pragma once

// Text forms of the probe's figures, shared by the probe's InfoText and the windows
// that show probe results.

#include <QString>

#include <cstdint>

namespace zelvo {

// Microseconds as "seconds.milliseconds" (83040000 -> "83.040"). Values that round
// to zero milliseconds, including the probe's -1 for "unknown", read "0.000".
QString FormatSeconds(std::int64_t microseconds);

// A length in whole seconds (rounded, halves to even; negative as 0) as hours, not
// padded, then two-digit minutes and seconds: 3725.6 s -> "1:02:06".
QString FormatClock(std::int64_t microseconds);

// "%d.%.6d": whole seconds and the microsecond remainder, signed as a whole.
QString FormatStartTime(std::int64_t microseconds);

// Up to 1024 bytes "%d Byte", then KB, MB and GB with two decimals.
QString FormatFileSize(std::int64_t bytes);

// One rate of a stream line: ", 25 fps", ", 29.97 fps", ", 90k tbn".
QString FormatRate(double value, const char* unit);

// The readable name of an ID3v2 frame key ("TIT2" -> "title"); other keys unchanged.
QString MetadataKeyName(const QString& key);

// Seconds since 1970 UTC as "yyyy-mm-dd hh:nn:ss" in local time, with the offset the
// zone had at that date (summer time included).
QString FormatTimeStamp(std::int64_t unixSeconds);

} // namespace zelvo
