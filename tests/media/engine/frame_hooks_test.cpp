/*
 * Exercises the converter's per-frame path: decoded pictures are turned into bitmaps, painted by a
 * custom hook or a loaded module on a copy, passed through source filters that deinterlace, turn
 * or fit them, and shown as throttled previews. makeFrame builds pictures of a chosen size and
 * flat colour, and plane reads single samples back. The fixture loads the libraries and gathers
 * error-level log text into a list. Each test builds its own TFrameHooks, TSourcePictures or
 * TPreviewer, drives it with PreProcess, Push/Pull or PreviewStep, and checks the picture returned
 * and that the decoder's own frame stays as it was.
 */
#include "media/engine/frame_hooks.h"
#include "media/engine/previewer.h"
#include "media/engine/source_pictures.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

using namespace zelvo;

namespace {

// For YUV420P each plane is filled with one value (y, u, v), and the chroma planes are half size
// rounded up, so a 321-wide picture gets 161 chroma columns. Only the visible width of each row is
// written, not the linesize padding.
FramePtr makeFrame(int w, int h, AVPixelFormat fmt, int y = 16, int u = 128, int v = 128)
{
    FramePtr f(ff::avutil.av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = fmt;
    // Alignment 0 lets the library choose it. A failed allocation is only recorded as a test
    // failure, and the frame is still returned.
    EXPECT_GE(ff::avutil.av_frame_get_buffer(f.get(), 0), 0);
    if (fmt == AV_PIX_FMT_YUV420P) {
        const int values[3] = {y, u, v};
        for (int p = 0; p < 3; ++p) {
            const int rows = p ? (h + 1) / 2 : h;
            const int cols = p ? (w + 1) / 2 : w;
            for (int r = 0; r < rows; ++r)
                std::memset(f->data[p] + r * f->linesize[p], values[p], cols);
        }
    } else {
        // Any other format is zeroed as three bytes per pixel, the packed layout of the BGR24
        // cases.
        for (int r = 0; r < h; ++r)
            std::memset(f->data[0] + r * f->linesize[0], 0, w * 3);
    }
    return f;
}

// Reads one 8-bit sample of plane p, using the plane's linesize as the row stride. Nothing checks
// the bounds, so callers keep x and y inside the plane, which for chroma is half the picture size.
int plane(const AVFrame* f, int p, int x, int y) { return f->data[p][y * f->linesize[p] + x]; }

// Records the text of every message whose level compares at or below llError, so tests can compare
// the exact error lines.
class FrameHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries)) << FFLoader().LastErrMsg().toStdString();
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().SetOnLog([this](const void*, std::uint32_t, TLogLevel level, const QString& m) {
            if (level <= llError)
                errors << m;
        });
    }
    void TearDown() override
    {
        // Detaches the callback before errors is destroyed, since the lambda captures this.
        FFLogger().SetOnLog(nullptr);
        FFLogger().TriggerEventInMainThread = true;
    }
    QStringList errors;
};

TEST_F(FrameHooksTest, RgbConversionUsesThePictureInPlaceOnlyWhenTheLayoutAllows)
{
    struct Case {
        int w, h;
        AVPixelFormat fmt;
        bool inPlace;
    };
    // A YUV picture is expected to be converted, never used in place. BGR24 is used in place at
    // width 320 (960 bytes per row) but not at 321 (963 bytes per row).
    const Case cases[] = {{640, 480, AV_PIX_FMT_YUV420P, false},
                          {321, 240, AV_PIX_FMT_YUV420P, false},
                          {320, 240, AV_PIX_FMT_BGR24, true},
                          {321, 240, AV_PIX_FMT_BGR24, false}};
    for (const Case& c : cases) {
        FramePtr f = makeFrame(c.w, c.h, c.fmt);
        TRGBConverter conv;
        TBitmap bitmap;
        ASSERT_TRUE(conv.ToRGB(f.get(), bitmap)) << c.w;
        EXPECT_EQ(conv.LastUsedInPlace(), c.inPlace) << c.w << "x" << c.h << " " << c.fmt;
        EXPECT_EQ(bitmap.width(), c.w);
        EXPECT_EQ(bitmap.height(), c.h);
    }
    // Colours survive the trip: limited-range red in YUV is red in the bitmap.
    FramePtr red = makeFrame(64, 48, AV_PIX_FMT_YUV420P, 81, 90, 240);
    TRGBConverter conv;
    TBitmap bitmap;
    ASSERT_TRUE(conv.ToRGB(red.get(), bitmap));
    // Samples a point well inside the 64x48 picture. The bounds of 230 and 25 leave room for
    // rounding in the colour conversion.
    const QColor px = bitmap.image.pixelColor(10, 10);
    EXPECT_GT(px.red(), 230);
    EXPECT_LT(px.green(), 25);
    EXPECT_LT(px.blue(), 25);
}

