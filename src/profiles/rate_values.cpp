/*
 * Defines the quality and target-size choices and turns their box text into checked numbers.
 * qualityScaleOf gives an engine encoder's option, range, standard value and items. storedQuality
 * and parseTargetSize check typed text, and formatBytes renders sizes. "Off" and empty text mean
 * no quality, or a target size of 0.
 */
#include "rate_values.h"

#include <QRegularExpression>

#include <cmath>

namespace zelvo {

QString rateOffText()
{
    return QStringLiteral("Off");
}

std::optional<TQualityScale> qualityScaleOf(const QString& engineEncoder)
{
    // Trimmed and lower-cased, so " LIBX264" matches; an encoder that is not listed has no scale.
    const QString e = engineEncoder.trimmed().toLower();
    auto scale = [](const char* option, int low, int high, int standard,
                    std::initializer_list<int> steps) {
        // Every item list starts with "Off", followed by the listed steps as numbers.
        TQualityScale s{QLatin1String(option), low, high, standard, {rateOffText()}};
        for (int v : steps)
            s.items << QString::number(v);
        return s;
    };
    if (e == QLatin1String("libx264"))
        return scale("crf", 0, 51, 23, {18, 20, 23, 26, 28, 32});
    if (e == QLatin1String("libx265"))
        return scale("crf", 0, 51, 28, {20, 24, 28, 32, 36});
    // The wrapper reads a crf of 0 as "not given" and falls back to the bit rate.
    if (e == QLatin1String("libsvtav1"))
        return scale("crf", 1, 63, 35, {25, 30, 35, 40, 50});
    if (e == QLatin1String("libvpx-vp9"))
        return scale("crf", 0, 63, 31, {20, 25, 31, 36, 45});
    if (e == QLatin1String("mpeg4") || e == QLatin1String("libxvid") ||
        e == QLatin1String("mpeg2video") || e == QLatin1String("mpeg1video"))
        return scale("qscale", 2, 31, 4, {2, 3, 4, 6, 8, 12});
    return std::nullopt;
}

std::optional<int> storedQuality(const QString& text, const TQualityScale& scale, QString* error)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(rateOffText(), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // At most four digits, so no sign or decimal point is accepted and toInt below cannot
    // overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    if (!digits.match(t).hasMatch()) {
        if (error)
            *error = QStringLiteral("the quality \"%1\" is not a whole number").arg(t);
        return std::nullopt;
    }
    const int v = t.toInt();
    // Example: "0" under libsvtav1, whose low is 1, is refused as outside 1 to 63.
    if (v < scale.low || v > scale.high) {
        if (error)
            *error = QStringLiteral("the quality %1 is outside %2 to %3").arg(v).arg(scale.low).arg(
                scale.high);
        return std::nullopt;
    }
    return v;
}

QString qualityRangeMessage(int value, const QString& engineEncoder, const TQualityScale& scale)
{
    return QStringLiteral("%1 takes a quality (%2) from %3 (best) to %4 (smallest), not %5")
        .arg(engineEncoder, scale.option)
        .arg(scale.low)
        .arg(scale.high)
        .arg(value);
}

std::optional<std::int64_t> parseTargetSize(const QString& text, QString* error)
{
    const QString t = text.trimmed();
    // Empty or "Off" returns 0 rather than nothing, so callers can tell "no target" apart from a
    // refused text.
    if (t.isEmpty() || t.compare(rateOffText(), Qt::CaseInsensitive) == 0)
        return 0;
    static const QRegularExpression re(
        QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)\\s*([kKmMgG]?)[bB]?$"));
    const QRegularExpressionMatch m = re.match(t);
    auto refuse = [&](const QString& why) -> std::optional<std::int64_t> {
        if (error)
            *error = QStringLiteral("\"%1\" is not a usable size (%2)").arg(t, why);
        return std::nullopt;
    };
    if (!m.hasMatch())
        return refuse(QStringLiteral("expected bytes or a number with k, M or G, e.g. 25M"));
    const QString unit = m.captured(2).toLower();
    const bool whole = !m.captured(1).contains(QLatin1Char('.'));
    // A fraction needs a unit: "1.5" is refused, while "1.5k" gives 1500.
    if (unit.isEmpty() && !whole)
        return refuse(QStringLiteral("a byte count is a whole number"));
    // Units are decimal, so "1G" is 1,000,000,000 bytes, not a power of two.
    const double scale = unit == QLatin1String("k")   ? 1e3
                         : unit == QLatin1String("m") ? 1e6
                         : unit == QLatin1String("g") ? 1e9
                                                      : 1.0;
    const double bytes = m.captured(1).toDouble() * scale;
    // A value under one byte, e.g. "0.0005k" = 0.5, is refused.
    if (!std::isfinite(bytes) || bytes < 1)
        return refuse(QStringLiteral("it must be more than 0"));
    // "1000G" is exactly 1e12 and is still accepted; "1001G" is not.
    if (bytes > 1e12)
        return refuse(QStringLiteral("at most 1000G"));
    return std::int64_t(std::llround(bytes));
}

const QStringList& targetSizeItems()
{
    static const QStringList items = {rateOffText(),        QStringLiteral("10M"),
                                      QStringLiteral("25M"),  QStringLiteral("50M"),
                                      QStringLiteral("100M"), QStringLiteral("250M"),
                                      QStringLiteral("500M"), QStringLiteral("1G"),
                                      QStringLiteral("2G"),   QStringLiteral("4G")};
    return items;
}

QString formatBytes(std::int64_t bytes)
{
    auto number = [](double v) {
        // Two significant decimals at most, no trailing zeros.
        QString s = QString::number(v, 'f', v < 10 ? 2 : v < 100 ? 1 : 0);
        // Example: 1500000 bytes gives "1.50", trimmed to "1.5" MB; 123456789 gives "123" with no
        // point, so nothing is trimmed.
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(QLatin1Char('.')))
                s.chop(1);
        }
        return s;
    };
    // Thresholds are decimal, as in parseTargetSize; below 1000 the exact count is printed, e.g.
    // "999 bytes".
    if (bytes >= 1000000000)
        return number(bytes / 1e9) + QStringLiteral(" GB");
    if (bytes >= 1000000)
        return number(bytes / 1e6) + QStringLiteral(" MB");
    if (bytes >= 1000)
        return number(bytes / 1e3) + QStringLiteral(" kB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace zelvo
