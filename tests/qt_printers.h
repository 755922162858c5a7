/*
 * Lets GoogleTest print Qt strings, byte arrays and string lists readably; the overloads sit in
 * Qt's namespace so argument-dependent lookup finds them.
 */
#pragma once

// Readable GoogleTest failure output for Qt types.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os)
{
    *os << '"' << s.left(200).toStdString() << (s.size() > 200 ? "...\"" : "\"");
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(", ").toStdString() << ']';
}
QT_END_NAMESPACE
