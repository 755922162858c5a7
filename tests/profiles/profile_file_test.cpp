/*
 * Tests the reader of the profile INI file and the splitter for its comma lists. Sections are
 * named formatInfo plus a code. A missing file or section reads as fixed defaults. A key set to
 * null marks its list as not offered, and i-prefixed keys hold default indexes.
 */
#include "profiles/profile_file.h"

#include "qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvo;

// Items are kept untrimmed and empty items survive, so a trailing comma adds an empty last item;
// an empty value gives no items at all.
TEST(SplitProfileList, KeepsEveryItemAsWritten)
{
    const struct {
        const char* value;
        QStringList items;
    } rows[] = {
        {"", {}},
        {"320x240", {"320x240"}},
        {"352x288,", {"352x288", ""}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {" 25 , 30", {" 25 ", " 30"}},
        {"pcm_mulaw ,aac", {"pcm_mulaw ", "aac"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(splitProfileList(QString::fromLatin1(r.value)), r.items) << r.value;
}

// Each test gets its own temporary folder; write replaces the file's content, and f closes when it
// leaves scope, before a profile reads the file.
class ProfileFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("format.ini");

    void write(const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

TEST_F(ProfileFileTest, MissingFileOrSectionReadsAllDefaults)
{
    // Runs once with no file and once with a file that lacks section 402; both must give the same
    // defaults.
    for (bool exists : {false, true}) {
        if (exists)
            write("[formatInfo7]\nFormat=avi\n");
        TProfileFile p(path);
        EXPECT_FALSE(p.hasProfile("402"));
        EXPECT_EQ(p.Format("402"), "null");
        EXPECT_EQ(p.FileExt("402"), "mp4");
        EXPECT_EQ(p.listValue("402", "VideoSize"), "null");
        EXPECT_FALSE(p.list("402", "VideoSize").offered);
        EXPECT_EQ(p.defaultIndex("402", "iVideoSize"), 0);
        EXPECT_EQ(p.value("402", "paraLevel"), "");
    }
}

TEST_F(ProfileFileTest, ReadsListsNullAndIndexes)
{
    // Section and key names match regardless of case: FORMATINFO402, format and ivideosize are all
    // found.
    write("[FORMATINFO402]\nformat=PAL-DVD\nFileExt=mpg\nVideoSize=352x288,\nAudioBitRate=\n"
          "VideoEncoder=null\nivideosize=1\niVolume=x\n");
    TProfileFile p(path);
    EXPECT_TRUE(p.hasProfile("402"));
    EXPECT_EQ(p.Format("402"), "PAL-DVD");
    EXPECT_EQ(p.FileExt("402"), "mpg");
    const TProfileList sizes = p.list("402", "VideoSize");
    EXPECT_TRUE(sizes.offered);
    EXPECT_EQ(sizes.items, QStringList({"352x288", ""}));
    // An empty value still counts as offered, with no items, unlike the null VideoEncoder.
    const TProfileList empty = p.list("402", "AudioBitRate");
    EXPECT_TRUE(empty.offered);
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_FALSE(p.list("402", "VideoEncoder").offered);
    EXPECT_EQ(p.defaultIndex("402", "iVideoSize"), 1);
    // An unreadable index falls back to 0.
    EXPECT_EQ(p.defaultIndex("402", "iVolume"), 0);
}
