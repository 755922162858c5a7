#pragma once

#include <QSet>
#include <QString>

namespace zelvo {

class IniFile;

// The output folder ("OutPutDir", with a trailing "/"). A folder that neither exists nor
// can be created, or that cannot be written, is replaced by the platform default
// folder: the user is told, the default is created and stored as "OutPutDir".
QString usableOutputFolder(IniFile& settings);
// The folder usableOutputFolder would give, found without creating, telling or storing
// anything (a dry run): a missing folder counts when its nearest existing parent is a
// writable folder.
QString plannedOutputFolder(const IniFile& settings);

// The source's file name without its last extension ("a.b.c.avi" gives "a.b.c"); a
// name without a dot, or whose only dot leads it, is kept whole.
QString outputBaseName(const QString& sourcePath);

// folder + base + "_(new)" + suffix when no such file exists, else the first free
// base + "_(new_N)" + suffix, N = 1, 2, ... A name in taken counts as existing: names
// handed out earlier that are not written yet (two sources of the same name); so do a
// symbolic link at the name (never followed, even when its target is missing) and a
// name another job has reserved while it writes.
QString freeOutputName(const QString& folder, const QString& sourcePath, const QString& suffix,
                       const QSet<QString>& taken = {});

// Name number n of the rule: n = 0 gives base + "_(new)" + suffix, n > 0 base +
// "_(new_n)" + suffix, in the folder (which ends with "/").
QString outputNameCandidate(const QString& folder, const QString& base, const QString& suffix,
                            int n);

// Output naming as the job list and the conversion use it: the usable folder, then
// the first free name.
QString OutputFileName(IniFile& settings, const QString& sourcePath, const QString& suffix,
                       const QSet<QString>& taken = {});

// The suffix of the file the conversion writes ("." + the profile's extension); a row
// shows the name its file will be written as, so the list uses it too.
QString conversionSuffix(const QString& fileExt);

} // namespace zelvo
