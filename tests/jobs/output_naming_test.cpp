#include "jobs/output_naming.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zelvo;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

class OutputNaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        oldHome = qgetenv("HOME");
        // The fallback folder lives under HOME; keep it inside the test's folder.
        qputenv("HOME", dir.filePath("home").toUtf8());
        QDir().mkpath(dir.filePath("home"));
    }
    void TearDown() override { qputenv("HOME", oldHome); }

    IniFile settings() { return IniFile(dir.filePath("settings.ini")); }

    QTemporaryDir dir;
    QByteArray oldHome;
    ScopedRecordingPrompts prompts;
};

TEST_F(OutputNaming, BaseNameDropsOnlyTheLastExtension)
{
    const struct {
        const char* source;
        const char* base;
    } rows[] = {
        {"/v/a.b.c.avi", "a.b.c"},
        {"/v/video.avi", "video"},
        {"/v/noext", "noext"},
        {"/v/.hidden", ".hidden"},
        {"/v.d/clip", "clip"}, // a dot in the folder is not the
                               // file's
        {"/v/trailing.", "trailing"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(outputBaseName(r.source), QString(r.base)) << r.source;
}

TEST_F(OutputNaming, FirstFreeNumberedName)
{
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    const QString folder = out + "/";
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", ".mp4"), folder + "video_(new).mp4");

    touch(folder + "video_(new).mp4");
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", ".mp4"), folder + "video_(new_1).mp4");

    // A gap is filled: _(new_1) free while _(new_2) exists.
    touch(folder + "video_(new_2).mp4");
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", ".mp4"), folder + "video_(new_1).mp4");
    touch(folder + "video_(new_1).mp4");
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", ".mp4"), folder + "video_(new_3).mp4");

    // The listed name and the written name are counted apart.
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", listedDestinationSuffix("mp4")),
              folder + "video_(new)_ipod.mp4");
    // Names handed out but not written yet count as taken.
    EXPECT_EQ(freeOutputName(folder, "/other/video.mkv", ".mp4",
                             {folder + "video_(new_3).mp4", folder + "video_(new_4).mp4"}),
              folder + "video_(new_5).mp4");
    // A folder of that name counts as taken too.
    QDir().mkpath(folder + "clip_(new).mkv");
    EXPECT_EQ(freeOutputName(out, "/src/clip", ".mkv"), folder + "clip_(new_1).mkv");
}

TEST_F(OutputNaming, StoredFolderIsCreatedWithItsParents)
{
    const QString wanted = dir.filePath("a/b/c");
    IniFile ini = settings();
    ini.writeString("settings", "OutPutDir", wanted);
    EXPECT_EQ(OutputFileName(ini, "/x/movie.mov", ".avi"), wanted + "/movie_(new).avi");
    EXPECT_TRUE(QFileInfo(wanted).isDir());
    EXPECT_TRUE(prompts.service.requests.isEmpty());
    EXPECT_EQ(ini.readString("settings", "OutPutDir", ""), wanted);
}

TEST_F(OutputNaming, UnusableFolderFallsBackToTheDefaultAndSaysSo)
{
    const QString file = dir.filePath("plainfile");
    touch(file);
    const QString readOnly = dir.filePath("readonly");
    QDir().mkpath(readOnly);
    ::chmod(readOnly.toLocal8Bit().constData(), 0555);
    const bool runningAsRoot = ::geteuid() == 0;

    const QString fallback = defaultOutputFolder();
    ASSERT_TRUE(fallback.startsWith(dir.path()));
    const QString rows[] = {file + "/sub", file, QString()};
    QStringList cases(std::begin(rows), std::end(rows));
    if (!runningAsRoot)
        cases << readOnly;
    for (const QString& stored : cases) {
        QDir(fallback).removeRecursively();
        prompts.service.requests.clear();
        IniFile ini = settings();
        ini.writeString("settings", "OutPutDir", stored);
        EXPECT_EQ(OutputFileName(ini, "/x/video.avi", ".mp4"), fallback + "/video_(new).mp4")
            << stored.toStdString();
        ASSERT_EQ(prompts.service.requests.size(), 1);
        const PromptRequest& r = prompts.service.requests[0];
        EXPECT_EQ(r.text, "Cannot create output directory:" + stored +
                              ".It will create default directory " + fallback + "!");
        EXPECT_EQ(r.caption, "Warning");
        EXPECT_EQ(r.buttons, PromptButton::Ok);
        EXPECT_TRUE(QFileInfo(fallback).isDir());
        EXPECT_EQ(ini.readString("settings", "OutPutDir", ""), fallback);
        // Once stored, the default is used without asking again.
        EXPECT_EQ(OutputFileName(ini, "/x/video.avi", ".mp4"), fallback + "/video_(new).mp4");
        EXPECT_EQ(prompts.service.requests.size(), 1);
    }
    ::chmod(readOnly.toLocal8Bit().constData(), 0755);
}

TEST_F(OutputNaming, MissingKeyMeansTheDefaultFolderWithoutAMessage)
{
    IniFile ini = settings();
    EXPECT_EQ(OutputFileName(ini, "/x/a.b.c.avi", ".mp4"),
              defaultOutputFolder() + "/a.b.c_(new).mp4");
    EXPECT_TRUE(prompts.service.requests.isEmpty());
    EXPECT_TRUE(QFileInfo(defaultOutputFolder()).isDir());
}

} // namespace
