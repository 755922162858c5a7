/*
 * Checks how the program picks its file locations. Path options on the command line become
 * overrides and are removed from the argument list. Otherwise the settings path comes from
 * ZELVO_SETTINGS or the XDG config folder. Overrides are process-wide, so the first test clears
 * the ones it set.
 */
#include "platform/paths.h"

#include <QDir>

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvo;

namespace {

TEST(Paths, OverridesComeFromTheCommandLineAndLeaveOtherArguments)
{
    const QStringList rest = applyPathOverrides(
        {"prog", "--settings", "/tmp/a.ini", "movie.mp4", "--profiles=/tmp/p.ini", "--settings"});
    // A trailing --settings with no value after it is left in the returned arguments instead of
    // being consumed.
    EXPECT_EQ(rest, QStringList({"prog", "movie.mp4", "--settings"}));
    EXPECT_EQ(settingsFilePath("zelvozovavorvideoconverter.ini"), "/tmp/a.ini");
    EXPECT_EQ(profileFilePath("zelvozovavorformat.ini"), "/tmp/p.ini");
    setSettingsFileOverride(QString());
    setProfileFileOverride(QString());
}

TEST(Paths, SettingsFallBackToTheUsersConfigFolder)
{
    ::setenv("XDG_CONFIG_HOME", "/tmp/zelvo-xdg", 1);
    ::unsetenv("ZELVO_SETTINGS");
    // With no settings variable, the name is placed in a program folder under XDG_CONFIG_HOME;
    // once ZELVO_SETTINGS is set, its value is used as the whole path.
    EXPECT_EQ(settingsFilePath("s.ini"), "/tmp/zelvo-xdg/zelvo-video-converter/s.ini");
    ::setenv("ZELVO_SETTINGS", "/tmp/env.ini", 1);
    EXPECT_EQ(settingsFilePath("s.ini"), "/tmp/env.ini");
    ::unsetenv("ZELVO_SETTINGS");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Paths, DefaultOutputFolderIsInHome)
{
    EXPECT_EQ(defaultOutputFolder(), QDir::homePath() + "/videoconverter");
}

} // namespace
