#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// Ends the process when the program breaks one of its promises on this input.
#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace zelvo::fuzz {

// A path in this process's scratch folder (removed at exit).
QString ScratchPath(const QString& name);
// Writes bytes to a scratch file, replacing it; its path.
QString WriteScratch(const QString& name, const QByteArray& bytes);

// The section names of an INI text, read as the INI layer reads a header line.
QList<QByteArray> IniSectionNames(const QByteArray& text);

// A section or key name that the INI layer stores and finds back unchanged: no line
// breaks, brackets, '=', comment marks or control characters, no blanks at either end.
bool PlainName(const QString& name);
// A value read back exactly as written: no line breaks, no blanks at either end, not
// wrapped in quotes.
bool PlainValue(const QString& value);

} // namespace zelvo::fuzz
