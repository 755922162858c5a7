// A job's effects as the conversion hook draws them.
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

} // namespace
} // namespace zelvo
