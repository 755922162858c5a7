// A job's effects as the conversion hook draws them.
#include "effects/prepared_effects.h"
#include "jobs/job_effects.h"
#include "platform/bitmap.h"

#include <QColor>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

std::array<int, 3> bgr(const QImage& frame, int x, int y)
{
    const uchar* p = frame.constScanLine(y) + x * 3;
    return {p[0], p[1], p[2]};
}

TEST(ApplyJobEffects, DrawsTheJobOnTheHookBitmapAndKeepsItsFlags)
{
    TlvFilesRecord job;
    job.Brightness = 0;
    TBitmap bitmap(8, 4);
    bitmap.image.fill(QColor(90, 90, 90));
    THookInfo info;
    info.Bitmap = &bitmap;
    info.Update = false;
    info.StopHook = true;
    ApplyJobEffects(job, info);
    EXPECT_EQ(bgr(bitmap.image, 7, 3), (std::array<int, 3>{1, 1, 1}));
    EXPECT_EQ(bitmap.image.format(), QImage::Format_BGR888);
    EXPECT_FALSE(info.Update);
    EXPECT_TRUE(info.StopHook);

    info.Bitmap = nullptr;
    ApplyJobEffects(job, info); // no picture: nothing to draw on
}

// A new job has nothing to draw: the hook hands the picture back untouched and says so.
TEST(ApplyJobEffects, NewJobLeavesThePictureAndClearsUpdate)
{
    const TlvFilesRecord job;
    EXPECT_FALSE(JobNeedsHook(job));
    TBitmap bitmap(8, 4);
    bitmap.image.fill(QColor(90, 60, 30));
    const QImage before = bitmap.image;
    THookInfo info;
    info.Bitmap = &bitmap;
    ApplyJobEffects(job, info);
    EXPECT_EQ(bitmap.image, before);
    EXPECT_FALSE(info.Update);
}

// Prepared once, the job's effects draw the same picture and leave the flags the same way.
TEST(ApplyJobEffects, PreparedEffectsDrawTheSameAndKeepTheFlags)
{
    TlvFilesRecord job;
    for (const int exposure : {0, 90}) {
        job.Exposure = exposure;
        TPreparedEffects prepared(JobEffectSettings(job));
        TBitmap afresh(9, 5), once(9, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                afresh.image.setPixelColor(x, y, QColor(x * 28, y * 60, 100));
        once.image = afresh.image.copy();
        const QImage before = afresh.image.copy();
        THookInfo a, b;
        a.Bitmap = &afresh;
        b.Bitmap = &once;
        a.StopHook = b.StopHook = true;
        ApplyJobEffects(job, a);
        ApplyEffectSettings(prepared, b);
        EXPECT_EQ(once.image, afresh.image) << "exposure " << exposure;
        EXPECT_EQ(b.Update, a.Update);
        EXPECT_EQ(b.Update, exposure != 0); // a new job's picture goes on unchanged
        EXPECT_EQ(once.image == before, exposure == 0);
        EXPECT_TRUE(b.StopHook);
    }
}

} // namespace
} // namespace zelvo
