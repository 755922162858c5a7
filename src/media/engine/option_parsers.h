#pragma once

// Value parsers of the option table. Each raises FFmpegException with the text the user
// sees when the value cannot be used.

#include "media/engine/option_state.h"

#include <QString>

#include <cstdint>

namespace zelvo {

// Whole decimal (or 0x hexadecimal) numbers with an optional sign, surrounding blanks
// allowed; anything else raises "'%s' is not a valid integer value".
int ParseInteger(const QString& value);
std::int64_t ParseInteger64(const QString& value);
// Finite decimal reals; anything else raises "'%s' is not a valid floating point value".
double ParseReal(const QString& value);
// Flag options: true unless the value is "0".
bool ParseFlag(const QString& value);

// Microseconds from the libraries' time parser; raises
// "Invalid duration specification for <option>: <value>" (or "date").
std::int64_t ParseTime(const QString& option, const QString& value, bool isDuration);

// "w:h" or a real; raises "Incorrect aspect ratio specification." when the result is not
// a positive number.
double ParseAspect(const QString& value);

// 64 comma-separated coefficients.
TQuantMatrix ParseMatrix(const QString& value);

TStreamMap ParseStreamMap(const QString& value);
TMetaDataMap ParseMetaDataMap(const QString& value);

struct TTimestampScale {
    int streamIndex = 0;
    double scale = 1.0;
};
TTimestampScale ParseTimestampScale(const QString& value);

struct TStreamIdSetting {
    int streamIndex = 0;
    int id = 0;
};
TStreamIdSetting ParseStreamId(const QString& option, const QString& value);

// "name" or "name=args"; an empty value or one starting with "=" gives an empty name.
// A name the libraries do not know raises "Unknown bitstream filter %s".
TBitstreamFilterEntry ParseBitstreamFilter(const QString& value);

// Four characters into a codec tag; another length fails the assertion with `message`.
std::uint32_t ParseCodecTag(const QString& value, const char* message);

} // namespace zelvo
