/*
 * Holds the helpers the fuzz entries share. One scratch folder per process is created on first use
 * and reached through ScratchPath and WriteScratch. Initialize sets up the process and must run
 * before any entry, since it checks that folder and points the cache folder into it. The remaining
 * predicates decide which INI section names, keys and values an entry may expect to read back
 * unchanged.
 */
#include "fuzz_support.h"

#include "fuzz_entries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


namespace zelvo::fuzz {
namespace {

// A function-local static, created on the first call and removed when it is destroyed at normal
// process exit.
QTemporaryDir& scratch()
{
    // In memory where the system offers it: fuzzers write a file per input.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/zelvo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/zelvo-fuzz-XXXXXX"));
    return dir;
}

// Line breaks are not blanks here; IniSectionNames strips those separately.
bool isIniBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Trims only the four blanks, e.g. " \t[a] " becomes "[a]".
QByteArray iniTrimmed(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isIniBlank(s[b]))
        ++b;
    while (e > b && isIniBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

} // namespace

void Initialize(int* argc, char*** argv)
{
    // Never destroyed (Qt still holds it): at exit Qt's own globals may already be gone.
    if (!QCoreApplication::instance())
        new QCoreApplication(*argc, *argv);
    // Aborts when the scratch folder could not be created, since every later path points into it.
    FUZZ_CHECK(scratch().isValid());
    // "vstats" and the like create the cache folder; keep it out of the user's home.
    qputenv("XDG_CACHE_HOME", ScratchPath(QStringLiteral("cache")).toLocal8Bit());
}

QString ScratchPath(const QString& name)
{
    return scratch().filePath(name);
}

// Truncate makes a shorter input replace a longer earlier one completely; a failed open or short
// write aborts instead of returning a path.
QString WriteScratch(const QString& name, const QByteArray& bytes)
{
    const QString path = ScratchPath(name);
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
    return path;
}

QList<QByteArray> IniSectionNames(const QByteArray& text)
{
    QList<QByteArray> names;
    for (const QByteArray& raw : text.split('\n')) {
        QByteArray line = raw;
        // Splitting at '\n' leaves the '\r' of a CRLF line, which is stripped so both line endings
        // give the same names.
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
            line.chop(1);
        const QByteArray t = iniTrimmed(line);
        if (t.isEmpty() || t[0] != '[')
            continue;
        const qsizetype close = t.indexOf(']');
        // Takes the text between '[' and the first ']', trimmed: "[ Video ]x" gives "Video". With
        // no ']' the rest of the line is used, so "[abc" gives "abc".
        names.append(iniTrimmed(close < 0 ? t.mid(1) : t.mid(1, close - 1)));
    }
    return names;
}

bool PlainName(const QString& name)
{
    // QString::trimmed removes all whitespace, line breaks included, so a name with any leading or
    // trailing whitespace is rejected.
    if (name.isEmpty() || name != name.trimmed())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('[') ||
            c == QLatin1Char(']') || c == QLatin1Char('=') || c == QLatin1Char(';') ||
            c == QLatin1Char('#'))
            return false;
    return true;
}

bool PlainValue(const QString& value)
{
    for (const QChar c : value)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    if (!value.isEmpty()) {
        const auto blank = [](QChar c) {
            return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\v') ||
                   c == QLatin1Char('\f');
        };
        if (blank(value.front()) || blank(value.back()))
            return false;
    }
    // A value wrapped in matching quotes such as "'abc'" or "\"\"" is rejected; a lone quote
    // passes because it is shorter than 2.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        return false;
    return true;
}

} // namespace zelvo::fuzz
