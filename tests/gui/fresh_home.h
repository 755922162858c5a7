#pragma once

#include "platform/paths.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

// A start as a new user meets it: HOME is the given (empty) folder, nothing points the
// program elsewhere, and the profile file is the shipped one. The test's target defines
// ZELVO_SHIPPED_PROFILE_FILE.
inline void enterFreshHome(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("ZELVO_SETTINGS");
    zelvo::setSettingsFileOverride(QString());
    zelvo::setProfileFileOverride(QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE));
}
