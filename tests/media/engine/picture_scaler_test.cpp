// The encoder's scaler: the slice-threaded one that pictures above 1080p get gives the
// same bytes as one thread, with the crop offsets applied alike.

#include "media/engine/picture_scaler.h"

#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

using namespace zelvo;

namespace {

// Allocates a frame with planes for the given size and format, or returns an empty pointer when
// either allocation fails, which callers check with ASSERT_TRUE. Alignment 0 leaves row padding to
// the library, so linesize can exceed the width and rows are stepped by linesize below.
FramePtr makePicture(int width, int height, AVPixelFormat format)
{
    FramePtr f(ff::avutil.av_frame_alloc());
    if (!f)
        return f;
    f->width = width;
    f->height = height;
    f->format = format;
    if (ff::avutil.av_frame_get_buffer(f.get(), 0) < 0)
        f.reset();
    return f;
}

// Ramps with noise in every plane, so a slice that reads the wrong rows shows.
void fill(AVFrame* f)
{
    std::uint32_t seed = 12345;
    // Chroma planes are the luma size shifted right and rounded up: for YUV420P both shifts are 1,
    // so 3840x2160 gives 1920x1080, while YUV422P halves only the width.
    const AVPixFmtDescriptor* d = ff::avutil.av_pix_fmt_desc_get(AVPixelFormat(f->format));
    for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
        const int h = p ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // One linear congruential step per byte, wrapping at 32 bits; seed >> 28 keeps the
                // top four bits, 0 to 15. The seed restarts at each call, so every call writes the
                // same content.
                seed = seed * 1664525u + 1013904223u;
                f->data[p][std::ptrdiff_t(y) * f->linesize[p] + x] =
                    std::uint8_t((x + 2 * y + p * 50) / 8 + (seed >> 28));
            }
    }
}

// Compares only the w visible bytes of each row, not the padding, and returns false at the first
// differing row; sizes come from a alone, so b must be at least as large.
bool samePlanes(const AVFrame* a, const AVFrame* b)
{
    const AVPixFmtDescriptor* d = ff::avutil.av_pix_fmt_desc_get(AVPixelFormat(a->format));
    for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(a->width, d->log2_chroma_w) : a->width;
        const int h = p ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(a->data[p] + std::ptrdiff_t(y) * a->linesize[p],
                            b->data[p] + std::ptrdiff_t(y) * b->linesize[p], std::size_t(w)))
                return false;
    }
    return true;
}

} // namespace

TEST(PictureScalerTest, SlicesGiveTheSamePicturesAsOneThread)
{
    ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries)) << FFLoader().LastErrMsg().toStdString();
    struct Case {
        const char* what;
        int width, height;
        AVPixelFormat in;
        int cropLeft, cropTop, cropRight, cropBottom;
        int outWidth, outHeight;
    } cases[] = {
        {"2160p to 720p", 3840, 2160, AV_PIX_FMT_YUV420P, 0, 0, 0, 0, 1280, 720},
        {"cropped 1440p to 720p", 2560, 1440, AV_PIX_FMT_YUV420P, 64, 40, 32, 20, 1280, 720},
        {"1440p 4:2:2 to 4:2:0 576p", 2560, 1440, AV_PIX_FMT_YUV422P, 0, 18, 0, 18, 720, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramePtr source = makePicture(c.width, c.height, c.in);
        ASSERT_TRUE(source);
        fill(source.get());
        // The scaler's input is the crop window: the cropped 1440p case gives 2560 - 64 - 32 =
        // 2464 by 1440 - 40 - 20 = 1380, while the left and top offsets go to Scale.
        const TScalerSize in{c.width - c.cropLeft - c.cropRight,
                             c.height - c.cropTop - c.cropBottom, c.in};
        const TScalerSize out{c.outWidth, c.outHeight, AV_PIX_FMT_YUV420P};
        // Checked only with more than one hardware thread; every case has an input above 1080p and
        // a size change.
        if (std::thread::hardware_concurrency() > 1)
            EXPECT_GT(TPictureScaler::ThreadsFor(in, out), 1);

        TPictureScaler single(in, out, SWS_BICUBIC, 1);
        TPictureScaler sliced(in, out, SWS_BICUBIC, 3);
        ASSERT_EQ(sliced.Threads(), 3);
        FramePtr a = makePicture(out.width, out.height, AV_PIX_FMT_YUV420P);
        FramePtr b = makePicture(out.width, out.height, AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(a && b);
        single.Scale(source.get(), c.cropLeft, c.cropTop, a.get());
        sliced.Scale(source.get(), c.cropLeft, c.cropTop, b.get());
        EXPECT_TRUE(samePlanes(a.get(), b.get()));
        // The crop reached the scaler: without it the picture differs.
        TPictureScaler uncropped(in, out, SWS_BICUBIC, 3);
        // This overwrites b; only the 2160p case, with both offsets zero, should match, and the
        // 4:2:2 case differs through its top offset of 18 alone.
        uncropped.Scale(source.get(), 0, 0, b.get());
        EXPECT_EQ(samePlanes(a.get(), b.get()), c.cropLeft == 0 && c.cropTop == 0);
        // The scaler keeps no reference to the source picture between pictures.
        EXPECT_TRUE(ff::avutil.av_frame_is_writable(source.get()));
    }
}

// 1080p to 720p is the largest input expected to keep one thread; 2160p to 2160p changes only the
// pixel format, which counts as no resizing.
TEST(PictureScalerTest, OneThreadUpTo1080pAndWithoutResizing)
{
    const TScalerSize hd{1920, 1080, AV_PIX_FMT_YUV420P};
    const TScalerSize uhd{3840, 2160, AV_PIX_FMT_YUV420P};
    const TScalerSize uhdOther{3840, 2160, AV_PIX_FMT_NV12};
    const TScalerSize sd{1280, 720, AV_PIX_FMT_YUV420P};
    EXPECT_EQ(TPictureScaler::ThreadsFor(hd, sd), 1);
    EXPECT_EQ(TPictureScaler::ThreadsFor(uhd, uhdOther), 1);
}
