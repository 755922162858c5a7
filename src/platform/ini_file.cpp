/*
 * Reads and edits INI files as raw byte lines and re-reads the file on every call, so nothing is
 * cached between operations. Readers split the file with splitLines(), classify lines with
 * parse(), locate the first matching section and key with find(), and decode values as UTF-8.
 * Values that failed to save are held in a process-wide, mutex-guarded session table keyed by
 * path, and they take precedence over the file's contents. writeStrings() merges those pending
 * values with the new ones, rewrites or inserts lines, and commits through QSaveFile. Success
 * clears the path's pending values and failure notice; failure stores the values and warns once.
 */
#include "ini_file.h"

#include "paths.h"
#include "prompt_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <mutex>
#include <optional>

namespace zelvo {
namespace {

// Values that could not be written, per file: they stay in force for this run, so the
// window and the converter keep using what the user chose, and go into the file with
// the next write that succeeds.
struct Unsaved {
    // Section and key are stored trimmed by keepUnsaved, and lookups compare them
    // case-insensitively against the trimmed caller names.
    QString section;
    QString key;
    QString value;
};

// Shared by every IniFile in the process and created on first use; the mutex guards both members.
// reportedFailures holds the paths whose write failure has already been shown.
struct SessionState {
    std::mutex lock;
    QSet<QString> reportedFailures;
    QHash<QString, QList<Unsaved>> unsaved;
};

SessionState& session()
{
    static SessionState state;
    return state;
}

// Names compare trimmed and without case, so a lookup of " video " finds a pending "Video" entry.
std::optional<QString> unsavedValue(const QString& path, const QString& section,
                                    const QString& key)
{
    SessionState& st = session();
    std::lock_guard lock(st.lock);
    const auto it = st.unsaved.constFind(path);
    if (it == st.unsaved.constEnd())
        return std::nullopt;
    for (const Unsaved& u : *it)
        if (u.section.compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
            u.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return u.value;
    return std::nullopt;
}

QList<Unsaved> unsavedOf(const QString& path)
{
    SessionState& st = session();
    std::lock_guard lock(st.lock);
    // Returns the list by value, so callers iterate it after the lock is released.
    return st.unsaved.value(path);
}

void keepUnsaved(const QString& path, const QString& section,
                 const QList<std::pair<QString, QString>>& values)
{
    SessionState& st = session();
    std::lock_guard lock(st.lock);
    // operator[] creates an empty list the first time a path is seen.
    QList<Unsaved>& list = st.unsaved[path];
    for (const auto& [key, value] : values) {
        bool replaced = false;
        // Each matching entry is overwritten and only an unmatched key is appended, so repeated
        // failed writes of one key do not pile up entries.
        for (Unsaved& u : list)
            if (u.section.compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
                u.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
                u.value = value;
                replaced = true;
            }
        if (!replaced)
            list.append({section.trimmed(), key.trimmed(), value});
    }
}

QByteArray stripEol(const QByteArray& line)
{
    // Removes every trailing CR and LF: "a\r\n" becomes "a".
    int n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
    return line.left(n);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray& s)
{
    // Only blanks and tabs count as space here; line breaks are removed beforehand by stripEol.
    int b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// A section or key name as it is written and looked up: a line break inside it would
// split the line and start another section or key.
QString cleanName(const QString& name)
{
    QString n = name;
    // Line breaks become spaces before trimming, so " Main\n" becomes "Main".
    n.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return n.trimmed();
}

bool sameName(const QByteArray& a, const QString& b)
{
    // The file side is decoded as written, while the caller's side is cleaned, so a caller's "main
    // " matches "[Main]".
    return QString::fromUtf8(a).compare(cleanName(b), Qt::CaseInsensitive) == 0;
}

// One parsed line: a section header, a key line, or anything else (kept as is).
struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;
    QByteArray value;
};

Line parse(const QByteArray& raw)
{
    // A default Line is Other, which covers blank lines, comments and malformed lines; writers
    // copy such lines unchanged.
    Line l;
    const QByteArray t = trimmed(stripEol(raw));
    // Lines starting with ';' or '#' after leading blanks are comments.
    if (t.isEmpty() || t[0] == ';' || t[0] == '#')
        return l;
    if (t[0] == '[') {
        const int close = t.indexOf(']');
        l.kind = Line::Section;
        // Without ']', the rest of the line is the name, so "[Main" names "Main"; text after ']'
        // is ignored.
        l.name = trimmed(close < 0 ? t.mid(1) : t.mid(1, close - 1));
        return l;
    }
    const int eq = t.indexOf('=');
    // No '=' at all, or '=' as the first character, means there is no key name, so the line is
    // Other.
    if (eq <= 0)
        return l;
    l.kind = Line::Key;
    l.name = trimmed(t.left(eq));
    l.value = trimmed(t.mid(eq + 1));
    // Only a matching pair of quotes is removed: "\"a b\"" reads as a b, while a lone '"' or
    // "'x\"" stays as it is.
    if (l.value.size() >= 2) {
        const char q = l.value[0];
        if ((q == '"' || q == '\'') && l.value.back() == q)
            l.value = l.value.mid(1, l.value.size() - 2);
    }
    return l;
}

struct Found {
    // -1 means not found. lastContentLine starts at the header, so a key added to an empty section
    // goes right after its header.
    int sectionLine = -1;
    int keyLine = -1;
    int lastContentLine = -1; // last non-blank line inside the section
    std::optional<QByteArray> value;
};

// A single pass. Scanning stops at the first header after the matching one, so duplicate sections
// further down are never read. A null key only locates the section.
Found find(const QList<QByteArray>& lines, const QString& section, const QString& key)
{
    Found f;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        const Line l = parse(lines[i]);
        if (l.kind == Line::Section) {
            if (inSection)
                break; // only the first section of a name counts
            if (sameName(l.name, section)) {
                inSection = true;
                f.sectionLine = i;
                f.lastContentLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move lastContentLine, so new keys land before the blank lines that
        // separate sections. Comment lines do count as content.
        if (!trimmed(stripEol(lines[i])).isEmpty())
            f.lastContentLine = i;
        // f.keyLine < 0 keeps the first of several duplicate keys.
        if (l.kind == Line::Key && f.keyLine < 0 && !key.isNull() && sameName(l.name, key)) {
            f.keyLine = i;
            f.value = l.value;
        }
    }
    return f;
}

QList<QByteArray> splitLines(const QByteArray& data)
{
    // Each piece keeps its '\n' and any '\r', so joining them reproduces the file byte for byte. A
    // final line without a newline is kept as it is, and empty data gives no lines.
    QList<QByteArray> lines;
    int start = 0;
    while (start < data.size()) {
        int nl = data.indexOf('\n', start);
        if (nl < 0) {
            lines.append(data.mid(start));
            break;
        }
        lines.append(data.mid(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}

QByteArray cleanValue(const QString& value)
{
    // A line break inside a value would split the line and corrupt the file.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v.toUtf8();
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

// A missing file counts as success with no lines, so readers fall back to their defaults and the
// first write creates the file. Only an existing file that cannot be opened fails.
bool IniFile::loadLines(QList<QByteArray>& lines, QByteArray& eol) const
{
    lines.clear();
    eol = "\n";
    QFile f(path_);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    lines = splitLines(data);
    const int nl = data.indexOf('\n');
    // The first line decides the line ending for added lines: with CRLF there, every inserted line
    // also ends in CRLF. nl > 0 keeps data[nl - 1] in range.
    if (nl > 0 && data[nl - 1] == '\r')
        eol = "\r\n";
    return true;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    // A value that failed to save wins over what the file holds.
    if (const auto kept = unsavedValue(path_, section, key))
        return *kept;
    QList<QByteArray> lines;
    QByteArray eol;
    if (!loadLines(lines, eol))
        return def;
    const Found f = find(lines, section, key);
    return f.value ? QString::fromUtf8(*f.value) : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    // A null default marks a missing key, so def is returned without going through the number
    // conversion.
    const QString text = readString(section, key, QString());
    if (text.isNull())
        return def;
    bool ok = false;
    // Base 10 and trimmed: " 12 " reads 12, while "12abc" and "0x10" both read as def.
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // "2" and "-1" read true, "0" reads false, and text that is not a number gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::sectionExists(const QString& section) const
{
    // A pending value in the section makes it exist even when the file has no such header.
    for (const Unsaved& u : unsavedOf(path_))
        if (u.section.compare(section.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    QList<QByteArray> lines;
    QByteArray eol;
    // The null key makes find() look for the section only.
    return loadLines(lines, eol) && find(lines, section, QString()).sectionLine >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    if (unsavedValue(path_, section, key))
        return true;
    QList<QByteArray> lines;
    QByteArray eol;
    return loadLines(lines, eol) && find(lines, section, key).value.has_value();
}

QStringList IniFile::readSection(const QString& section) const
{
    QStringList keys;
    QList<QByteArray> lines;
    QByteArray eol;
    if (!loadLines(lines, eol))
        return keys;
    bool inSection = false;
    for (const QByteArray& raw : lines) {
        const Line l = parse(raw);
        if (l.kind == Line::Section) {
            // Reading stops at the next header after the matching section, so only the first
            // section of that name is listed.
            if (inSection)
                break;
            inSection = sameName(l.name, section);
        } else if (inSection && l.kind == Line::Key) {
            const QString k = QString::fromUtf8(l.name);
            if (!keys.contains(k, Qt::CaseInsensitive))
                keys.append(k);
        }
    }
    // Pending keys that are not in the file are appended after the file's keys, skipping names the
    // file already has in any case.
    for (const Unsaved& u : unsavedOf(path_))
        if (u.section.compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
            !keys.contains(u.key, Qt::CaseInsensitive))
            keys.append(u.key);
    return keys;
}

bool IniFile::fail(const QString& why)
{
    lastError_ = why;
    // The flag is decided under the lock, but the prompt is shown after the lock is released. A
    // prompt that waits for the user therefore never blocks other threads that take the session
    // lock.
    bool first = false;
    {
        SessionState& st = session();
        std::lock_guard lock(st.lock);
        if (!st.reportedFailures.contains(path_)) {
            st.reportedFailures.insert(path_);
            first = true;
        }
    }
    if (first)
        prompts().ask({QStringLiteral("Cannot save the settings to \"%1\": %2\n"
                                      "What you choose now is used until the program ends, "
                                      "but it will not be kept for the next start.")
                           .arg(path_, why),
                       QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
    // Always false, so callers can write return fail(...).
    return false;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    return writeStrings(section, {{key, value}});
}

bool IniFile::writeStrings(const QString& section, const QList<std::pair<QString, QString>>& values)
{
    // Whatever happens to the file, the values hold for the rest of the run.
    const QList<Unsaved> earlier = unsavedOf(path_);
    QList<QByteArray> lines;
    QByteArray eol;
    // When the file cannot be read, nothing is written; the new values become pending and the
    // failure is reported.
    if (!loadLines(lines, eol)) {
        keepUnsaved(path_, section, values);
        return fail(QStringLiteral("the file cannot be read"));
    }

    // Earlier pending values are applied first and the new ones after, so a new value for the same
    // key overwrites the line the earlier one set.
    QList<Unsaved> all = earlier;
    for (const auto& [key, value] : values)
        all.append({section, key, value});
    for (const Unsaved& u : all) {
        const QString& key = u.key;
        const QString& value = u.value;
        // find() runs again for each entry, because earlier insertions shift line indexes and may
        // have created the section.
        const Found f = find(lines, u.section, key);
        if (f.keyLine >= 0) {
            const QByteArray old = lines[f.keyLine];
            const Line l = parse(old);
            // The key name is kept as written in the file, and so is the original line ending:
            // "Width = 5\r\n" becomes "Width=7\r\n".
            const QByteArray keep =
                old.endsWith('\n') ? old.mid(stripEol(old).size()) : QByteArray();
            lines[f.keyLine] = l.name + '=' + cleanValue(value) + keep;
            continue;
        }
        const QByteArray entry = cleanName(key).toUtf8() + '=' + cleanValue(value);
        // A last line without a newline gets one first, so the appended line does not join onto
        // it.
        if (!lines.isEmpty() && !lines.back().endsWith('\n'))
            lines.back().append(eol);
        if (f.sectionLine >= 0) {
            // The entry is inserted after the section's last non-blank line, ahead of any blank
            // lines that follow it.
            lines.insert(f.lastContentLine + 1, entry + eol);
        } else {
            // A missing section is appended at the end of the file together with its first key.
            lines.append('[' + cleanName(u.section).toUtf8() + ']' + eol);
            lines.append(entry + eol);
        }
    }

    // Every failure from here on leaves the old file in place and keeps the new values pending.
    // Earlier pending values are already in the table.
    const auto failed = [&](const QString& why) {
        keepUnsaved(path_, section, values);
        return fail(why);
    };
    QString why;
    // The folder may not exist yet on a first write; it is created readable only by the user.
    if (!makePrivateFolder(QFileInfo(path_).absolutePath(), &why))
        return failed(why);
    QSaveFile out(path_);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    for (const QByteArray& l : lines) {
        if (out.write(l) != l.size()) {
            // cancelWriting discards the temporary file, so the existing file stays untouched.
            out.cancelWriting();
            return failed(out.errorString());
        }
    }
    // commit() replaces the target file with the completed temporary file in one step.
    if (!out.commit())
        return failed(out.errorString());
    lastError_.clear();
    // Every pending value for this path was just written, so they are dropped and the next failure
    // will be reported again.
    SessionState& st = session();
    std::lock_guard lock(st.lock);
    st.reportedFailures.remove(path_);
    st.unsaved.remove(path_);
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    // Written as "1" or "0", which readBool maps back through readInteger.
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void resetIniWriteFailureNotices()
{
    SessionState& st = session();
    std::lock_guard lock(st.lock);
    // Clears both members, so pending values for every file are lost along with the notices.
    st.reportedFailures.clear();
    st.unsaved.clear();
}

} // namespace zelvo
