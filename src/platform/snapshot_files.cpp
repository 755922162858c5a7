/*
 * Saves a full and a small image into the configured snapshot folder, in BMP and/or JPEG as the
 * settings ask. Each failed save is reported through the prompt service, and the paths that were
 * saved are collected for the caller.
 */
#include "snapshot_files.h"

#include "ini_file.h"
#include "paths.h"
#include "prompt_service.h"

#include <QDir>

namespace zelvo {

QString writeSnapshotFiles(IniFile& ini, const QImage& full, const QImage& small,
                           QStringList* written)
{
    const QString kSettings = QStringLiteral("settings");
    const QString fallback = defaultOutputFolder();
    QString folder = ini.readString(kSettings, QStringLiteral("SnapOutPutDir"), fallback);
    // An empty setting also counts as unusable. The fallback folder is then created and written
    // back, so the next call reads it directly.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        prompts().ask({QStringLiteral("Cannot create output directory:") + folder +
                           QStringLiteral(".It will create default directory ") + fallback +
                           QStringLiteral("!"),
                       QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
        QDir().mkpath(fallback);
        ini.writeString(kSettings, QStringLiteral("SnapOutPutDir"), fallback);
        folder = fallback;
    }
    // Each switch is on only when it is stored as exactly 1. Missing keys default to 1, so all
    // four files are written, with JPEG quality 30.
    const bool fullSize = ini.readInteger(kSettings, QStringLiteral("snapFullSize"), 1) == 1;
    const bool smallSize = ini.readInteger(kSettings, QStringLiteral("snapSmallSize"), 1) == 1;
    const bool bmp = ini.readInteger(kSettings, QStringLiteral("snapBmp"), 1) == 1;
    const bool jpg = ini.readInteger(kSettings, QStringLiteral("snapJpg"), 1) == 1;
    const int quality = ini.readInteger(kSettings, QStringLiteral("jpgCmp"), 30);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    struct Shot {
        bool wanted;
        const QImage& image;
        const char* name;
        const char* format;
    };
    // The fixed names mean each call overwrites the previous snapshot. With snapSmallSize 0, only
    // the full BMP and the full JPEG are written.
    const Shot shots[] = {{fullSize && bmp, full, "Snapshot_full.bmp", "BMP"},
                          {smallSize && bmp, small, "Snapshot_small.bmp", "BMP"},
                          {fullSize && jpg, full, "Snapshot_full.jpg", "JPG"},
                          {smallSize && jpg, small, "Snapshot_small.jpg", "JPG"}};
    for (const Shot& shot : shots) {
        if (!shot.wanted)
            continue;
        const QString path = folder + QString::fromLatin1(shot.name);
        // Quality -1 leaves BMP at the writer's default; only JPEG gets the stored value.
        const int q = QByteArray(shot.format) == "JPG" ? quality : -1;
        if (!shot.image.save(path, shot.format, q))
            prompts().ask({QStringLiteral("Cannot write ") + path, QStringLiteral("Error"),
                           PromptIcon::Error, PromptButton::Ok});
        else if (written)
            written->append(path);
    }
    // The returned folder always ends in a slash, since one is appended above.
    return folder;
}

} // namespace zelvo
