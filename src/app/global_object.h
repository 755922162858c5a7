#pragma once

#include "platform/paths.h"

#include <QString>

namespace zelvo {

// The application-wide configuration: one instance for the run, owned by the main
// window. Each setter keeps the old value when the new one fails its guard.
class TGlobalObject {
public:
    TGlobalObject();

    const QString& HelpURL() const { return helpUrl_; }
    const QString& SettingsFile() const { return settingsFile_; }
    const QString& ProfileFile() const { return profileFile_; }
    const QString& ProgramName() const { return programName_; }
    const QString& VersionText() const { return versionText_; }
    const QString& UpdateURL() const { return updateUrl_; }
    const QString& WebSiteURL() const { return webSiteUrl_; }

    void SetHelpURL(const QString& v);
    void SetSettingsFile(const QString& v);
    void SetProfileFile(const QString& v);
    void SetProgramName(const QString& v);
    void SetVersionText(const QString& v);
    void SetUpdateURL(const QString& v);
    void SetWebSiteURL(const QString& v);

private:
    QString helpUrl_;
    QString settingsFile_;
    QString profileFile_;
    QString programName_;
    QString versionText_;
    QString updateUrl_;
    QString webSiteUrl_;
};

// " 3.300 " for 3.3.0.0: major, ".", then the other three numbers run together.
QString versionText(int major, int minor, int third, int fourth);
// The text for the version this program was built as.
QString programVersionText();

} // namespace zelvo
