/*
 * Picks the folder and the file name a conversion writes to. The folder comes from "OutPutDir" in
 * section "settings" and is judged by usable. usableOutputFolder replaces a bad folder with the
 * default one, while plannedOutputFolder only looks. Names follow one numbered rule, tried from 0
 * upward until a candidate is not handed out, not on disk and not reserved by a running job
 * through its temporary name. That last check ties this naming to TOutputReservations.
 */
#include "output_naming.h"

#include "output_reservations.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace zelvo {
namespace {

const QString kSettings = QStringLiteral("settings");
const QString kOutPutDir = QStringLiteral("OutPutDir");

// Appends "/" only when it is missing, so "/out" and "/out/" both give "/out/".
QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A local folder that exists or can be created (with its parents), and files can be
// written into it. An address ("http://...", "ftp:") is no folder of this machine.
// Without create, a missing folder is judged by its nearest existing parent.
bool usable(const QString& folder, bool create)
{
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (folder.trimmed().isEmpty() || address.match(folder).hasMatch())
        return false;
    const QFileInfo info(folder);
    if (info.isDir())
        return info.isWritable();
    if (create)
        return QDir().mkpath(folder) && QFileInfo(folder).isWritable();
    // Walks up until something exists. For a missing "/a/b/c" under an existing "/a" it tries
    // "/a/b/c", "/a/b", then "/a". At the root, path() returns the same text, which ends the walk.
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QFileInfo parent(existing);
    return parent.isDir() && parent.isWritable();
}

} // namespace

QString usableOutputFolder(IniFile& settings)
{
    const QString folder = settings.readString(kSettings, kOutPutDir, defaultOutputFolder());
    if (usable(folder, true))
        return withSlash(folder);
    const QString fallback = defaultOutputFolder();
    prompts().ask({QStringLiteral("Cannot create output directory:") + folder +
                       QStringLiteral(".It will create default directory ") + fallback +
                       QStringLiteral("!"),
                   QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
    QDir().mkpath(fallback);
    // Storing the fallback lets later reads get it directly, without asking again.
    settings.writeString(kSettings, kOutPutDir, fallback);
    return withSlash(fallback);
}

QString plannedOutputFolder(const IniFile& settings)
{
    const QString folder = settings.readString(kSettings, kOutPutDir, defaultOutputFolder());
    return withSlash(usable(folder, false) ? folder : defaultOutputFolder());
}

QString outputBaseName(const QString& sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps ".hidden" whole, where cutting at index 0 would leave an empty base.
    return dot > 0 ? name.left(dot) : name;
}

QString outputNameCandidate(const QString& folder, const QString& base, const QString& suffix,
                            int n)
{
    // With folder "/out", base "clip" and suffix ".mp4", n = 0 gives "/out/clip_(new).mp4" and n =
    // 2 gives "/out/clip_(new_2).mp4".
    return withSlash(folder) + base +
           (n == 0 ? QStringLiteral("_(new)") : QStringLiteral("_(new_%1)").arg(n)) + suffix;
}

QString freeOutputName(const QString& folder, const QString& sourcePath, const QString& suffix,
                       const QSet<QString>& taken)
{
    const QString base = outputBaseName(sourcePath);
    // isSymLink catches a link whose target is missing, which exists() alone reports as absent.
    // The temporary-name check keeps a name that is reserved before its final file appears.
    auto used = [&](const QString& name) {
        const QFileInfo info(name);
        return taken.contains(name) || info.exists() || info.isSymLink() ||
               QFileInfo::exists(TOutputReservations::temporaryName(name, suffix));
    };
    QString name;
    // The assignment in the condition leaves name at the first unused candidate; the loop body is
    // empty.
    for (int n = 0; used(name = outputNameCandidate(folder, base, suffix, n)); ++n) {
    }
    return name;
}

QString OutputFileName(IniFile& settings, const QString& sourcePath, const QString& suffix,
                       const QSet<QString>& taken)
{
    return freeOutputName(usableOutputFolder(settings), sourcePath, suffix, taken);
}

QString conversionSuffix(const QString& fileExt)
{
    return QStringLiteral(".") + fileExt;
}

} // namespace zelvo
