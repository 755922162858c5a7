/*
 * Turns option text into typed values for the option state, raising FFmpegException with the
 * message the user sees whenever a value cannot be used. ParseInteger narrows ParseInteger64, and
 * ParseAspect and ParseStreamId build on it. The map and scale parsers walk a UTF-8 copy of the
 * text with a moving pointer: read an integer, skip one separator character of any kind, read the
 * next. Times and bitstream filters are checked through the libraries, so bad values fail when the
 * option is read.
 */
#include "option_parsers.h"

#include "media/engine/av_holders.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"

#include <QStringList>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace zelvo {
namespace {

[[noreturn]] void raise(const QString& text) {
    throw FFmpegException(text.toStdString());
}

[[noreturn]] void notInteger(const QString& value) {
    raise(QStringLiteral("'%1' is not a valid integer value").arg(value));
}

// Reads a C-style integer (0x hexadecimal, leading 0 octal) at *p and moves past it.
bool readCInteger(const char*& p, long long& out) {
    // Leading blanks are refused because strtoll would skip them; base 0 reads "0x1F" as 31 and
    // "017" as 15.
    if (!*p || std::isspace(static_cast<unsigned char>(*p)))
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(p, &end, 0);
    // No digits, long long overflow or a value outside int all fail.
    if (end == p || errno == ERANGE || out < INT_MIN || out > INT_MAX)
        return false;
    p = end;
    return true;
}

// Index, one separator character, index: the shape of "map" parts and "map_meta_data".
int nextIndex(const char*& p, const QString& value) {
    long long n = 0;
    if (!readCInteger(p, n))
        notInteger(value);
    if (n < 0)
        raise(QStringLiteral("Negative index in \"%1\"").arg(value));
    return int(n);
}

// Valid indexes run from 0 to MAX_STREAMS-1, 0 to 19.
void checkStreamIndex(int index) {
    if (index >= MAX_STREAMS)
        raise(QString::asprintf("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
    if (index < 0)
        raise(QStringLiteral("Invalid stream index %1").arg(index));
}

} // namespace

std::int64_t ParseInteger64(const QString& value) {
    // One sign and an optional 0x prefix are taken off, so "-0x10" gives -16.
    QString t = value.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    if (negative || t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    bool ok = false;
    qulonglong n = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t.remove(0, 2), n = t.toULongLong(&ok, 16);
    else
        n = t.toULongLong(&ok, 10);
    // Signs and blanks were taken off above; what is left must be digits only.
    if (!ok || t.isEmpty() || !t[0].isLetterOrNumber() || n > qulonglong(INT64_MAX))
        notInteger(value);
    return negative ? -std::int64_t(n) : std::int64_t(n);
}

int ParseInteger(const QString& value) {
    const std::int64_t n = ParseInteger64(value);
    if (n < INT_MIN || n > INT_MAX)
        notInteger(value);
    return int(n);
}

double ParseReal(const QString& value) {
    bool ok = false;
    // Infinite and NaN results are refused as well.
    const double d = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        raise(QStringLiteral("'%1' is not a valid floating point value").arg(value));
    return d;
}

bool ParseFlag(const QString& value) {
    // Every value but exactly "0" is true, including "" and "false".
    return value != QLatin1String("0");
}

std::int64_t ParseTime(const QString& option, const QString& value, bool isDuration) {
    std::int64_t us = 0;
    // As a duration "1:30" gives 90000000 µs; isDuration 0 parses a date instead.
    if (ff::avutil.av_parse_time(&us, value.toUtf8().constData(), isDuration ? 1 : 0) < 0)
        raise(QStringLiteral("Invalid %1 specification for %2: %3")
                  .arg(isDuration ? QStringLiteral("duration") : QStringLiteral("date"), option,
                       value));
    return us;
}

double ParseAspect(const QString& value) {
    double aspect = 0;
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const int w = ParseInteger(value.left(colon));
        const int h = ParseInteger(value.mid(colon + 1));
        // "16:9" gives 1.777; a height of zero or less gives 0, refused below.
        aspect = h <= 0 ? 0 : double(w) / double(h);
    } else {
        bool ok = false;
        aspect = value.trimmed().toDouble(&ok);
        if (!ok)
            aspect = 0;
    }
    // Zero is the unset value; a negative or endless ratio would give a nonsense
    // sample aspect ratio later, so it is refused the same way.
    if (!(aspect > 0) || !std::isfinite(aspect))
        raise(QStringLiteral("Incorrect aspect ratio specification."));
    return aspect;
}

TQuantMatrix ParseMatrix(const QString& value) {
    const QStringList parts = value.split(QLatin1Char(','));
    // Too few parts report the last index: "1,2,3" fails at coeff 2; parts past the 64th are
    // ignored.
    if (parts.size() < 64)
        raise(QStringLiteral("Syntax error in matrix \"%1\" at coeff %2")
                  .arg(value)
                  .arg(parts.size() - 1));
    TQuantMatrix matrix{};
    for (int i = 0; i < 64; ++i) {
        const int c = ParseInteger(parts[i]);
        // Encoders divide by these and write them as 8-bit fields.
        if (c < 1 || c > 255)
            raise(QStringLiteral("Invalid coefficient %1 in matrix \"%2\" at coeff %3, allowed "
                                 "are 1 to 255")
                      .arg(c)
                      .arg(value)
                      .arg(i));
        matrix[i] = std::uint16_t(c);
    }
    return matrix;
}

TStreamMap ParseStreamMap(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    const char* p = bytes.constData();
    TStreamMap map;
    // "0:1" maps file 0 stream 1 and syncs to itself; "0:1:1:0" syncs to file 1 stream 0. Any
    // single separator is accepted, and a trailing separator such as "0:1:" fails on the missing
    // integer.
    map.fileIndex = nextIndex(p, value);
    if (*p)
        ++p;
    map.streamIndex = nextIndex(p, value);
    if (*p) {
        ++p;
        map.syncFileIndex = nextIndex(p, value);
        if (*p)
            ++p;
        map.syncStreamIndex = nextIndex(p, value);
        if (*p)
            notInteger(value);
    } else {
        map.syncFileIndex = map.fileIndex;
        map.syncStreamIndex = map.streamIndex;
    }
    return map;
}

TMetaDataMap ParseMetaDataMap(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    const char* p = bytes.constData();
    TMetaDataMap map;
    // "1:0" gives output file 1 the metadata of input file 0.
    map.outFile = nextIndex(p, value);
    if (*p)
        ++p;
    map.inFile = nextIndex(p, value);
    if (*p)
        notInteger(value);
    return map;
}

TTimestampScale ParseTimestampScale(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    const char* p = bytes.constData();
    TTimestampScale s;
    s.streamIndex = nextIndex(p, value);
    checkStreamIndex(s.streamIndex);
    if (*p)
        ++p;
    // The rest after one separator is a real: "2:0.5" halves the timestamps of stream 2.
    s.scale = ParseReal(QString::fromUtf8(p));
    // Timestamps are multiplied by it: zero or a negative scale would break their order.
    if (!(s.scale > 0))
        raise(QStringLiteral("Invalid timestamp scale %1 for stream %2")
                  .arg(s.scale)
                  .arg(s.streamIndex));
    return s;
}

TStreamIdSetting ParseStreamId(const QString& option, const QString& value) {
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    // A colon first or last, as in ":5" or "3:", is refused before any number is parsed.
    if (colon <= 0 || colon == value.size() - 1)
        raise(QString::asprintf(
            "Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
            value.toUtf8().constData(), option.toUtf8().constData()));
    TStreamIdSetting s;
    s.streamIndex = ParseInteger(value.left(colon));
    checkStreamIndex(s.streamIndex);
    s.id = ParseInteger(value.mid(colon + 1));
    return s;
}

TBitstreamFilterEntry ParseBitstreamFilter(const QString& value) {
    // An empty entry is returned here, not an error.
    if (value.isEmpty() || value.startsWith(QLatin1Char('=')))
        return {};
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    TBitstreamFilterEntry filter;
    filter.name = (eq < 0 ? value : value.left(eq)).trimmed();
    filter.args = eq < 0 ? QString() : value.mid(eq + 1);
    if (filter.name.isEmpty() || !ff::avcodec.av_bsf_get_by_name(filter.name.toUtf8().constData()))
        raise(QStringLiteral("Unknown bitstream filter %1").arg(value.trimmed()));
    // Check the arguments now, not in the middle of a conversion.
    if (!filter.args.isEmpty()) {
        AVBSFContext* raw = nullptr;
        const QByteArray text = (filter.name + QLatin1Char('=') + filter.args).toUtf8();
        // The whole "name=args" text is parsed as a chain only to validate it; the holder frees
        // the chain at once.
        const int ret = ff::avcodec.av_bsf_list_parse_str(text.constData(), &raw);
        BsfContextPtr chain(raw);
        if (ret < 0)
            raise(QStringLiteral("Invalid arguments for bitstream filter %1: %2")
                      .arg(filter.name, filter.args));
    }
    return filter;
}

std::uint32_t ParseCodecTag(const QString& value, const char* message) {
    const QByteArray b = value.toUtf8();
    // Exactly four UTF-8 bytes, so a non-ASCII character counts as more than one; MKTAG puts the
    // first byte lowest.
    if (b.size() != 4)
        throw EAssertionFailed(message);
    return MKTAG(b[0], b[1], b[2], b[3]);
}

} // namespace zelvo
