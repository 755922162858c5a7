/*
 * Picks the file arguments out of a command line, honouring "--" and skipping the value of
 * --preview.
 */
#include "command_line.h"

#include <QFileInfo>
#include <QUrl>

namespace zelvo {

QStringList commandLineFiles(const QStringList& arguments)
{
    QStringList files;
    bool onlyFiles = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (!onlyFiles && a == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        if (!onlyFiles && a == QLatin1String("--preview")) {
            // For example, "--preview a.mp4 b.mp4" yields only b.mp4; a --preview at the end moves
            // i past the list and ends the loop.
            ++i; // its file is added by the preview
            continue;
        }
        if (!onlyFiles && a.startsWith(QLatin1Char('-')))
            continue;
        if (a.startsWith(QLatin1String("file:"))) {
            const QUrl url(a);
            if (!url.isLocalFile())
                continue;
            a = url.toLocalFile();
        }
        if (!a.isEmpty())
            files << QFileInfo(a).absoluteFilePath();
    }
    return files;
}

} // namespace zelvo
