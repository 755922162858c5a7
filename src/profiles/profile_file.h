#pragma once

#include "platform/ini_file.h"

#include <QString>
#include <QStringList>

namespace zelvo {

// "formatInfo" + code: the section of one output profile, in the profile file and in
// the settings file alike.
QString formatSectionName(const QString& code);
QString formatSectionName(int code);

// Splits a profile list value: every "," ends an item and nothing is trimmed, so two
// commas in a row give an empty item and a trailing "," gives an empty last item.
// An empty value gives no items.
QStringList splitProfileList(const QString& value);

// One list of a profile: "null" (or a missing key) means no list is offered.
struct TProfileList {
    bool offered = false;
    QStringList items;
};

// Read-only view of the profile file; every read opens the file anew, so it always
// sees what is on disk.
class TProfileFile {
public:
    explicit TProfileFile(QString path);

    const QString& path() const { return ini_.path(); }
    bool hasProfile(const QString& code) const;

    QString Format(const QString& code) const;  // "null" when missing
    QString FileExt(const QString& code) const; // "mp4" when missing
    // A list key ("VideoSize", "AudioEncoder", ...) as written, "null" when missing.
    QString listValue(const QString& code, const QString& key) const;
    TProfileList list(const QString& code, const QString& key) const;
    // A default index key ("iVideoSize", ...), 0 when missing or not a number.
    int defaultIndex(const QString& code, const QString& key) const;
    // Any other key, empty when missing (the extra encoder keys).
    QString value(const QString& code, const QString& key) const;

private:
    IniFile ini_;
};

} // namespace zelvo
