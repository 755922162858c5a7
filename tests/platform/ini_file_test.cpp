/*
 * Checks that IniFile reads and writes INI files with names that ignore case and that it leaves
 * the rest of the file alone. Each test gets a fresh temporary folder from the fixture, writes raw
 * bytes with put, and reads raw bytes back with get, so results are compared byte for byte. Failed
 * writes are expected to raise Warning prompts, which ScopedRecordingPrompts collects in
 * prompts.service.requests so tests can count them. Notices are sent once per file across the
 * whole run, which is why SetUp clears that record first.
 */
#include "platform/ini_file.h"
#include "platform/prompt_service.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Without this reset, a file that already got a notice in an earlier test would stay
        // silent, and the prompt counts below would depend on test order.
        resetIniWriteFailureNotices();
    }
    // Only joins the name onto the temporary folder; the file does not have to exist.
    QString path(const char* name = "settings.ini") const { return dir.filePath(name); }
    // Replaces the whole file with the given bytes. An ASSERT inside a void helper leaves only the
    // helper, not the test.
    void put(const QByteArray& bytes, const char* name = "settings.ini") const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty file both come back as an empty array.
    QByteArray get(const char* name = "settings.ini") const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // QTemporaryDir deletes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    ScopedRecordingPrompts prompts;
};

// Each case starts from a deleted file, so the single '=' counted at the end can only come from
// this case's two writes.
TEST_F(IniFileTest, NamesCompareWithoutCaseBothWays)
{
    struct Case {
        const char* section;
        const char* written;
        const char* read;
    };
    const Case cases[] = {
        {"settings", "Priority", "priority"},
        {"settings", "priority", "Priority"},
        {"settings", "snapOutPutDir", "SnapOutPutDir"},
        {"settings", "SnapOutPutDir", "snapOutPutDir"},
        {"formatInfo402", "paraZoom", "parazoom"},
    };
    for (const Case& c : cases) {
        QFile::remove(path());
        IniFile ini(path());
        ASSERT_TRUE(ini.writeString(c.section, c.written, "v1"));
        // The section is read upper-cased, so "settings" written is found as "SETTINGS".
        EXPECT_EQ(ini.readString(QString(c.section).toUpper(), c.read, "def"), "v1") << c.written;
        // Writing under the other spelling replaces the value, it does not add a line.
        ASSERT_TRUE(ini.writeString(c.section, c.read, "v2"));
        EXPECT_EQ(ini.readString(c.section, c.written, "def"), "v2");
        // Exactly one '=' shows that the second spelling overwrote the first line instead of
        // adding a new one.
        EXPECT_EQ(get().count('='), 1) << get().constData();
    }
}

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsTheCallersDefault)
{
    IniFile missing(path("absent.ini"));
    EXPECT_EQ(missing.readString("settings", "OutPutDir", "dflt"), "dflt");
    EXPECT_EQ(missing.readInteger("settings", "volume", 17), 17);
    EXPECT_TRUE(missing.readBool("lstformat", "3", true));
    EXPECT_FALSE(QFile::exists(path("absent.ini"))) << "reading must not create the file";

    put("[settings]\nvolume=5\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("other", "volume", -2), -2);
    EXPECT_EQ(ini.readInteger("settings", "mute", -3), -3);
    EXPECT_EQ(ini.readString("settings", "nothing", QString()), QString());
}

// Surrounding spaces and double quotes are stripped, and the rest must be a whole decimal number
// that fits an int. So "12abc", "0x10", "1.5" and "99999999999" (above 2147483647) all give the
// default 99, while "\"64\"" gives 64.
TEST_F(IniFileTest, IntegerTakesTheWholeTextOrTheDefault)
{
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"42", 42},   {"  7  ", 7}, {"-3", -3},        {"+8", 8},
                          {"12abc", 99}, {"abc", 99}, {"", 99},          {"0x10", 99},
                          {"1.5", 99},   {"99999999999", 99}, {"\"64\"", 64}};
    for (const Case& c : cases) {
        put(QByteArray("[s]\nk=") + c.stored + "\n");
        EXPECT_EQ(IniFile(path()).readInteger("s", "k", 99), c.expected) << c.stored;
    }
}