// On entry the hook must see frame number 1, the PTS passed in, Update true and StopHook false.
// With Update true, PreProcess returns a new frame converted back to YUV whose samples lie within
// 3 of the red used above (81, 90, 240). With Update false, the decoder's own frame comes back.
TEST_F(FrameHooksTest, HookThatPaintsRedGivesARedPictureAndUpdateFalseLeavesItAlone)
{
    for (bool update : {true, false}) {
        // A fresh TFrameHooks on each pass keeps the frame count starting at 1.
        TFrameHooks hooks;
        int calls = 0;
        hooks.SetCustomHook([&](THookInfo& info) {
            ++calls;
            EXPECT_EQ(info.FrameNumber, 1);
            EXPECT_EQ(info.PTS, 40000);
            EXPECT_TRUE(info.Update);
            EXPECT_FALSE(info.StopHook);
            info.Bitmap->image.fill(QColor(255, 0, 0));
            info.Update = update;
        });
        FramePtr decoded = makeFrame(640, 480, AV_PIX_FMT_YUV420P, 100, 128, 128);
        AVFrame* out = hooks.PreProcess(decoded.get(), 40000);
        EXPECT_EQ(calls, 1);
        // The hook paints a copy, so the decoder's luma of 100 must survive in both cases.
        EXPECT_EQ(plane(decoded.get(), 0, 5, 5), 100) << "the decoder's picture is never written";
        if (update) {
            ASSERT_NE(out, decoded.get());
            EXPECT_NEAR(plane(out, 0, 320, 240), 81, 3);
            // The chroma planes are 320x240 here, so (100, 100) lies inside them.
            EXPECT_NEAR(plane(out, 1, 100, 100), 90, 3);
            EXPECT_NEAR(plane(out, 2, 100, 100), 240, 3);
        } else {
            EXPECT_EQ(out, decoded.get());
        }
    }
}

// The library adds the source's side data to what a reused target already holds; the
// hook's own picture buffer is reused for every frame, so without clearing it each
// picture would carry one entry more than the one before (and every later reference
// copies them all).
TEST_F(FrameHooksTest, ReusedPictureBufferDoesNotGatherSideData)
{
    FramePtr decoded = makeFrame(64, 48, AV_PIX_FMT_YUV420P, 100, 128, 128);
    // Gives the decoded frame exactly one 24-byte side-data entry.
    ASSERT_NE(ff::avutil.av_frame_new_side_data(decoded.get(), AV_FRAME_DATA_SEI_UNREGISTERED, 24),
              nullptr);
    FramePtr target = makeFrame(64, 48, AV_PIX_FMT_YUV420P);
    ff::avutil.av_frame_copy_props(target.get(), decoded.get());
    ff::avutil.av_frame_copy_props(target.get(), decoded.get());
    EXPECT_EQ(target->nb_side_data, 2) << "the library's own behaviour";
    // After two plain copies the target holds two entries. CopyFrameProps leaves it with one, so
    // it replaces the target's side data instead of adding to it.
    CopyFrameProps(target.get(), decoded.get());
    EXPECT_EQ(target->nb_side_data, 1);

    TFrameHooks hooks;
    hooks.SetCustomHook([](THookInfo& info) { info.Bitmap->image.fill(QColor(255, 0, 0)); });
    // Five frames go through the same hooks and so reuse its picture buffer. Each output must
    // still carry only the decoded frame's single entry.
    for (int i = 0; i < 5; ++i) {
        AVFrame* out = hooks.PreProcess(decoded.get(), 40000 * i);
        ASSERT_NE(out, decoded.get());
        EXPECT_EQ(out->nb_side_data, 1) << "frame " << i;
    }
}

