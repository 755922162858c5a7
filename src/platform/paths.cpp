/*
 * Resolves where the settings, profile, cache and output files live, using command-line or
 * environment overrides, the executable's folder and the XDG base directories. Overrides are
 * file-scope strings set by applyPathOverrides() or the setters. They are read on each call, so
 * paths computed before an override is set do not change. makePrivateFolder() builds folders one
 * component at a time with POSIX mkdir and stat.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#ifndef ZELVO_DATA_DIR
// Left empty, the configured-prefix candidate is skipped in dataFolder().
#define ZELVO_DATA_DIR ""
#endif

namespace zelvo {
namespace {

QString settingsOverride;
QString profileOverride;
QString title = QStringLiteral("Zelvo Video Converter");

QString envOr(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

QString xdgFolder(const char* var, const char* homeRelative)
{
    QString base = qEnvironmentVariable(var);
    // A relative value is ignored and the folder falls back to one under the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelative);
    return base + QStringLiteral("/zelvo-video-converter/");
}

QString absolute(const QString& p)
{
    return QFileInfo(p).absoluteFilePath();
}

} // namespace

QString programFolder()
{
    // Before a QCoreApplication exists, the current directory stands in for the executable's
    // folder.
    QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString dataFolder()
{
    const QString profile = QString::fromLatin1(kProfileFileName);
    const QString program = programFolder();
    // cleanPath collapses the "..", so "/opt/z/bin/" gives "/opt/z/share/zelvo-video-converter/".
    const QString installed =
        QDir::cleanPath(program + QStringLiteral("../share/zelvo-video-converter")) +
        QLatin1Char('/');
    QStringList candidates{program, installed};
    if (!QStringLiteral(ZELVO_DATA_DIR).isEmpty())
        candidates << QStringLiteral(ZELVO_DATA_DIR "/");
    // The first candidate that holds the profile file wins.
    for (const QString& folder : candidates)
        if (QFileInfo::exists(folder + profile))
            return folder;
    return program;
}

QString defaultOutputFolder()
{
    return QDir::homePath() + QStringLiteral("/videoconverter");
}

QString settingsFilePath(const QString& fileName)
{
    // An override set in code or by argument beats the ZELVO_SETTINGS environment variable.
    const QString over =
        settingsOverride.isEmpty() ? envOr("ZELVO_SETTINGS", QString()) : settingsOverride;
    if (!over.isEmpty())
        return absolute(over);
    // An existing settings file beside the executable makes the install portable, and the XDG
    // folder is not used.
    const QString beside = programFolder() + fileName;
    if (QFileInfo::exists(beside))
        return beside;
    return xdgFolder("XDG_CONFIG_HOME", ".config") + fileName;
}

bool settingsFileOverridden()
{
    return !settingsOverride.isEmpty() || !envOr("ZELVO_SETTINGS", QString()).isEmpty();
}

QString profileFilePath(const QString& fileName)
{
    const QString over =
        profileOverride.isEmpty() ? envOr("ZELVO_PROFILES", QString()) : profileOverride;
    if (!over.isEmpty())
        return absolute(over);
    return dataFolder() + fileName;
}

QString cacheFolder()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

bool makePrivateFolder(const QString& folder, QString* error)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString built;
    // Walks down from the root: "/home/u/x" tries "/home", then "/home/u", then "/home/u/x".
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(built);
        // The mode 0700 applies only to folders created here. EEXIST is accepted and then checked
        // with stat, so a plain file in the way fails instead of passing.
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            if (error)
                *error = built + QStringLiteral(" is not a folder");
            return false;
        }
        if (error)
            *error = QStringLiteral("cannot create the folder %1: %2")
                         .arg(built, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QStringList applyPathOverrides(const QStringList& arguments)
{
    QStringList rest;
    // "--settings a.ini" consumes two arguments and "--settings=a.ini" one. A bare "--settings" as
    // the last argument is not consumed and passes through in the result.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        bool matched = false;
        for (const auto& [flag, setter] :
             {std::pair{QStringLiteral("--settings"), &setSettingsFileOverride},
              std::pair{QStringLiteral("--profiles"), &setProfileFileOverride}}) {
            if (a == flag && i + 1 < arguments.size()) {
                // ++i skips the consumed value so it is not seen again as an argument.
                setter(arguments[++i]);
                matched = true;
            } else if (a.startsWith(flag + QLatin1Char('='))) {
                setter(a.mid(flag.size() + 1));
                matched = true;
            }
            if (matched)
                break;
        }
        if (!matched)
            rest.append(a);
    }
    return rest;
}

void setSettingsFileOverride(const QString& path)
{
    settingsOverride = path;
}
void setProfileFileOverride(const QString& path)
{
    profileOverride = path;
}

QString applicationTitle()
{
    return title;
}
void setApplicationTitle(const QString& t)
{
    title = t;
}

} // namespace zelvo