// The value is parsed as an integer first and is true if it is not zero. Text that is not an
// integer, such as "yes", gives back the caller's default, whichever it is.
TEST_F(IniFileTest, BooleanIsAnyNonZeroInteger)
{
    struct Case {
        const char* stored;
        bool def;
        bool expected;
    };
    const Case cases[] = {{"0", true, false}, {"1", false, true},  {"5", false, true},
                          {"-1", false, true}, {"yes", true, true}, {"yes", false, false}};
    for (const Case& c : cases) {
        put(QByteArray("[lstformat]\n3=") + c.stored + "\n");
        EXPECT_EQ(IniFile(path()).readBool("lstformat", "3", c.def), c.expected) << c.stored;
    }
}

TEST_F(IniFileTest, FirstWriteCreatesTheFile)
{
    IniFile ini(path("new.ini"));
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 40));
    ASSERT_TRUE(ini.writeBool("settings", "mute", true));
    ASSERT_TRUE(ini.writeString("formatInfo402", "paraZoom", "lbox"));
    // Sections appear in the order they were first written, with LF line ends, and creating a new
    // file raises no prompt.
    EXPECT_EQ(get("new.ini"), QByteArray("[settings]\nvolume=40\nmute=1\n[formatInfo402]\nparaZoom=lbox\n"));
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

// With an existing CRLF file, a rewritten key keeps the spelling it has in the file (OutPutDir)
// but loses its spaces. A new key goes after the section's last key and before the blank line. A
// new section is added at the end, and CRLF is used for every new line.
TEST_F(IniFileTest, WriteKeepsCommentsBlankLinesUnknownKeysAndLineEnds)
{
    const QByteArray before = "; user notes\r\n"
                              "[settings]\r\n"
                              "  OutPutDir = /media/out  \r\n"
                              "custom=keep me\r\n"
                              "\r\n"
                              "[lstformat]\r\n"
                              "0=1\r\n";
    put(before);
    IniFile ini(path());
    EXPECT_EQ(ini.readString("settings", "outputdir", ""), "/media/out");
    ASSERT_TRUE(ini.writeString("Settings", "outputdir", "/srv/videos"));
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 12));
    ASSERT_TRUE(ini.writeString("formatInfo1", "paraZoom", "full"));
    EXPECT_EQ(get(), QByteArray("; user notes\r\n"
                                "[settings]\r\n"
                                "OutPutDir=/srv/videos\r\n"
                                "custom=keep me\r\n"
                                "volume=12\r\n"
                                "\r\n"
                                "[lstformat]\r\n"
                                "0=1\r\n"
                                "[formatInfo1]\r\n"
                                "paraZoom=full\r\n"));
}

TEST_F(IniFileTest, SeveralKeysInOneWrite)
{
    put("[formatInfo1]\nparaZoom=full\n[other]\nx=1\n");
    IniFile ini(path());
    // When one call names the same key twice, the later value wins: 320x240 is replaced by
    // 640x480, and only one paraVideoSize line is written.
    ASSERT_TRUE(ini.writeStrings("formatinfo1", {{"PARAZOOM", "lbox"}, {"paraVideoSize", "320x240"},
                                                 {"paraVideoSize", "640x480"}}));
    ASSERT_TRUE(ini.writeStrings("formatInfo2", {{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(get(), QByteArray("[formatInfo1]\nparaZoom=lbox\nparaVideoSize=640x480\n[other]\nx=1\n"
                                "[formatInfo2]\na=1\nb=2\n"));
}

// Only the first matching section and the first matching key line in it count, for reads and for
// writes. The later [SETTINGS] and its mute=1 are never seen.
TEST_F(IniFileTest, FirstOfDuplicateSectionsAndKeysWins)
{
    put("[settings]\nvolume=10\nvolume=11\n[other]\nx=1\n[SETTINGS]\nvolume=20\nmute=1\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("settings", "volume", 0), 10);
    EXPECT_EQ(ini.readInteger("settings", "mute", 0), 0) << "keys of a later duplicate section";
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 30));
    EXPECT_EQ(get(), QByteArray("[settings]\nvolume=30\nvolume=11\n[other]\nx=1\n[SETTINGS]\nvolume=20\nmute=1\n"));
}

TEST_F(IniFileTest, BinaryGarbageReadsDefaultsAndSurvivesAWrite)
{
    QByteArray garbage;
    // A fixed byte pattern that covers every byte value, 4096 bytes long.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 131 + 7) % 256));
    garbage.replace('[', 'x'); // no accidental section headers
    put(garbage);
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger("settings", "volume", 3), 3);
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 9));
    const QByteArray after = get();
    // The new section is added after the unreadable bytes, which stay in the file as they were.
    EXPECT_TRUE(after.startsWith(garbage)) << "the unknown bytes must stay as they were";
    EXPECT_EQ(ini.readInteger("settings", "volume", 3), 9);
}

