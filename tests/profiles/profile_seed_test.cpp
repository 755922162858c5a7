/*
 * Tests seedProfileSettings, which copies a profile's default choices into the user's settings
 * under the same section name. Each list's default index picks an item, which goes through the
 * parameter tables before it is stored. Values the user already set are kept, and an unwritable
 * settings file fails with a single prompt. The fixture writes one shared profile file and reads
 * settings back with a marker for absent keys.
 */
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include "qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// Section 1 is a full video profile; sections 2 and 3 hold the odd cases described inline.
const QByteArray kProfiles =
    "[formatInfo1]\n"
    "VideoSize=320x240,640x480\niVideoSize=1\n"
    "VideoBitRate=512,768\niVideoBitRate=0\n"
    "FrameRate=29.97,25\niFrameRate=1\n"
    "VideoEncoder=MPEG-4,H264\niVideoEncoder=1\n"
    "SampleRate=44100\n"
    "AudioBitRate=96,128\niAudioBitRate=1\n"
    "AudioEncoder=AAC\n"
    "Channel=mono 1 channel,stereo 2 channels\niChannel=1\n"
    "Volume=50%,100%\niVolume=1\n"
    "paraLevel=30\nparaCoder=0\nparaGop=x\n"
    // audio only, a default index past its list, an unknown encoder, no volume list
    "[formatInfo2]\nVideoSize=null\nVideoEncoder=null\nSampleRate=22050\niSampleRate=4\n"
    "AudioEncoder=Vorbis?,MP3\niAudioEncoder=0\nAudioBitRate=64,\niAudioBitRate=1\n"
    // a list of only an empty item
    "[formatInfo3]\nVideoEncoder=\nFormat=avi\n";

class ProfileSeedTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString settingsPath = dir.filePath("settings.ini");
    QString profilePath = dir.filePath("profiles.ini");
    // Prompts are recorded instead of shown, so tests can count them.
    ScopedRecordingPrompts prompts;

    void SetUp() override
    {
        QFile f(profilePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kProfiles);
    }

    QString stored(const QString& code, const QString& key)
    {
        // "<missing>" as the default tells an absent key apart from one stored empty.
        return IniFile(settingsPath).readString("formatInfo" + code, key, "<missing>");
    }
};

} // namespace

TEST_F(ProfileSeedTest, NeverEditedVideoProfileGetsItsDefaultsThroughThePanelTables)
{
    IniFile settings(settingsPath);
    ASSERT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "1"));
    const struct {
        const char* key;
        const char* value;
    } rows[] = {
        {"paraVideoSize", "640x480"},
        {"iVideoSize", "1"},
        {"paraVideoBitRate", "512"},
        {"paraFrameRate", "25"},
        {"paraVideoEncoder", "libx264"},
        {"iVideoEncoder", "1"},
        {"paraSampleRate", "44100"},
        {"paraAudioBitRate", "128"},
        {"paraAudioEncoder", "libfaac"},
        {"paraChannel", "2"},
        {"paraVolume", "256"},
        {"iVolume", "1"},
        {"paraZoom", "lbox"},
        {"paraLevel", "30"},
        // "paraGop" is not a number: the copy stops there, so "paraCoder" stays out too.
        {"paraGop", "<missing>"},
        {"paraCoder", "<missing>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(stored("1", r.key), QString::fromLatin1(r.value)) << r.key;
    // A successful seed raises no prompt.
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

TEST_F(ProfileSeedTest, KeepsTheUsersChoicesAndFillsOnlyWhatIsMissingOrEmpty)
{
    {
        QFile f(settingsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Existing values, including an empty paraVolume and an index of -1, show which keys count
        // as already set.
        f.write("[formatInfo1]\nparaVideoSize=176x144\niVideoSize=-1\nparaVolume=\n"
                "paraZoom=center\nparaVideoEncoder=mpeg4\n");
    }
    IniFile settings(settingsPath);
    ASSERT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "1"));
    // Non-empty values stay even when they appear in none of the profile's lists.
    EXPECT_EQ(stored("1", "paraVideoSize"), "176x144");
    EXPECT_EQ(stored("1", "iVideoSize"), "-1");
    EXPECT_EQ(stored("1", "paraZoom"), "center");
    // The empty paraVolume counts as missing and gets the default 256.
    EXPECT_EQ(stored("1", "paraVolume"), "256");
    EXPECT_EQ(stored("1", "paraVideoEncoder"), "mpeg4");
    // The extra encoder keys belong to the encoder choice, which the user made.
    EXPECT_EQ(stored("1", "paraLevel"), "<missing>");

    // A second use writes nothing more.
    const QByteArray before = [&] {
        QFile f(settingsPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Seeding again finds nothing missing, so the file's bytes stay the same.
    ASSERT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "1"));
    QFile f(settingsPath);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ProfileSeedTest, AudioOnlyAndOddListsSeedOnlyRealValues)
{
    IniFile settings(settingsPath);
    ASSERT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "2"));
    // With VideoSize and VideoEncoder set to null, section 2 gets no video keys.
    EXPECT_EQ(stored("2", "paraVideoEncoder"), "<missing>"); // stays audio-only
    EXPECT_EQ(stored("2", "paraVideoSize"), "<missing>");
    // iSampleRate=4 points past the one-item list, so nothing is stored for it.
    EXPECT_EQ(stored("2", "paraSampleRate"), "<missing>");   // index past the list
    // The default item "Vorbis?" has no table entry, so neither the value nor its index is
    // written.
    EXPECT_EQ(stored("2", "paraAudioEncoder"), "<missing>"); // not in the table
    EXPECT_EQ(stored("2", "iAudioEncoder"), "<missing>");
    EXPECT_EQ(stored("2", "paraAudioBitRate"), "<missing>"); // the empty item
    EXPECT_EQ(stored("2", "paraVolume"), "256");
    EXPECT_EQ(stored("2", "paraZoom"), "lbox");

    // Section 3's VideoEncoder is offered but empty, leaving no item to pick.
    ASSERT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "3"));
    EXPECT_EQ(stored("3", "paraVideoEncoder"), "<missing>");
}

TEST_F(ProfileSeedTest, CodeWithoutProfileWritesNothing)
{
    IniFile settings(settingsPath);
    // An unknown code and a missing profile file both count as success, and neither creates the
    // settings file.
    EXPECT_TRUE(seedProfileSettings(settings, TProfileFile(profilePath), "77"));
    EXPECT_TRUE(seedProfileSettings(settings, TProfileFile(dir.filePath("none.ini")), "1"));
    EXPECT_FALSE(QFile::exists(settingsPath));
}

TEST_F(ProfileSeedTest, UnwritableSettingsFailOnceAndSayItOnce)
{
    // The notice is reset so that failures earlier in this process don't suppress the one prompt
    // expected here.
    resetIniWriteFailureNotices();
    IniFile settings("/proc/version");
    EXPECT_FALSE(seedProfileSettings(settings, TProfileFile(profilePath), "1"));
    EXPECT_EQ(prompts.service.requests.size(), 1);
}
