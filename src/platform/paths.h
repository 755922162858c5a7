#pragma once

#include <QString>
#include <QStringList>

namespace zelvo {

// File names of the settings and the profiles, shared by the window and the
// command-line converter.
inline constexpr const char* kSettingsFileName = "zelvozovavorvideoconverter.ini";
inline constexpr const char* kProfileFileName = "zelvozovavorformat.ini";

// Folder of the running executable, with a trailing "/".
QString programFolder();

// Folder of the shipped data (profile file, splash pictures), with a trailing "/": the
// program folder when the profile file is beside the executable (portable layout, the
// build tree); else <program folder>/../share/zelvo-video-converter/ (an installed tree,
// wherever its prefix was moved); else the data folder of the configured prefix; else
// the program folder.
QString dataFolder();

// Where outputs and snapshots go when no usable folder is set: $HOME/videoconverter.
QString defaultOutputFolder();

// Settings file: an explicit override wins; else a file of that name beside the
// executable (portable install); else $XDG_CONFIG_HOME/zelvo-video-converter/<name>.
QString settingsFilePath(const QString& fileName);

// Profile file: an explicit override wins; else the one in dataFolder().
QString profileFilePath(const QString& fileName);

// User cache folder for downloaded copies ($XDG_CACHE_HOME/zelvo-video-converter/).
QString cacheFolder();

// Creates the folder with every missing parent, each new one readable only by the
// user (0700); folders that exist keep their modes. False with the reason in error
// when it cannot be done (a parent that is a file, no permission, ...).
bool makePrivateFolder(const QString& folder, QString* error = nullptr);

// Overrides, from "--settings FILE" / "--profiles FILE" (or "=FILE") on the command
// line, or the environment variables ZELVO_SETTINGS / ZELVO_PROFILES. Returns the
// arguments that were not consumed.
QStringList applyPathOverrides(const QStringList& arguments);
void setSettingsFileOverride(const QString& path);
// An override (argument or environment) names the settings file.
bool settingsFileOverridden();
void setProfileFileOverride(const QString& path);

// Text shown as the caption of message boxes.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace zelvo