// Pictures handed on may wait in a queue for the encoder while later frames are hooked:
// none of them is drawn over, and once they are let go their buffers serve again instead
// of new ones being made (and filled with a copy that the hook overwrites anyway).
TEST_F(FrameHooksTest, PicturesHandedOnAreNeverDrawnOverAndBuffersServeAgain)
{
    TFrameHooks hooks;
    hooks.SetCustomHook([](THookInfo& info) {
        // The grey level is (20 * FrameNumber) mod 256, so frames 1 to 12 get 20, 40, up to 240.
        // Every level is distinct, so each held picture shows which frame it was.
        const int g = 20 * info.FrameNumber % 256;
        info.Bitmap->image.fill(QColor(g, g, g));
    });
    FramePtr decoded = makeFrame(96, 64, AV_PIX_FMT_YUV420P, 100, 128, 128);
    struct Held {
        FramePtr frame;
        int luma;
    };
    std::vector<Held> queued;
    for (int i = 0; i < 12; ++i) {
        AVFrame* out = hooks.PreProcess(decoded.get(), 40000 * i);
        ASSERT_NE(out, decoded.get());
        // av_frame_clone takes a new reference to out's buffers instead of copying the pixels. If
        // the hooks later drew into a buffer still held here, an earlier entry's luma would
        // change.
        queued.push_back({FramePtr(ff::avutil.av_frame_clone(out)), plane(out, 0, 50, 30)});
        if (i > 0) {
            EXPECT_NE(queued[i].luma, queued[i - 1].luma);
        }
    }
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(plane(queued[i].frame.get(), 0, 50, 30), queued[i].luma) << "frame " << i;
        // (95, 63) is the last pixel of the 96x64 picture, so the whole picture, not only its
        // middle, must keep its level.
        EXPECT_EQ(plane(queued[i].frame.get(), 0, 95, 63), queued[i].luma) << "frame " << i;
    }
    // Drops every reference so the hooks' buffers become free again.
    queued.clear();

    std::set<const uint8_t*> buffers;
    // Each clone is released at the end of its pass. A single distinct data pointer over six calls
    // therefore shows that one freed buffer is taken back each time.
    for (int i = 0; i < 6; ++i) {
        FramePtr held(ff::avutil.av_frame_clone(hooks.PreProcess(decoded.get(), 0)));
        buffers.insert(held->data[0]);
    }
    EXPECT_EQ(buffers.size(), 1u);
}

// The hook paints and then throws. PreProcess returns the decoder's frame unchanged and logs the
// exception text after "Error occurs OnCustomHook: ". The hook is kept, so the second frame calls
// it again and logs a second, identical line.
TEST_F(FrameHooksTest, RaisingHookIsLoggedAndTheNextFrameIsHookedAgain)
{
    TFrameHooks hooks;
    int calls = 0;
    hooks.SetCustomHook([&](THookInfo& info) {
        ++calls;
        info.Bitmap->image.fill(Qt::blue);
        throw std::runtime_error("watermark font missing");
    });
    FramePtr decoded = makeFrame(320, 240, AV_PIX_FMT_YUV420P, 100);
    EXPECT_EQ(hooks.PreProcess(decoded.get(), 0), decoded.get()) << "encoded unchanged";
    EXPECT_EQ(hooks.PreProcess(decoded.get(), 40000), decoded.get());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(errors, QStringList({"Error occurs OnCustomHook: watermark font missing",
                                   "Error occurs OnCustomHook: watermark font missing"}));
}

// The hook asks to stop on the first frame. Later frames do not call it and HasCustomHook turns
// false, but FrameNumber still counts all three PreProcess calls.
TEST_F(FrameHooksTest, StopHookEndsTheCallsAndFramesAreStillCounted)
{
    TFrameHooks hooks;
    int calls = 0;
    hooks.SetCustomHook([&](THookInfo& info) {
        ++calls;
        info.Update = false;
        info.StopHook = true;
    });
    FramePtr decoded = makeFrame(320, 240, AV_PIX_FMT_YUV420P);
    for (int i = 0; i < 3; ++i)
        hooks.PreProcess(decoded.get(), i);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(hooks.HasCustomHook());
    EXPECT_EQ(hooks.FrameNumber(), 3);
}

