/*
 * Turns the probe's raw figures into display text: microsecond times become clocks, seconds or
 * start times, byte counts become KB/MB/GB, stream rates become their short suffix, ID3v2 frame
 * keys become readable names, and Unix seconds become a local date. The functions share no state
 * and need no call order; each builds its text in a small stack buffer with snprintf, asprintf or
 * strftime and returns it as a Latin-1 QString.
 */
#include "probe_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace zelvo {

namespace {

// The format must take exactly one double and then one string, in that order; output longer than
// 63 characters is cut by snprintf.
QString printf1(const char* format, double value, const char* unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value, unit);
    return QString::fromLatin1(buffer);
}

// ID3v2 frame identifiers (2.2 and 2.3/2.4 forms) and the names shown for them.
constexpr std::pair<const char*, const char*> kMetadataKeyNames[] = {
    {"TALB", "album"},     {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},      {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},    {"TIT2", "title"},     {"TT2", "title"},      {"TLAN", "language"},
    {"TPE1", "artist"},    {"TP1", "artist"},     {"TPOS", "disc"},      {"TPUB", "publisher"},
    {"TRCK", "track"},     {"TRK", "track"},      {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
    {"TSOT", "titlesort"}, {"TYER", "year"},
};

} // namespace

QString FormatClock(std::int64_t microseconds)
{
    // Rounds with the current rounding mode (halves to even by default) and clamps negatives to 0;
    // 3725600000 us gives 3726 s, which is 1 h, 62 % 60 = 2 min and 6 s, so "1:02:06".
    const std::int64_t s =
        std::max<std::int64_t>(0, std::llrint(std::nearbyint(double(microseconds) / 1e6)));
    return QString::asprintf("%lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

QString FormatSeconds(std::int64_t t)
{
    // A negative time keeps its sign on the whole value; "-1.-500" helps nobody.
    const bool negative = t < 0;
    // Negating through the unsigned type keeps INT64_MIN representable, where negating the signed
    // value would overflow.
    const std::uint64_t a = negative ? 0 - std::uint64_t(t) : std::uint64_t(t);
    const std::uint64_t seconds = a / 1000000u;
    // Milliseconds are truncated, not rounded: 83040999 us gives seconds 83 and millis 40, so
    // "83.040".
    const std::uint64_t millis = (a / 1000u) % 1000u;
    char buffer[48];
    // The minus sign appears only when the text is nonzero, so -1 reads "0.000" while -1500000
    // reads "-1.500".
    std::snprintf(buffer, sizeof buffer, "%s%llu.%.3u", negative && (seconds || millis) ? "-" : "",
                  static_cast<unsigned long long>(seconds), static_cast<unsigned>(millis));
    return QString::fromLatin1(buffer);
}

QString FormatStartTime(std::int64_t t)
{
    const bool negative = t < 0;
    const std::uint64_t a = negative ? 0 - std::uint64_t(t) : std::uint64_t(t);
    char buffer[48];
    // Unlike FormatSeconds, the sign is kept even when the value is tiny: -1 gives "-0.000001".
    std::snprintf(buffer, sizeof buffer, "%s%llu.%.6u", negative ? "-" : "",
                  static_cast<unsigned long long>(a / 1000000u),
                  static_cast<unsigned>(a % 1000000u));
    return QString::fromLatin1(buffer);
}

QString FormatFileSize(std::int64_t bytes)
{
    constexpr std::int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    // Each boundary is inclusive: 1024 reads "1024 Byte", 1025 reads "1.00 KB", and 1048576 still
    // reads "1024.00 KB".
    if (bytes <= KB)
        return QStringLiteral("%1 Byte").arg(bytes);
    char buffer[64];
    if (bytes <= MB)
        std::snprintf(buffer, sizeof buffer, "%.2f KB", double(bytes) / KB);
    else if (bytes <= GB)
        std::snprintf(buffer, sizeof buffer, "%.2f MB", double(bytes) / MB);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", double(bytes) / GB);
    return QString::fromLatin1(buffer);
}

QString FormatRate(double d, const char* unit)
{
    // Hundredths, halves to even (the default rounding mode), decide the form.
    const long long r = std::llrint(d * 100);
    // 29.97 gives r = 2997, not a multiple of 100, so ", 29.97 fps"; 25 gives 2500, so ", 25 fps";
    // 90000 gives 9000000, a multiple of 100000, so ", 90k tbn".
    if (r % 100 != 0)
        return printf1(", %3.2f %s", d, unit);
    if (r % 100000 != 0)
        return printf1(", %1.0f %s", d, unit);
    return printf1(", %1.0fk %s", d / 1000, unit);
}

QString MetadataKeyName(const QString& key)
{
    // A linear search over the fixed table; the comparison is exact and case-sensitive, so "tit2"
    // comes back unchanged.
    for (const auto& [id, name] : kMetadataKeyNames) {
        if (key == QLatin1String(id))
            return QLatin1String(name);
    }
    return key;
}

QString FormatTimeStamp(std::int64_t unixSeconds)
{
    // The zone's offset in force at that date, summer time included.
    tzset();
    // tzset runs on every call, so a change of the TZ setting after start-up is seen by
    // localtime_r.
    const std::time_t utc = std::time_t(unixSeconds);
    std::tm parts{};
    // A time that localtime_r cannot convert yields an empty string.
    if (!localtime_r(&utc, &parts))
        return QString();
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return QString::fromLatin1(buffer);
}

} // namespace zelvo
