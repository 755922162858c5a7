#include "preset_translation.h"

namespace zelvo {
namespace {

struct TRename {
    const char* from;
    const char* to;
};

// Options that kept their meaning under a new name (libx264's own options).
const TRename kRenames[] = {
    {"directpred", "direct-pred"},    {"me_method", "motion-est"},
    {"rc_lookahead", "rc-lookahead"}, {"cqp", "qp"},
    {"aq_mode", "aq-mode"},           {"wpredp", "weightp"},
};

// The old "flags2" bits, each now a libx264 option of its own: option, on, off.
struct TFlagOption {
    const char* flag;
    const char* option;
    const char* on;
    const char* off;
};
const TFlagOption kFlags2[] = {
    {"bpyramid", "b-pyramid", "normal", "none"},
    {"mixed_refs", "mixed-refs", "1", "0"},
    {"wpred", "weightb", "1", "0"},
    {"dct8x8", "8x8dct", "1", "0"},
    {"fastpskip", "fast-pskip", "1", "0"},
    {"mbtree", "mbtree", "1", "0"},
};

// The old partition flags, now the names in libx264's "partitions" list.
const TRename kPartitions[] = {
    {"parti8x8", "i8x8"}, {"parti4x4", "i4x4"}, {"partp8x8", "p8x8"},
    {"partp4x4", "p4x4"}, {"partb8x8", "b8x8"},
};

// "+a-b+c" into (sign, name) pairs.
QList<QPair<bool, QString>> flagTerms(const QString& value) {
    QList<QPair<bool, QString>> terms;
    bool on = true;
    QString name;
    auto flush = [&] {
        if (!name.isEmpty())
            terms.append({on, name});
        name.clear();
    };
    for (QChar c : value) {
        if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
            flush();
            on = c == QLatin1Char('+');
        } else {
            name += c;
        }
    }
    flush();
    return terms;
}

TPresetLine makeLine(const char* name, const QString& value) {
    const QString n = QString::fromLatin1(name);
    return {n + QLatin1Char('=') + value, n, value};
}

} // namespace

TPresetTranslation TranslateBuiltinPresetLine(const TPresetLine& line) {
    TPresetTranslation t;
    if (line.name == QLatin1String("flags2")) {
        for (const auto& [on, flag] : flagTerms(line.value)) {
            const TFlagOption* match = nullptr;
            for (const TFlagOption& f : kFlags2)
                if (flag == QLatin1String(f.flag))
                    match = &f;
            if (match)
                t.lines.append(makeLine(match->option, QLatin1String(on ? match->on : match->off)));
            else
                t.skipped.append(QStringLiteral("flags2 %1%2").arg(on ? '+' : '-').arg(flag));
        }
        return t;
    }
    if (line.name == QLatin1String("partitions")) {
        QStringList enabled;
        for (const auto& [on, flag] : flagTerms(line.value)) {
            const TRename* match = nullptr;
            for (const TRename& p : kPartitions)
                if (flag == QLatin1String(p.from))
                    match = &p;
            if (!match)
                t.skipped.append(QStringLiteral("partitions %1%2").arg(on ? '+' : '-').arg(flag));
            else if (on)
                enabled.append(QLatin1String(match->to));
        }
        t.lines.append(
            makeLine("partitions", enabled.isEmpty() ? QStringLiteral("none") : enabled.join(',')));
        return t;
    }
    for (const TRename& r : kRenames) {
        if (line.name == QLatin1String(r.from)) {
            t.lines.append(makeLine(r.to, line.value));
            return t;
        }
    }
    t.lines.append(line);
    return t;
}

QList<TPresetLine> BuiltinPresetDefaults(const QStringList& set) {
    // The old default of each, and today's libx264 default in brackets: no B-frames (3),
    // CAVLC (CABAC), one reference frame (3), no 8x8 transform (on), no weighted
    // prediction (on), no B-pyramid (normal), no mixed references (on).
    static const TRename kDefaults[] = {
        {"bf", "0"},      {"coder", "0"},   {"refs", "1"},         {"8x8dct", "0"},
        {"weightb", "0"}, {"weightp", "0"}, {"b-pyramid", "none"}, {"mixed-refs", "0"},
    };
    QList<TPresetLine> lines;
    for (const TRename& d : kDefaults)
        if (!set.contains(QLatin1String(d.from)))
            lines.append(makeLine(d.from, QLatin1String(d.to)));
    return lines;
}

} // namespace zelvo
