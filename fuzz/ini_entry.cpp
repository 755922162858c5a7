/*
 * Fuzzes one INI write on top of an arbitrary file. The first three NUL-ended fields of the input
 * give the section, key and value, and the rest becomes the file. Every value readable before and
 * after the write is collected. The write must succeed, a plain section and key must read back,
 * and no other value may change. Repeating a plain write must leave the file bytes identical.
 */
#include "fuzz_entries.h"
#include "fuzz_support.h"

#include "platform/ini_file.h"

#include <QFile>
#include <QMap>

namespace zelvo::fuzz {
namespace {

// Default handed to readString; getting it back means the read found no value.
const QString kMissing = QStringLiteral("\x01missing");

// Every value the readers find, by lower-cased section and key.
QMap<QPair<QString, QString>, QString> readAll(const IniFile& ini, const QList<QByteArray>& sections)
{
    QMap<QPair<QString, QString>, QString> values;
    for (const QByteArray& rawSection : sections) {
        const QString section = QString::fromUtf8(rawSection);
        // Names come from the raw text, so a name the layer cannot store unchanged may not be
        // found; only a plain name must exist.
        FUZZ_CHECK(ini.sectionExists(section) || !PlainName(section));
        for (const QString& key : ini.readSection(section)) {
            const QString value = ini.readString(section, key, kMissing);
            // A key the section lists can be read.
            if (PlainName(section) && PlainName(key)) {
                FUZZ_CHECK(value != kMissing);
                FUZZ_CHECK(ini.valueExists(section, key));
            }
            // Results are ignored; these readers only run over every stored value.
            ini.readInteger(section, key, -7);
            ini.readBool(section, key, true);
            // Keyed lower-cased so before and after maps agree on keys that differ only in case,
            // as the case-insensitive key lookup after the write treats them.
            values.insert({section.toLower(), key.toLower()}, value);
        }
    }
    return values;
}

} // namespace

int IniFileEntry(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> head;
    qsizetype pos = 0;
    // For "S\0K\0V\0[S]\nk=v" the fields are S, K and V and the file text is "[S]\nk=v". With
    // fewer NULs the missing fields and the text are empty, because pos moves to the end.
    for (int i = 0; i < 3; ++i) {
        // NUL ends a field, so names and values may hold line breaks.
        const qsizetype nl = bytes.indexOf('\0', pos);
        const qsizetype end = nl < 0 ? bytes.size() : nl;
        head.append(bytes.mid(pos, end - pos));
        pos = nl < 0 ? bytes.size() : nl + 1;
    }
    const QByteArray text = bytes.mid(pos);
    const QString section = QString::fromUtf8(head[0]);
    const QString key = QString::fromUtf8(head[1]);
    const QString value = QString::fromUtf8(head[2]);

    // Cleared per input, so state from an earlier input's writes does not carry into this one.
    resetIniWriteFailureNotices();
    IniFile ini(WriteScratch(QStringLiteral("fuzz.ini"), text));
    QList<QByteArray> sections = IniSectionNames(text);
    const auto before = readAll(ini, sections);

    // Writing into a scratch folder cannot fail.
    FUZZ_CHECK(ini.writeString(section, key, value));
    const bool plain = PlainName(section) && PlainName(key);
    if (plain) {
        const QString back = ini.readString(section, key, kMissing);
        // A non-plain value may be stored altered, so only its presence is required.
        FUZZ_CHECK(PlainValue(value) ? back == value : back != kMissing);
        FUZZ_CHECK(ini.sectionExists(section));
        FUZZ_CHECK(ini.readSection(section).contains(key, Qt::CaseInsensitive));
    }

    // Every other value stays as it was.
    sections.append(section.toUtf8());
    // The written section is in sections now, so the after-read also covers a section the original
    // text lacked.
    const auto after = readAll(ini, sections);
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        // The written entry is matched by trimmed, lower-cased names, as it is the one value
        // allowed to change.
        if (it.key() == qMakePair(section.trimmed().toLower(), key.trimmed().toLower()))
            continue;
        FUZZ_CHECK(after.value(it.key(), kMissing) == it.value());
    }

    // A second write of the same value changes nothing.
    if (plain && PlainValue(value)) {
        // The file bytes are captured before the repeated write so the two can be compared
        // exactly.
        QFile f(ini.path());
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        const QByteArray once = f.readAll();
        f.close();
        FUZZ_CHECK(ini.writeString(section, key, value));
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        FUZZ_CHECK(f.readAll() == once);
    }
    return 0;
}

} // namespace zelvo::fuzz
