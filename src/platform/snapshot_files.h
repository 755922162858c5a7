#pragma once

#include <QImage>
#include <QStringList>

namespace zelvo {

class IniFile;

// Writes a snapshot as the preferences in the "settings" section ask: the full picture
// and the preview-size one, each as BMP and/or JPEG ("snapFullSize", "snapSmallSize",
// "snapBmp", "snapJpg", "jpgCmp") into "SnapOutPutDir" under fixed names, so each
// snapshot replaces the last. A folder that cannot be made falls back, with a warning,
// to the default output folder, which is then stored. Returns the folder written to;
// written, when given, receives the paths of the files saved.
QString writeSnapshotFiles(IniFile& settings, const QImage& full, const QImage& small,
                           QStringList* written = nullptr);

} // namespace zelvo
