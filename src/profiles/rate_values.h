#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zelvo {

// How an encoder takes a constant quality: its option, its scale (lower is better) and
// the items the panel offers. Only the encoders that have one are listed.
struct TQualityScale {
    QString option;   // "crf" or "qscale"
    int low = 0;      // best
    int high = 0;     // worst
    int standard = 0; // a sensible middle
    QStringList items;
};

// The item of the quality and target size boxes that means "not used".
QString rateOffText();

// The scale of a stored engine encoder name ("libx264", "mpeg4", ...); none when the
// encoder is driven by its bit rate only.
std::optional<TQualityScale> qualityScaleOf(const QString& engineEncoder);

// "paraQuality" as stored: empty or "off" (any case) is bitrate-driven and gives no value;
// otherwise a whole number. Sets error for anything else or a value off the scale.
std::optional<int> storedQuality(const QString& text, const TQualityScale& scale,
                                 QString* error = nullptr);
// The refusal of a quality the encoder's scale does not hold.
QString qualityRangeMessage(int value, const QString& engineEncoder, const TQualityScale& scale);

// A size such as "25M", "700k", "1.5G" or "1048576": bytes, the suffixes k, M and G
// counting in powers of 1000 (a trailing "B" is allowed). Empty or "off" reads as 0 (no
// target). Sets error for anything else, zero or more than a terabyte.
std::optional<std::int64_t> parseTargetSize(const QString& text, QString* error = nullptr);
// The target size box's items: "Off" then common sizes.
const QStringList& targetSizeItems();
// Bytes in the units people read: "25 MB", "1.5 MB", "800 kB".
QString formatBytes(std::int64_t bytes);

} // namespace zelvo
