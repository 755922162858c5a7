/*
 * Tests three platform helpers. The first turns pipe-separated filter strings into Qt name
 * filters. The second is the file dialog service, whose scoped test override takes precedence over
 * an installed default. The third recognises optical disc mounts. The local filterMatches helper
 * applies a converted filter the way a dialog would, so its case-insensitive patterns can be
 * checked against real file names.
 */
#include "platform/file_dialogs.h"
#include "platform/optical_drive.h"
#include "qt_printers.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// How a file dialog applies one Qt filter's patterns to a file name.
bool filterMatches(const QString& qtFilter, const QString& fileName)
{
    // The patterns sit in the last bracketed group, because the description itself may contain
    // brackets, as in "MPEG files (*.mpg,*.mpeg)"; chopped(1) drops the closing bracket.
    const qsizetype open = qtFilter.lastIndexOf('(');
    const QString patterns = qtFilter.mid(open + 1).chopped(1);
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts)) {
        // wildcardToRegularExpression anchors the pattern to the whole name, so "clip.avi.txt"
        // fails "*.[aA][vV][iI]".
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

TEST(FileDialogFilters, ConvertedToQtFormMatchingAnyCase)
{
    const QStringList filters = qtNameFilters(
        "Video|*.AVI;*.MP4;|MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg|Audio|*.OGG;*.ogg;*.OGG|"
        "Empty|;|All files (*.*)|*.*|Dangling name");
    // "Empty" holds nothing but separators and "Dangling name" has no pattern part, so both are
    // dropped and four filters remain.
    ASSERT_EQ(filters.size(), 4);
    // Each letter becomes a bracket of both cases, digits stay as written, and the empty item
    // after the last ';' is dropped.
    EXPECT_EQ(filters[0], "Video (*.[aA][vV][iI] *.[mM][pP]4)");
    EXPECT_EQ(filters[1], "MPEG files (*.mpg,*.mpeg) (*.[mM][pP][gG] *.[mM][pP][eE][gG])");
    // The three spellings of *.OGG collapse into one pattern once case is ignored.
    EXPECT_EQ(filters[2], "Audio (*.[oO][gG][gG])");
    // *.* is widened to *, so names without a dot, such as README, also match.
    EXPECT_EQ(filters[3], "All files (*.*) (*)");

    const struct {
        int filter;
        const char* name;
        bool matches;
    } rows[] = {
        {0, "clip.avi", true},  {0, "CLIP.AVI", true},      {0, "Clip.Mp4", true},
        {0, "clip.mkv", false}, {0, "clip.avi.txt", false}, {1, "x.MPEG", true},
        {3, "README", true},    {3, "a.b", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(filterMatches(filters[r.filter], r.name), r.matches) << r.name;
}

TEST(FileDialogService, OverrideWinsOverTheDefaultAndFallbackCancels)
{
    // With neither a test override nor a default service installed, both dialogs answer as if
    // cancelled.
    EXPECT_TRUE(fileDialogs().openFiles({}).isEmpty());
    EXPECT_TRUE(fileDialogs().pickFolder().isEmpty());
    RecordingFileDialogService app;
    app.folderAnswers = {"/from/app"};
    // The default is reset to nullptr at the end of the test, before app is destroyed.
    setDefaultFileDialogService(&app);
    {
        // While this scoped override lives, it wins over the app default; it answers from its
        // queues in order and records each request.
        ScopedRecordingFileDialogs test;
        test.service.openAnswers = {{"/a", "/b"}};
        EXPECT_EQ(fileDialogs().openFiles({"Open", "All|*", "/tmp", true}),
                  QStringList({"/a", "/b"}));
        EXPECT_EQ(test.service.openRequests.size(), 1);
        EXPECT_EQ(test.service.openRequests[0].filter, "All|*");
        EXPECT_TRUE(fileDialogs().openFiles({}).isEmpty()); // queue empty: cancelled
    }
    // Once the scoped override is gone, requests reach the installed default again.
    EXPECT_EQ(fileDialogs().pickFolder(), "/from/app");
    setDefaultFileDialogService(nullptr);
}

TEST(OpticalDrive, DiscMountsAreRecognised)
{
    const struct {
        const char* device;
        const char* type;
        bool optical;
    } rows[] = {
        {"/dev/sr0", "iso9660", true},   {"/dev/sr1", "udf", true},
        {"/dev/sr0", "", true},          {"/dev/scd0", "auto", true},
        {"/dev/loop3", "ISO9660", true}, {"/dev/sda1", "ext4", false},
        {"tmpfs", "tmpfs", false},       {"/dev/nvme0n1p2", "btrfs", false},
    };
    // /dev/sr and /dev/scd devices count as optical even with an empty or "auto" type, and an
    // iso9660 type counts in any letter case, even on a loop device.
    for (const auto& r : rows)
        EXPECT_EQ(isOpticalMount(r.device, r.type), r.optical) << r.device << " " << r.type;
    EXPECT_FALSE(isOnOpticalDrive(QDir::tempPath()));
}

} // namespace