// A 1 MiB value is read back at full length, and the key after it is still found before and after
// a rewrite.
TEST_F(IniFileTest, MegabyteLineDoesNotHideTheKeysAroundIt)
{
    const QByteArray big(1 << 20, 'z');
    put("[settings]\nbig=" + big + "\nvolume=77\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readString("settings", "big", "").size(), big.size());
    EXPECT_EQ(ini.readInteger("settings", "volume", 0), 77);
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 78));
    EXPECT_EQ(ini.readString("settings", "big", "").size(), big.size());
}

TEST_F(IniFileTest, ValuesWithLineBreaksCannotSplitTheFile)
{
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString("settings", "OutPutDir", "/tmp/a\n[evil]\r\nx=1"));
    EXPECT_FALSE(ini.sectionExists("evil"));
    // Line breaks in a value become spaces: "\n" gives one space and "\r\n" gives two, so no
    // [evil] header line can appear.
    EXPECT_EQ(ini.readString("settings", "OutPutDir", ""), "/tmp/a [evil]  x=1");
}

TEST_F(IniFileTest, NamesWithLineBreaksCannotSplitTheFile)
{
    put("[settings]\nk=1\n[other]\nx=2\n");
    IniFile ini(path());
    // A key that would start "[other]" early and hide its x=2.
    ASSERT_TRUE(ini.writeString("settings", "k\n[other]\nx", "v"));
    EXPECT_EQ(ini.readString("other", "x", ""), "2");
    EXPECT_EQ(ini.readString("settings", "k\n[other]\nx", ""), "v");
    // A section that would add a section "evil".
    ASSERT_TRUE(ini.writeString("new\r\n[evil", "y", "w"));
    EXPECT_FALSE(ini.sectionExists("evil"));
    EXPECT_EQ(ini.readString("new\r\n[evil", "y", ""), "w");
    // Key names are cleaned the same way, so the key is listed as "k [other] x" while reads with
    // the raw name still find it.
    EXPECT_EQ(ini.readSection("settings"), (QStringList{"k", "k [other] x"}));
}

TEST_F(IniFileTest, FailedWriteKeepsTheOldFileAndSaysSoOnce)
{
    // A file inside a folder that cannot exist: its parent is a regular file.
    put("not a folder", "plain");
    // The folder cannot be created because its parent path is a regular file.
    IniFile impossible(path("plain") + "/settings.ini");
    EXPECT_FALSE(impossible.writeInteger("settings", "volume", 1));
    EXPECT_FALSE(impossible.lastError().isEmpty());

    // A file the system never lets anyone replace; reading it still works.
    IniFile readOnly("/proc/version");
    QFile f("/proc/version");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    EXPECT_FALSE(readOnly.writeInteger("settings", "volume", 1));
    EXPECT_FALSE(readOnly.writeInteger("settings", "volume", 2));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);

    // Three failed writes on two files give two notices. The second notice names /proc/version,
    // and the file's bytes are unchanged.
    ASSERT_EQ(prompts.service.requests.size(), 2) << "one notice per file, not per write";
    for (const PromptRequest& r : prompts.service.requests) {
        EXPECT_EQ(r.icon, PromptIcon::Warning);
        EXPECT_EQ(r.caption, "Warning");
    }
    EXPECT_TRUE(prompts.service.requests[1].text.contains("/proc/version"));
}

