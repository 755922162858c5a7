#include "jobs/output_naming.h"
#include "jobs/output_reservations.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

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

    // The list names a file as the conversion writes it.
    EXPECT_EQ(freeOutputName(folder, "/src/video.avi", conversionSuffix("mp4")),
              folder + "video_(new_3).mp4");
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
    // An address is no local folder: nothing is made under its name or uploaded to it.
    const QString rows[] = {file + "/sub", file, QString(), "http://127.0.0.1:9/out",
                            "c:\\videoconverter"};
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
        EXPECT_FALSE(QFileInfo::exists("http:")) << "no local folder named after the address";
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

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Jobs write under a hidden temporary name that reserves their final name; only a job
// that finished well gets a file under a final name, and two jobs of the same name
// (in one batch or in two programs) never share one.
TEST_F(OutputNaming, ReservedNamesAreExclusiveAndOnlyFinishedJobsGetThem)
{
    const QString out = dir.filePath("out") + "/";
    ASSERT_TRUE(QDir().mkpath(out));
    TOutputReservations first, second; // as two programs would hold them
    first.plan(0, out, "/a/clip.mkv", ".mp4");
    first.plan(1, out, "/b/clip.mkv", ".mp4");
    second.plan(0, out, "/c/clip.mkv", ".mp4");

    const QString t0 = first.reserve(0);
    const QString t1 = first.reserve(1);
    const QString t2 = second.reserve(0);
    EXPECT_EQ(t0, out + ".clip_(new).mp4.zelvo-part.mp4");
    EXPECT_EQ(t1, out + ".clip_(new_1).mp4.zelvo-part.mp4");
    EXPECT_EQ(t2, out + ".clip_(new_2).mp4.zelvo-part.mp4");
    EXPECT_TRUE(TOutputReservations::isTemporaryName(QFileInfo(t0).fileName()));
    // While they write, the names are taken for anyone planning anew.
    EXPECT_EQ(freeOutputName(out, "/d/clip.avi", ".mp4"), out + "clip_(new_3).mp4");
    // Leftovers are only files nobody holds: running jobs keep theirs.
    TOutputReservations::removeLeftovers(out);
    EXPECT_EQ(filesIn(out).size(), 3);

    write(t0, "zero");
    write(t1, "one");
    write(t2, "two");
    // Someone who does not reserve writes the first name meanwhile: the job takes the
    // next free one instead of replacing it.
    write(out + "clip_(new).mp4", "foreign");
    QString why;
    EXPECT_EQ(first.commit(0, &why), out + "clip_(new_3).mp4") << why.toStdString();
    first.discard(1); // failed or stopped
    EXPECT_EQ(second.commit(0), out + "clip_(new_2).mp4");
    EXPECT_EQ(filesIn(out), (QStringList{"clip_(new).mp4", "clip_(new_2).mp4", "clip_(new_3).mp4"}));
    EXPECT_EQ(readAll(out + "clip_(new).mp4"), "foreign");
    EXPECT_EQ(readAll(out + "clip_(new_2).mp4"), "two");
    EXPECT_EQ(readAll(out + "clip_(new_3).mp4"), "zero");
}

// A killed run leaves its temporary file: the next run into the folder removes it and
// may use the name again. A symbolic link at a planned name is never followed or
// replaced, even when its target is missing.
TEST_F(OutputNaming, LeftoversGoAndSymbolicLinksAreLeftAlone)
{
    const QString out = dir.filePath("out2") + "/";
    ASSERT_TRUE(QDir().mkpath(out));
    write(out + ".clip_(new).mp4.zelvo-part.mp4", "killed half way");
    const QString outside = dir.filePath("outside.mp4");
    ASSERT_TRUE(QFile::link(outside, out + "clip_(new_1).mp4")); // dangling
    TOutputReservations::removeLeftovers(out);
    EXPECT_FALSE(QFileInfo::exists(out + ".clip_(new).mp4.zelvo-part.mp4"));

    TOutputReservations jobs;
    jobs.plan(0, out, "clip.mov", ".mp4");
    jobs.plan(1, out, "clip.mov", ".mp4");
    EXPECT_EQ(jobs.reserve(0), out + ".clip_(new).mp4.zelvo-part.mp4");
    EXPECT_EQ(jobs.reserve(1), out + ".clip_(new_2).mp4.zelvo-part.mp4");
    EXPECT_EQ(freeOutputName(out, "clip.mov", ".mp4", {}), out + "clip_(new_3).mp4");
    write(out + ".clip_(new_2).mp4.zelvo-part.mp4", "data");
    EXPECT_EQ(jobs.commit(1), out + "clip_(new_2).mp4");
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo(out + "clip_(new_1).mp4").isSymLink());

    // A folder nobody can write into: the reservation says why.
    if (::geteuid() != 0) {
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir().mkpath(locked));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        TOutputReservations refused;
        refused.plan(0, locked, "clip.mov", ".mp4");
        try {
            refused.reserve(0);
            ADD_FAILURE() << "reserved in a read-only folder";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Permission denied")) << e.what();
        }
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Converters starting into a shared folder sweep it for leftovers while others reserve
// names there: a reservation being made is never swept away under its maker.
TEST_F(OutputNaming, ReservationsSurviveAnotherConvertersSweep)
{
    const QString out = dir.filePath("swept") + "/";
    ASSERT_TRUE(QDir().mkpath(out));
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        while (!stop)
            TOutputReservations::removeLeftovers(out);
    });
    constexpr int kJobs = 150;
    int committed = 0;
    std::string failure;
    for (int i = 0; i < kJobs && failure.empty(); ++i) {
        TOutputReservations jobs;
        jobs.plan(0, out, "/src/clip.avi", ".mp4");
        try {
            const QString temporary = jobs.reserve(0);
            QFile f(temporary);
            if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1) {
                failure = "cannot write " + temporary.toStdString();
                break;
            }
            f.close();
            QString why;
            if (jobs.commit(0, &why).isEmpty())
                failure = why.toStdString();
            else
                ++committed;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    stop = true;
    sweeper.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(committed, kJobs);
    EXPECT_EQ(filesIn(out).size(), kJobs);
}
