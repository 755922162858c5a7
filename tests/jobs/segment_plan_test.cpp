// How a job is cut into pieces: whole pictures, each piece starting where the one before
// ends, about ten seconds each, shorter pieces for short jobs, the last one open-ended;
// the work folder a job's settings name and the journal of its finished pieces.
#include "jobs/segment_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvo;

TEST(SegmentPlanTest, PiecesTileTheOutputPictures)
{
    struct Row {
        double seconds;
        int rateNum, rateDen;
        bool rest;
        int videoPieces;
        std::int64_t perPiece; // pictures
    };
    const Row rows[] = {
        {60, 30000, 1001, true, 6, 300}, // ten seconds each
        {65, 25, 1, false, 6, 250},      // the last takes the remainder
        {8, 25, 1, true, 4, 50},         // short: a quarter each
        {2, 25, 1, true, 2, 25},         // never below a second
        {0.5, 25, 1, false, 1, 0},       // one piece
        {7200, 24000, 1001, true, 720, 240},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        const auto pieces =
            PlanSegments(std::llround(r.seconds * 1e6), r.rateNum, r.rateDen, r.rest);
        ASSERT_EQ(pieces.size(), r.videoPieces + (r.rest ? 1 : 0));
        int number = 0;
        std::int64_t next = 0;
        for (const TSegmentPiece& p : pieces) {
            EXPECT_EQ(p.number, ++number);
            if (!p.video) {
                EXPECT_EQ(number, 1) << "the other streams' pass comes first";
                continue;
            }
            EXPECT_EQ(p.first, next);
            const bool last = p.number == pieces.last().number;
            EXPECT_EQ(p.count, last ? -1 : r.perPiece);
            next = p.first + p.count;
        }
    }
}

TEST(SegmentPlanTest, WorkFolderIsHiddenBesideTheOutputAndNamedBySettings)
{
    const QString a = TSegmentJob::WorkDirFor("/out", "clip", ".mp4", "0123456789abcdef");
    EXPECT_EQ(a, QStringLiteral("/out/.clip.mp4.0123456789abcdef.zelvo-work"));
    TInputOptions in;
    TOutputOptions out;
    out.VideoBitrate = 768000;
    const QString one = TSegmentJob::SettingsText("/no/such/file.mp4", in, out, QString());
    out.VideoBitrate = 500000;
    EXPECT_NE(one, TSegmentJob::SettingsText("/no/such/file.mp4", in, out, QString()));
    EXPECT_NE(one, TSegmentJob::SettingsText("/no/such/file.mp4", in, out, QStringLiteral("text")));
}

TEST(SegmentJournalTest, OnlyWholeRecordedPiecesOfTheSameSettingsCount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString work = dir.filePath(".clip.mp4.aaaa.zelvo-work");
    auto write = [&](const QString& name, int bytes) {
        QFile f(QDir(work).filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'x')) == bytes;
    };
    TSegmentJournal journal(work, "aaaa");
    QString error;
    ASSERT_TRUE(journal.open(error)) << error.toStdString();
    ASSERT_TRUE(write("piece-001.mp4", 100) && write("piece-002.mp4", 200) &&
                write("piece-003.mp4", 300));
    for (int k : {1, 2, 3})
        ASSERT_TRUE(journal.markFinished(
            k, QDir(work).filePath(QStringLiteral("piece-%1.mp4").arg(k, 3, 10, QLatin1Char('0'))),
            error));
    EXPECT_EQ(journal.finished(), QSet<int>({1, 2, 3}));

    // A piece that changed or went since it was recorded is not finished.
    ASSERT_TRUE(write("piece-002.mp4", 150));
    QFile::remove(QDir(work).filePath("piece-003.mp4"));
    EXPECT_EQ(journal.finished(), QSet<int>({1}));
    EXPECT_TRUE(TSegmentJournal(work, "aaaa").open(error)); // same settings: kept
    EXPECT_EQ(journal.finished(), QSet<int>({1}));

    // Other settings read nothing, and opening for them starts afresh.
    TSegmentJournal other(work, "bbbb");
    EXPECT_TRUE(other.finished().isEmpty());
    ASSERT_TRUE(other.open(error));
    EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath("piece-001.mp4")));
    EXPECT_TRUE(journal.finished().isEmpty());
    other.remove();
    EXPECT_FALSE(QFileInfo::exists(work));
}