// Missing parent folders are created with mode 0700. stat checks only the permission bits of each
// level.
TEST_F(IniFileTest, FirstWriteCreatesMissingFoldersPrivateToTheUser)
{
    const QString file = path("config") + "/zelvo/settings.ini";
    IniFile ini(file);
    ASSERT_TRUE(ini.writeInteger("settings", "volume", 7)) << ini.lastError().toStdString();
    EXPECT_EQ(ini.readInteger("settings", "volume", 0), 7);
    EXPECT_EQ(get("config/zelvo/settings.ini"), "[settings]\nvolume=7\n");
    for (const QString& folder : {path("config"), path("config") + "/zelvo"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
    }
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

// A write that cannot be done: the value holds for the rest of the run (reads, sections,
// key lists), the user is told once what will not be kept, and the next write that
// succeeds stores everything that was waiting.
TEST_F(IniFileTest, UnsavedValuesHoldForTheRunAndGoInWithTheNextWrite)
{
    put("not a folder", "blocker");
    const QString file = path("blocker") + "/settings.ini";
    IniFile ini(file);
    // The third write overrides the first even though both names differ in case, and the stored
    // spelling stays "formatInfo1"/"paraVideoEncoder", as the saved file shows later.
    EXPECT_FALSE(ini.writeString("formatInfo1", "paraVideoEncoder", "libx264"));
    EXPECT_FALSE(ini.writeStrings("settings", {{"FormatCode", "3"}, {"volume", "90"}}));
    EXPECT_FALSE(ini.writeString("FORMATINFO1", "paravideoencoder", "mpeg4"));

    // Fresh IniFile objects still see the unsaved values, so they are held per file path and not
    // per object.
    EXPECT_EQ(IniFile(file).readString("formatinfo1", "paraVideoEncoder", ""), "mpeg4");
    EXPECT_EQ(IniFile(file).readInteger("settings", "formatcode", 1), 3);
    EXPECT_TRUE(IniFile(file).valueExists("settings", "VOLUME"));
    EXPECT_TRUE(IniFile(file).sectionExists("formatInfo1"));
    EXPECT_EQ(IniFile(file).readSection("settings"), QStringList({"FormatCode", "volume"}));

    // Three failures on one file give one notice.
    ASSERT_EQ(prompts.service.requests.size(), 1);
    const QString notice = prompts.service.requests[0].text;
    EXPECT_TRUE(notice.contains(file)) << notice.toStdString();
    EXPECT_TRUE(notice.contains("will not be kept")) << notice.toStdString();

    // The way is free again: one write stores the waiting values with the new one.
    ASSERT_TRUE(QFile::remove(path("blocker")));
    // Once the blocking file is gone, this write creates the folder and saves every waiting value
    // in the order it was first set, with the new key last.
    ASSERT_TRUE(ini.writeString("settings", "mute", "1"));
    EXPECT_EQ(get("blocker/settings.ini"),
              "[formatInfo1]\nparaVideoEncoder=mpeg4\n[settings]\nFormatCode=3\nvolume=90\n"
              "mute=1\n");
    // Later failures of the same file are told about again.
    ASSERT_TRUE(QFile::setPermissions(path("blocker"), QFile::ReadOwner | QFile::ExeOwner));
    if (::geteuid() != 0) {
        EXPECT_FALSE(ini.writeString("settings", "mute", "0"));
        // The unsaved "0" replaces the saved "1" for the rest of the run.
        EXPECT_EQ(ini.readString("settings", "mute", ""), "0");
        // The success in between re-arms the notice, so this failure is reported again.
        EXPECT_EQ(prompts.service.requests.size(), 2);
    }
    // Write permission is given back so QTemporaryDir can delete the folder.
    QFile::setPermissions(path("blocker"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(IniFileTest, SectionKeysInFileOrder)
{
    put("[formatInfo1]\nVideoSize=320x240\nFormat=mp4\nvideosize=dup\n[x]\ny=1\n");
    // Keys come in file order. "videosize" matches "VideoSize" without case, so it is left out,
    // and the first spelling is kept.
    EXPECT_EQ(IniFile(path()).readSection("FORMATINFO1"), QStringList({"VideoSize", "Format"}));
    EXPECT_TRUE(IniFile(path()).valueExists("formatinfo1", "format"));
    // valueExists looks only inside the named section, so y in [x] is not found.
    EXPECT_FALSE(IniFile(path()).valueExists("formatinfo1", "y"));
}

} // namespace
