// How a job is cut into pieces: whole pictures, each piece starting where the one before
// ends, about ten seconds each, shorter pieces for short jobs, the last one open-ended;
// and the work folder a job's settings name.
#include "jobs/segment_job.h"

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
        {60, 30000, 1001, true, 6, 300},   // ten seconds each
        {65, 25, 1, false, 6, 250},        // the last takes the remainder
        {8, 25, 1, true, 4, 50},           // short: a quarter each
        {2, 25, 1, true, 2, 25},           // never below a second
        {0.5, 25, 1, false, 1, 0},         // one piece
        {7200, 24000, 1001, true, 720, 240},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        const auto pieces = PlanSegments(std::llround(r.seconds * 1e6), r.rateNum, r.rateDen, r.rest);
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
