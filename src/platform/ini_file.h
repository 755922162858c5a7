#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

namespace zelvo {

// A classic INI file read and written with private-profile rules: section and key
// names compare without regard to case, the first of duplicate sections or keys wins,
// every reader passes its own default, and the file is opened for each single
// operation. Writes keep every other line byte for byte and replace the file
// atomically, so a failed write leaves the old file whole.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    QString readString(const QString& section, const QString& key, const QString& def) const;
    // The whole (trimmed) text must be a decimal integer; anything else reads as def.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Any non-zero integer is true.
    bool readBool(const QString& section, const QString& key, bool def) const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList readSection(const QString& section) const; // key names in file order

    // A failed write returns false, keeps the old file and reports through the prompt
    // service (once per file until a write to it succeeds again).
    bool writeString(const QString& section, const QString& key, const QString& value);
    // Several keys of one section in a single replacement of the file.
    bool writeStrings(const QString& section, const QList<std::pair<QString, QString>>& values);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);

    QString lastError() const { return lastError_; }

private:
    bool loadLines(QList<QByteArray>& lines, QByteArray& eol) const;
    bool fail(const QString& why);

    QString path_;
    QString lastError_;
};

// Resets the once-per-file write failure notice (tests).
void resetIniWriteFailureNotices();

} // namespace zelvo
