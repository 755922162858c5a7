/*
 * Chooses which dialog service answers open-file and folder requests, and turns pipe-separated
 * filter strings into Qt name filters. fileDialogs() checks two global pointers, a test override
 * and then an application default. If neither is set, it falls back to a static service that
 * returns empty results, as if the user cancelled. The recording service appends each request to
 * public lists and pops queued answers, so tests can check exactly what the code asked for.
 */
#include "file_dialogs.h"

namespace zelvo {
namespace {

class CancellingDialogs : public FileDialogService {
public:
    QStringList openFiles(const OpenFilesRequest&) override { return {}; }
    QString pickFolder(const QString&) override { return {}; }
};

CancellingDialogs cancelling;
// Neither pointer is owned: an installed service must outlive its installation, because
// fileDialogs() dereferences whatever is set.
FileDialogService* defaultService = nullptr;
FileDialogService* overrideService = nullptr;

// "*.AVI" becomes "*.[aA][vV][iI]" so that the pattern ignores case wherever it is
// matched (Qt's own dialog does, desktop dialogs may not).
QString anyCase(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        // Characters with no case, such as digits, '*' and '.', have equal lower and upper forms
        // and are copied unchanged.
        const QChar lower = c.toLower(), upper = c.toUpper();
        if (lower != upper)
            out += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

} // namespace

FileDialogService& fileDialogs()
{
    if (overrideService)
        return *overrideService;
    return defaultService ? *defaultService : cancelling;
}

void setDefaultFileDialogService(FileDialogService* service)
{
    defaultService = service;
}

FileDialogService* defaultFileDialogService()
{
    return defaultService;
}

void setFileDialogService(FileDialogService* service)
{
    overrideService = service;
}

QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts pair up as a name and then its patterns: "Videos|*.avi;*.mp4|All|*.*" gives (Videos,
    // *.avi;*.mp4) and (All, *.*). A trailing name with no pattern part is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern =
                p.trimmed() == QLatin1String("*.*") ? QStringLiteral("*") : anyCase(p.trimmed());
            // Duplicates are compared after conversion, so "*.avi;*.AVI" yields a single bracketed
            // pattern.
            if (!pattern.isEmpty() && !patterns.contains(pattern))
                patterns.append(pattern);
        }
        // A name whose patterns are all empty produces no filter entry at all.
        if (patterns.isEmpty())
            continue;
        // For example, "Videos" with "*.avi" gives "Videos (*.[aA][vV][iI])".
        filters.append(parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')'));
    }
    return filters;
}

QStringList RecordingFileDialogService::openFiles(const OpenFilesRequest& request)
{
    openRequests.append(request);
    if (onOpen)
        onOpen();
    // Answers are consumed in order; once the queue is exhausted, every call returns the empty
    // (cancelled) result.
    return openAnswers.isEmpty() ? QStringList() : openAnswers.takeFirst();
}

QString RecordingFileDialogService::pickFolder(const QString& current)
{
    ++folderRequests;
    folderStarts.append(current);
    return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
}

} // namespace zelvo
