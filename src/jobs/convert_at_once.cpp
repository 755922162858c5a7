/*
 * Reads the "ConvertAtOnce" setting and clamps it to a whole count between 1 and the machine's
 * thread count, so the number of files converted at once is always usable.
 */
#include "convert_at_once.h"

#include "platform/ini_file.h"

#include <QThread>

#include <algorithm>

namespace zelvo {

QString convertAtOnceKey()
{
    return QStringLiteral("ConvertAtOnce");
}

int maxConvertAtOnce()
{
    return std::max(1, QThread::idealThreadCount());
}

int clampConvertAtOnce(int count)
{
    return std::clamp(count, 1, maxConvertAtOnce());
}

int readConvertAtOnce(const IniFile& settings)
{
    return clampConvertAtOnce(
        settings.readInteger(QStringLiteral("settings"), convertAtOnceKey(), 1));
}

} // namespace zelvo
