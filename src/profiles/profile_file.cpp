/*
 * Reads output profiles from an INI file whose sections are named "formatInfo" plus the profile
 * code, so formatSectionName(7) gives "formatInfo7". Each accessor has its own fallback for a
 * missing key, and list values are split on bare commas.
 */
#include "profile_file.h"

namespace zelvo {

namespace {
const QString kNull = QStringLiteral("null");
}

QString formatSectionName(const QString& code)
{
    return QStringLiteral("formatInfo") + code;
}

QString formatSectionName(int code)
{
    return formatSectionName(QString::number(code));
}

QStringList splitProfileList(const QString& value)
{
    QStringList items;
    if (value.isEmpty())
        return items;
    QString item;
    for (const QChar c : value) {
        if (c == QLatin1Char(',')) {
            items.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    // A value ending in "," still closes an (empty) last item.
    items.append(item);
    return items;
}

TProfileFile::TProfileFile(QString path) : ini_(std::move(path)) {}

bool TProfileFile::hasProfile(const QString& code) const
{
    return ini_.sectionExists(formatSectionName(code));
}

QString TProfileFile::Format(const QString& code) const
{
    return ini_.readString(formatSectionName(code), QStringLiteral("Format"), kNull);
}

QString TProfileFile::FileExt(const QString& code) const
{
    return ini_.readString(formatSectionName(code), QStringLiteral("FileExt"),
                           QStringLiteral("mp4"));
}

QString TProfileFile::listValue(const QString& code, const QString& key) const
{
    // A missing key and a key written as "null" both return "null", so list() cannot tell them
    // apart.
    return ini_.readString(formatSectionName(code), key, kNull);
}

TProfileList TProfileFile::list(const QString& code, const QString& key) const
{
    const QString v = listValue(code, key);
    // Only the exact lower-case "null" means not offered; an empty value is offered with no items.
    if (v == kNull)
        return {};
    return {true, splitProfileList(v)};
}

int TProfileFile::defaultIndex(const QString& code, const QString& key) const
{
    // The fallback of 0 for a missing key selects the list's first item in the seed code.
    return ini_.readInteger(formatSectionName(code), key, 0);
}

QString TProfileFile::value(const QString& code, const QString& key) const
{
    return ini_.readString(formatSectionName(code), key, QString());
}

} // namespace zelvo
