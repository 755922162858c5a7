/*
 * Holds the program's help, update and web-site addresses, its name, its version text and the
 * paths of its settings and profile files, each with a built-in default set at construction. A
 * setter replaces its value only when the new one passes that setter's guard, so a caller can pass
 * whatever it read without losing a good default. The free functions build the padded version text
 * from four numbers.
 */
#include "global_object.h"

#include "platform/paths.h"

namespace zelvo {

TGlobalObject::TGlobalObject()
    : helpUrl_(QStringLiteral("https://zelvo.app/help/zovavor-video-converter-help.htm")),
      settingsFile_(settingsFilePath(QString::fromLatin1(kSettingsFileName))),
      profileFile_(profileFilePath(QString::fromLatin1(kProfileFileName))),
      programName_(QStringLiteral("Zelvo Apple TV Video Converter")),
      versionText_(QStringLiteral(" ver 1.50 ")),
      // The upgrade leads to the web site's download page: there is no installer
      // program to run on this platform.
      updateUrl_(QStringLiteral("https://zelvo.app/download/")),
      webSiteUrl_(QStringLiteral("https://zelvo.app/zovavor-video-converter.htm"))
{
}

void TGlobalObject::SetHelpURL(const QString& v)
{
    if (!v.isEmpty())
        helpUrl_ = v;
}

void TGlobalObject::SetSettingsFile(const QString& v)
{
    // Three characters or fewer, the empty string included, keep the current path; SetProfileFile
    // uses the same rule.
    if (v.size() > 3)
        settingsFile_ = v;
}

void TGlobalObject::SetProfileFile(const QString& v)
{
    if (v.size() > 3)
        profileFile_ = v;
}

void TGlobalObject::SetProgramName(const QString& v)
{
    if (!v.isEmpty())
        programName_ = v;
}

void TGlobalObject::SetVersionText(const QString& v)
{
    if (!v.isEmpty())
        versionText_ = v;
}

void TGlobalObject::SetUpdateURL(const QString& v)
{
    if (!v.isEmpty())
        updateUrl_ = v;
}

void TGlobalObject::SetWebSiteURL(const QString& v)
{
    if (!v.isEmpty())
        webSiteUrl_ = v;
}

QString versionText(int major, int minor, int third, int fourth)
{
    // Nothing separates the last three numbers, so 1, 12, 3, 4 gives " 1.1234 ".
    return QStringLiteral(" %1.%2%3%4 ").arg(major).arg(minor).arg(third).arg(fourth);
}

QString programVersionText()
{
    return versionText(ZELVO_VERSION_MAJOR, ZELVO_VERSION_MINOR, ZELVO_VERSION_PATCH,
                       ZELVO_VERSION_TWEAK);
}

} // namespace zelvo