TEST_F(FrameHooksTest, ModulesProcessACopyAndRefuseBadFiles)
{
    // VHOOK_DIR is a string literal that is joined with the file name at compile time.
    const QString module = VHOOK_DIR "/libtest_vhook.so";
    struct Case {
        QString value;
        bool accepted;
        int y;
        const char* logged;
    };
    // A module's parameter follows its path after a space or '|'. Accepted modules must write that
    // value into the copy's luma, or 200 when no parameter is given. Refused ones must log exactly
    // one error containing the listed text; for a missing file only its name is checked.
    const Case cases[] = {
        {module + " 77", true, 77, nullptr},
        {module + "|120", true, 120, nullptr},
        {module, true, 200, nullptr},
        {module + " -5", false, 0, "Failed to Configure "},
        {VHOOK_DIR "/libtest_vhook_noprocess.so", false, 0, "Failed to find Process entrypoint in "},
        {VHOOK_DIR "/missing.so", false, 0, "missing.so"},
    };
    for (const Case& c : cases) {
        // Clearing the list makes each case count only its own messages.
        errors.clear();
        TFrameHooks hooks;
        EXPECT_EQ(hooks.AddModule(c.value), c.accepted) << c.value.toStdString();
        if (c.accepted) {
            FramePtr decoded = makeFrame(64, 48, AV_PIX_FMT_YUV420P, 30);
            AVFrame* out = hooks.PreProcess(decoded.get(), 0);
            EXPECT_NE(out, decoded.get());
            EXPECT_EQ(plane(out, 0, 10, 10), c.y);
            EXPECT_EQ(plane(decoded.get(), 0, 10, 10), 30);
        } else {
            ASSERT_EQ(errors.size(), 1) << c.value.toStdString();
            EXPECT_TRUE(errors[0].contains(c.logged)) << errors[0].toStdString();
        }
    }
}

// Every picture a filter gives back (its time in microseconds in pts), fed one after
// another and then the end.
std::vector<FramePtr> throughSource(TSourcePictures& source, const std::vector<AVFrame*>& in)
{
    std::vector<FramePtr> out;
    std::int64_t pts = 0;
    // Drains every picture the source has ready. Each is cloned and given the pts that Pull
    // reported, so the list keeps its own frames and times.
    auto pull = [&] {
        while (AVFrame* p = source.Pull(&pts)) {
            out.emplace_back(ff::avutil.av_frame_clone(p));
            out.back()->pts = pts;
        }
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Pictures are fed 40000 microseconds apart, the spacing of 25 frames per second.
        source.Push(in[i], std::int64_t(i) * 40000);
        pull();
    }
    // A null picture marks the end of the stream, which lets a filter give out what it still
    // holds.
    source.Push(nullptr, 0);
    pull();
    return out;
}

