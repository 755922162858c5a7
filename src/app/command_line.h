#pragma once

#include <QString>
#include <QStringList>

namespace zelvo {

// The files given on the window's command line (a desktop's "Open with" passes them):
// every argument that is not an option, made absolute, in order; "file:" addresses
// become their local paths. Everything after "--" is a file. The value of --preview is
// not among them. arguments are without the program name.
QStringList commandLineFiles(const QStringList& arguments);

} // namespace zelvo
