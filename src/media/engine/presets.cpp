/*
 * Supplies preset texts and splits them into lines. The built-in presets come from the program's
 * Qt resources; they are read once on first use, keep table order and are looked up by name
 * ignoring case. Preset files given by path are read whole, up to a size cap. ParsePresetText
 * turns either kind of text into name/value lines.
 */
#include "presets.h"

#include "media/engine/ffmpeg_exception.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

// Outside any namespace, as the resource initialiser requires.
static void initPresetResources() {
    // Registers the ffpresets resource so that ":/ffpresets/..." paths resolve; loadBuiltins calls
    // this before opening any of them.
    Q_INIT_RESOURCE(ffpresets);
}

namespace zelvo {
namespace {

// Preset files hold a few dozen short lines; anything far larger is not a preset.
constexpr qint64 kMaxPresetFileSize = 1 << 20;

const char* const kBuiltinNames[] = {
    "libx264-baseline",
    "libx264-default",
    "libx264-fast",
    "libx264-fast_firstpass",
    "libx264-faster",
    "libx264-faster_firstpass",
    "libx264-fastfirstpass",
    "libx264-hq",
    "libx264-ipod320",
    "libx264-ipod640",
    "libx264-lossless_fast",
    "libx264-lossless_max",
    "libx264-lossless_medium",
    "libx264-lossless_slow",
    "libx264-lossless_slower",
    "libx264-lossless_ultrafast",
    "libx264-main",
    "libx264-max",
    "libx264-medium",
    "libx264-medium_firstpass",
    "libx264-normal",
    "libx264-placebo",
    "libx264-placebo_firstpass",
    "libx264-slow",
    "libx264-slow_firstpass",
    "libx264-slower",
    "libx264-slower_firstpass",
    "libx264-slowfirstpass",
    "libx264-superfast",
    "libx264-superfast_firstpass",
    "libx264-ultrafast",
    "libx264-ultrafast_firstpass",
    "libx264-veryfast",
    "libx264-veryfast_firstpass",
    "libx264-veryslow",
    "libx264-veryslow_firstpass",
    "libx264-psp",
    "libx264-ps3",
    "libx264-ipod",
    "libx264-mp4",
};

QList<TBuiltinPreset> loadBuiltins() {
    initPresetResources();
    QList<TBuiltinPreset> presets;
    for (const char* name : kBuiltinNames) {
        QFile file(QStringLiteral(":/ffpresets/") + QLatin1String(name));
        // A built-in that cannot be opened throws std::logic_error, which marks a program error
        // rather than a user's bad input.
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error(std::string("built-in preset missing: ") + name);
        presets.append({QString::fromLatin1(name), QString::fromUtf8(file.readAll())});
    }
    return presets;
}

[[noreturn]] void notFound(const QString& path) {
    throw FFmpegException(QStringLiteral("Preset \"%1\" not found").arg(path).toStdString());
}

} // namespace

const QList<TBuiltinPreset>& BuiltinPresets() {
    // Built on the first call, which C++ makes thread-safe; later calls return the same list.
    static const QList<TBuiltinPreset> presets = loadBuiltins();
    return presets;
}

std::optional<QString> FindBuiltinPreset(const QString& name) {
    for (const TBuiltinPreset& p : BuiltinPresets())
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p.text;
    return std::nullopt;
}

QString ReadPresetFile(const QString& path) {
    const QFileInfo info(path);
    // An empty path, a directory or a missing file all report "not found".
    if (path.isEmpty() || !info.isFile())
        notFound(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        notFound(path);
    // One byte past the limit is read. A file of exactly 1048576 bytes passes, one of 1048577
    // bytes is refused, and a large file is never read whole.
    const QByteArray bytes = file.read(kMaxPresetFileSize + 1);
    if (bytes.size() > kMaxPresetFileSize)
        throw FFmpegException(QStringLiteral("Preset \"%1\" is too large to be a preset file")
                                  .arg(path)
                                  .toStdString());
    return QString::fromUtf8(bytes);
}

QList<TPresetLine> ParsePresetText(const QString& presetName, const QString& text) {
    QList<TPresetLine> lines;
    QString normalised = text.trimmed();
    // Line endings are unified first. "x=a=b" gives name "x" and value "a=b", while a line without
    // "=" has an empty value and raises.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw : normalised.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        TPresetLine l{line, eq < 0 ? line : line.left(eq).trimmed(),
                      eq < 0 ? QString() : line.mid(eq + 1).trimmed()};
        if (l.name.isEmpty() || l.value.isEmpty())
            throw FFmpegException(
                QStringLiteral("%1: Invalid syntax: \"%2\"").arg(presetName, line).toStdString());
        lines.append(l);
    }
    return lines;
}

} // namespace zelvo