TEST_F(FrameHooksTest, SourcePicturesDeinterlaceTurnAndKeepTheirShape)
{
    // Without filters the decoded picture itself goes on.
    {
        // With an empty filter string, Pull hands back the very pointer pushed with its pts, then
        // null once it is empty.
        TSourcePictures source{QString()};
        source.Configure({64, 48, AV_PIX_FMT_YUV420P, {1, 1}});
        FramePtr f = makeFrame(64, 48, AV_PIX_FMT_YUV420P);
        std::int64_t pts = 0;
        source.Push(f.get(), 123);
        EXPECT_EQ(source.Pull(&pts), f.get());
        EXPECT_EQ(pts, 123);
        EXPECT_EQ(source.Pull(&pts), nullptr);
    }
    // The deinterlacer holds a picture back; the end of the stream gives it out.
    {
        TSourcePictures source{QStringLiteral("bwdif=mode=send_frame:parity=tff:deint=all")};
        source.Configure({64, 48, AV_PIX_FMT_YUV420P, {1, 1}});
        // A combed picture between two flat ones: it moves, so its fields are interpolated
        // (a still picture would rightly be left woven).
        std::vector<FramePtr> combed;
        for (int i = 0; i < 3; ++i)
            combed.push_back(makeFrame(64, 48, AV_PIX_FMT_YUV420P, 128));
        for (int r = 0; r < 48; ++r)
            std::memset(combed[1]->data[0] + r * combed[1]->linesize[0], r % 2 ? 235 : 16, 64);
        const auto out = throughSource(source, {combed[0].get(), combed[1].get(), combed[2].get()});
        ASSERT_EQ(out.size(), 3u);
        int changed = 0;
        // Column 30 is compared on rows 1 to 46. More than 20 of those 46 rows must differ from
        // the input, which shows that lines were rebuilt.
        for (int r = 1; r < 47; ++r)
            changed += plane(out[1].get(), 0, 30, r) != plane(combed[1].get(), 0, 30, r);
        EXPECT_GT(changed, 20);
        // The third picture was pushed at index 2, which is 2 * 40000 microseconds.
        EXPECT_EQ(out[2]->pts, 80000); // microseconds, as fed
    }
    // A quarter turn clockwise: the bright top becomes the right side.
    {
        TSourcePictures source{QStringLiteral("transpose=clock")};
        // transpose=clock swaps the sides, so Configure reports 48x64 for a 64x48 input before any
        // picture is pushed.
        const TPictureGeometry g = source.Configure({64, 48, AV_PIX_FMT_YUV420P, {1, 1}});
        EXPECT_EQ(g.width, 48);
        EXPECT_EQ(g.height, 64);
        FramePtr f = makeFrame(64, 48, AV_PIX_FMT_YUV420P, 16);
        // Rows 0 to 23 (the top half) are bright. After the turn they lie to the right, so at row
        // 32 column 40 is bright and column 8 is dark.
        for (int r = 0; r < 24; ++r)
            std::memset(f->data[0] + r * f->linesize[0], 235, 64);
        const auto out = throughSource(source, {f.get()});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->width, 48);
        EXPECT_EQ(plane(out[0].get(), 0, 40, 32), 235);
        EXPECT_EQ(plane(out[0].get(), 0, 8, 32), 16);
    }
    // A picture that changes size in mid-stream keeps its shape inside the first size.
    {
        // Configured for 64x48 with no filter, a 32x48 picture still comes out 64x48. Its content
        // near the centre stays within 4 of 200, and columns 4 and 60 fall in dark bars.
        TSourcePictures source{QString()};
        source.Configure({64, 48, AV_PIX_FMT_YUV420P, {1, 1}});
        FramePtr narrow = makeFrame(32, 48, AV_PIX_FMT_YUV420P, 200);
        const auto out = throughSource(source, {narrow.get()});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->width, 64);
        EXPECT_EQ(out[0]->height, 48);
        EXPECT_LT(std::abs(plane(out[0].get(), 0, 32, 24) - 200), 4);
        EXPECT_LT(plane(out[0].get(), 0, 4, 24), 20); // a black bar on either side
        EXPECT_LT(plane(out[0].get(), 0, 60, 24), 20);
    }
    // None of the four blocks may have logged an error.
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// The clock is injected and advances 40000 microseconds per frame. The expected times fit a gap of
// at least 100000 microseconds between previews: after 0, the first clock value at or past 100000
// is 120000. That gives 9 previews over the 25 frames.
TEST_F(FrameHooksTest, PreviewsAreThrottledToTenASecond)
{
    TFrameHooks hooks;
    std::int64_t now = 0;
    hooks.Clock = [&now] { return now; };
    std::vector<std::int64_t> shown;
    hooks.SetPreviewDispatch([&](TPreviewInfo& info) {
        shown.push_back(info.PTS);
        EXPECT_EQ(info.Bitmap->width(), 320);
    });
    // With the bitmap flag set, the dispatch receives a bitmap of the encoded picture, which is
    // 320 wide.
    hooks.SetPreviewFlags(kPreviewBitmapFlag);
    FramePtr encoded = makeFrame(320, 240, AV_PIX_FMT_YUV420P);
    for (int i = 0; i < 25; ++i) { // one second at 25 fps
        hooks.PreviewStep(encoded.get(), i * 40000);
        now += 40000;
    }
    EXPECT_EQ(shown, (std::vector<std::int64_t>{0, 120000, 240000, 360000, 480000, 600000,
                                                720000, 840000, 960000}));
}

// A preview step with only the window flag leaves the flags as they were. A previewer accepts
// pictures while visible; after CloseByUser it hides, and Show returns false.
TEST_F(FrameHooksTest, ClosingThePreviewWindowStopsPreviewsOnly)
{
    TFrameHooks hooks;
    std::int64_t now = 0;
    hooks.Clock = [&now] { return now; };
    hooks.SetPreviewFlags(kPreviewWindowFlag);
    FramePtr encoded = makeFrame(160, 120, AV_PIX_FMT_YUV420P);
    hooks.PreviewStep(encoded.get(), 0);
    EXPECT_EQ(hooks.PreviewFlags(), kPreviewWindowFlag);

    TPreviewer previewer;
    EXPECT_TRUE(previewer.Show(TBitmap(16, 16), 1, 0));
    EXPECT_TRUE(previewer.IsVisible());
    previewer.CloseByUser();
    EXPECT_FALSE(previewer.IsVisible());
    EXPECT_FALSE(previewer.Show(TBitmap(16, 16), 2, 40000));
}

} // namespace
