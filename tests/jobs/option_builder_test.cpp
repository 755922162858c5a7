/*
 * Drives BuildOptions, which turns a profile file, the stored settings for one format code, a job
 * record and a probed source into input and output options for the conversion engine. The fixture
 * rewrites profile.ini (a Format line and an optional EncoderOptions line) and settings.ini
 * (FormatCode plus the picks under formatInfo7) on every build, so each table row changes only the
 * picks, format or encoder options it tests. Prompts go to a recording service whose queued
 * answers decide prompted choices. The tables cover frame size, zoom and crop, disc targets, shown
 * aspect and rotation, tone mapping and deinterlacing, rates, audio and per-row encoder options.
 */
#include "jobs/lv_files_record.h"
#include "jobs/option_builder.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/profile_file.h"
#include "qt_printers.h"

#include <QMap>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavcodec/codec_par.h>
}

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// The settings section is formatInfo followed by the format code, so these two must change
// together.
const QString kCode = "7";
const QString kSection = "formatInfo7";

struct Crop {
    int top = 0, left = 0, bottom = 0, right = 0;
};

struct Built {
    TInputOptions in;
    TOutputOptions out;
};

class OptionBuilder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A video profile with every pick stored; rows change what they test.
    QMap<QString, QString> picks{
        {"paraVideoEncoder", "mpeg4"}, {"paraVideoBitRate", "768"}, {"paraFrameRate", "25"},
        {"paraVideoSize", "320x240"},  {"paraAudioEncoder", "aac"}, {"paraChannel", "2"},
        {"paraVolume", "256"},         {"paraSampleRate", "44100"}, {"paraAudioBitRate", "128"},
    };
    // Written as the profile's Format line. The null row of DiscTargetsCodecsPresetsAndContainers
    // shows that this format picks no container and gives libx264 the mp4 preset.
    QString format = "null";
    QString encoderOptions; // the profile's "EncoderOptions", none when empty

    // Rewrites both ini files from the fixture's current state and runs BuildOptions into fresh
    // option structs. FileName is preset and checked afterwards, because the builder must leave
    // the output name alone.
    Built build(const TlvFilesRecord& job, const TSourceVideo& source)
    {
        writeFile("profile.ini", "[" + kSection + "]\nFormat=" + format + "\n" +
                                     (encoderOptions.isEmpty()
                                          ? QString()
                                          : "EncoderOptions=" + encoderOptions + "\n"));
        QString text = "[settings]\nFormatCode=" + kCode + "\n[" + kSection + "]\n";
        // A null QString leaves the key out, which rows use for a missing pick. An empty but
        // non-null QString is written as a key with no value, so these two cases reach the builder
        // differently.
        for (auto it = picks.cbegin(); it != picks.cend(); ++it)
            if (!it.value().isNull())
                text += it.key() + "=" + it.value() + "\n";
        writeFile("settings.ini", text);
        const IniFile settings(dir.filePath("settings.ini"));
        Built b;
        b.out.FileName = "/out/x_(new).mp4";
        BuildOptions(TProfileFile(dir.filePath("profile.ini")), settings, kCode, job, source, b.in,
                     b.out);
        EXPECT_EQ(b.out.FileName, "/out/x_(new).mp4");
        return b;
    }

    void writeFile(const char* name, const QString& text)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // With the leading field set to 1 the builder keeps video. VideoProfileOnASourceWithoutVideo
    // passes 0 there, with -1 sizes, and gets video disabled. The bit rate defaults to 1000000.
    static TSourceVideo video(int w, int h, int bitRate = 1000000)
    {
        return {1, w, h, bitRate, {}};
    }

    QTemporaryDir dir;
    // Swaps in a recording prompt service for the fixture's lifetime; tests read its requests and
    // queue its answers.
    ScopedRecordingPrompts prompts;
};

TEST_F(OptionBuilder, FrameSizeZoomAndFilters)
{
    // Crop is given as top, left, bottom, right, but the expected crop columns run top, bottom,
    // left, right. An empty frameSize and aspect mean the builder leaves those fields unset and
    // does all the sizing in the filter text.
    const struct Row {
        const char* name;
        int sw, sh;
        const char* size;
        const char* zoom;
        Crop crop;
        const char* encoder;
        // expected
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int cropTop, cropBottom, cropLeft, cropRight;
    } rows[] = {
        // clang-format off
        {"lbox wide source", 1280, 720, "320x240", "lbox", {}, "mpeg4",
         "320x180", "320:180", "pad=320:240:0:30", 0, 0, 0, 0},
        // Only scaled: no bars, so no pad to run.
        {"lbox equal shape", 640, 480, "320x240", "lbox", {}, "mpeg4",
         "320x240", "320:240", "", 0, 0, 0, 0},
        {"lbox tall source", 480, 640, "320x240", "lbox", {}, "mpeg4",
         "180x240", "180:240", "pad=320:240:70:0", 0, 0, 0, 0},
        // The bars follow the cropped picture's shape, so the crop does not squeeze it.
        {"lbox with crop", 720, 576, "320x240", "lbox", {8, 0, 8, 0}, "mpeg4",
         "", "", "crop=w=720:h=560:x=0:y=8,scale=308:240,pad=320:240:6:0", 0, 0, 0, 0},
        {"lbox cropping away bars", 720, 576, "320x240", "lbox", {72, 0, 72, 0}, "mpeg4",
         "", "", "crop=w=720:h=432:x=0:y=72,scale=320:192,pad=320:240:0:24", 0, 0, 0, 0},
        {"full stretches", 1280, 720, "320x240", "full", {}, "mpeg4",
         "320x240", "320:240", "", 0, 0, 0, 0},
        {"full takes the job's crop", 720, 576, "640x480", "full", {4, 6, 8, 10}, "mpeg4",
         "640x480", "640:480", "", 4, 8, 6, 10},
        {"pan wide source", 1280, 720, "320x240", "pan", {}, "mpeg4",
         "320x240", "320:240", "", 0, 0, 160, 160},
        {"pan tall source", 480, 640, "320x240", "pan", {}, "mpeg4",
         "320x240", "320:240", "", 140, 140, 0, 0},
        {"pan 4:3 source", 640, 480, "320x240", "pan", {}, "mpeg4",
         "320x240", "320:240", "", 0, 0, 0, 0},
        // Odd halves round down to even; the target's own shape decides (480x272).
        {"pan to a wide target", 1920, 1080, "480x272", "pan", {}, "mpeg4",
         "480x272", "480:272", "", 0, 0, 6, 6},
        {"pan keeps the job's top and bottom", 1280, 720, "320x240", "pan", {40, 0, 40, 0}, "mpeg4",
         "320x240", "320:240", "", 40, 40, 212, 212},
        {"center wide source", 1280, 720, "320x240", "center", {}, "mpeg4",
         "", "", "pad=1280:960:0:120:black,scale=320:240", 0, 0, 0, 0},
        {"center tall source", 480, 640, "320x240", "center", {}, "mpeg4",
         "", "", "pad=854:640:186:0:black,scale=320:240", 0, 0, 0, 0},
        {"unknown zoom sets nothing", 640, 480, "320x240", "zoomy", {}, "mpeg4",
         "", "", "", 0, 0, 0, 0},
        {"as source", 640, 480, "as source", "lbox", {}, "mpeg4",
         "640x480", "640:480", "", 0, 0, 0, 0},
        // 4:2:0 encoders take even sizes: an odd source loses its last column and row.
        {"odd source as source", 1921, 1081, "as source", "lbox", {}, "mpeg4",
         "1920x1080", "1920:1080", "", 0, 0, 0, 0},
        {"odd source as source, full", 1921, 1081, "as source", "full", {}, "mpeg4",
         "1920x1080", "1920:1080", "", 0, 0, 0, 0},
        {"width not a number takes the source's", 640, 480, "abcx240", "full", {}, "mpeg4",
         "640x240", "640:240", "", 0, 0, 0, 0},
        {"height 0 takes the source's", 640, 480, "320x0", "full", {}, "mpeg4",
         "320x480", "320:480", "", 0, 0, 0, 0},
        {"h263 above 352 wide", 640, 480, "400x300", "full", {}, "h263",
         "704x576", "704:576", "", 0, 0, 0, 0},
        {"h263 listed size stays", 640, 480, "352x288", "full", {}, "h263",
         "352x288", "352:288", "", 0, 0, 0, 0},
        {"h263 up to 352 wide", 640, 480, "200x150", "full", {}, "h263",
         "352x288", "352:288", "", 0, 0, 0, 0},
        {"h263 narrow stays", 640, 480, "176x100", "full", {}, "h263",
         "176x100", "176:100", "", 0, 0, 0, 0},
        // Only whole list items count as H.263 sizes, not pieces of them.
        {"h263 part of a listed size", 640, 480, "352x28", "full", {}, "h263",
         "352x288", "352:288", "", 0, 0, 0, 0},
        {"other codec keeps 400x300", 640, 480, "400x300", "full", {}, "h263p",
         "400x300", "400:300", "", 0, 0, 0, 0},
        // clang-format on
    };
    // Letterbox worked: 1280x720 into 320x240 scales to 320x180 and pads y by (240-180)/2 = 30,
    // and 480x640 scales to 180x240 and pads x by 70. With 8 cropped top and bottom, 720x560 is
    // limited by height: 720*240/560 = 308.6, taken as 308 and padded by 6. The crop then goes
    // into the filter text and the crop fields stay 0.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        picks["paraVideoSize"] = r.size;
        picks["paraVideoEncoder"] = r.encoder;
        TlvFilesRecord job;
        job.ZoomMode = r.zoom;
        job.CropTop = r.crop.top;
        job.CropLeft = r.crop.left;
        job.CropBottom = r.crop.bottom;
        job.CropRight = r.crop.right;
        // Pan worked: a 4:3 view of 1280x720 is 960 wide, so 160 is cut per side. For 480x272 from
        // 1920x1080 the view is 1905.9 wide and half the rest is 7.06, rounded down to the even 6.
        // With 40 cut top and bottom, 1280x640 gives a view 853.3 wide and 213 per side, kept as
        // 212.
        const Built b = build(job, video(r.sw, r.sh));
        // Center worked: 1280x720 is padded to the 4:3 height 960 at y 120 and then scaled.
        // 480x640 is padded to the width 853.3, taken as 854, at x 186 before the scale.
        EXPECT_EQ(b.out.FrameSize, QString(r.frameSize));
        EXPECT_EQ(b.out.AspectRatio, QString(r.aspect));
        // H.263 rows: a width above 352 becomes 704x576, while 200x150 and the unlisted 352x28
        // become 352x288, and 176x100 stays. h263p gets no such change.
        EXPECT_EQ(b.out.VideoFilters, QString(r.filters));
        EXPECT_EQ(b.out.CropTop, r.cropTop);
        EXPECT_EQ(b.out.CropBottom, r.cropBottom);
        EXPECT_EQ(b.out.CropLeft, r.cropLeft);
        EXPECT_EQ(b.out.CropRight, r.cropRight);
        EXPECT_FALSE(b.out.DisableVideo);
        // None of these sizes is unusable, so no prompt may be raised.
        EXPECT_TRUE(prompts.service.requests.isEmpty());
    }
}

TEST_F(OptionBuilder, UnusableSizeAsksAndNoConvertsAtTheSourceSize)
{
    const struct Row {
        const char* size; // null: key missing
        int answer;
        const char* frameSize;
    } rows[] = {
        {"320x", PromptButton::No, "640x480"},  {"320x", PromptButton::Yes, "320x240"},
        {"x240", PromptButton::No, "640x480"},  {"320", PromptButton::Yes, "320x240"},
        {nullptr, PromptButton::No, "640x480"}, // missing reads "null"
    };
    // Each row queues exactly one answer. No keeps the source's 640x480, and Yes takes the 320x240
    // default named in the prompt; a bare 320 with no x asks as well.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size ? r.size : "missing");
        prompts.service.requests.clear();
        prompts.service.answers = {r.answer};
        picks["paraVideoSize"] = r.size ? QString(r.size) : QString();
        TlvFilesRecord job;
        job.ZoomMode = "full";
        const Built b = build(job, video(640, 480));
        // Exactly one prompt per build, with this fixed text, caption, icon and buttons.
        ASSERT_EQ(prompts.service.requests.size(), 1);
        const PromptRequest& q = prompts.service.requests[0];
        EXPECT_EQ(q.text, "Error output Video Size.Use the default size 320x240?");
        EXPECT_EQ(q.caption, "Warning");
        EXPECT_EQ(q.icon, PromptIcon::Question);
        EXPECT_EQ(q.buttons, PromptButton::Yes | PromptButton::No);
        EXPECT_EQ(b.out.FrameSize, QString(r.frameSize));
    }
}

TEST_F(OptionBuilder, DiscTargetsCodecsPresetsAndContainers)
{
    // In these rows targetType is 1 for VCD, 2 for SVCD and 3 for DVD. targetNorm is 1 for PAL, 2
    // for NTSC and 0 for neither.
    const struct Row {
        const char* format;
        const char* encoder;
        const char* size;
        int targetType, targetNorm;
        const char* aspect; // seen on a source without video, where no later step replaces it
        const char* codec;
        const char* preset;
        const char* container;
    } rows[] = {
        {"PAL-DVD", "mpeg2video", "720x576", 3, 1, "16:9", "mpeg2video", "", ""},
        {"pal-dvd", "mpeg2video", "352x288", 3, 1, "4:3", "mpeg2video", "", ""},
        {"ntsc-dvd", "mpeg2video", "720x576", 3, 2, "4:3", "mpeg2video", "", ""},
        {"ntsc-dvd", "mpeg2video", "720x480", 3, 2, "16:9", "mpeg2video", "", ""},
        {"ntsc-vcd", "mpeg1video", "352x240", 1, 2, "4:3", "mpeg1video", "", ""},
        // An SVCD stays an SVCD: its own target, not the DVD one every MPEG-2 gets.
        {"pal-svcd", "mpeg2video", "480x576", 2, 1, "4:3", "mpeg2video", "", ""},
        {"ntsc-svcd", "mpeg1video", "480x480", 2, 2, "4:3", "mpeg1video", "", ""},
        {"mp4", "mpeg2video", "320x240", 3, 0, "", "mpeg2video", "", ""},
        {"PSP", "libx264", "320x240", 0, 0, "", "libx264", "libx264-psp", "PSP"},
        {"ipod", "libx264", "320x240", 0, 0, "", "libx264", "libx264-ipod", "ipod"},
        {"ps3", "libx264", "320x240", 0, 0, "", "libx264", "libx264-ps3", ""},
        {"null", "libx264", "320x240", 0, 0, "", "libx264", "libx264-mp4", ""},
        {"avi", "wmv3", "320x240", 0, 0, "", "", "", "avi"},
        {"flv", "flv", "320x240", 0, 0, "", "", "", "flv"},
        {"MPEGTS", "MPEG4", "320x240", 0, 0, "", "", "", "MPEGTS"}, // codecs match exactly
        {"3gp", "h263", "176x144", 0, 0, "", "h263", "", "3gp"},
        {"mkv", "mpeg4", "320x240", 0, 0, "", "mpeg4", "", ""},
    };
    // Format names match without regard to case (PAL-DVD and pal-dvd agree), and an mpeg2video
    // encoder gets target 3 even under mp4. On a DVD target the aspect is 16:9 only for the norm's
    // own full size, 720x576 for PAL and 720x480 for NTSC, and 4:3 for other sizes.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + r.encoder);
        format = r.format;
        picks["paraVideoEncoder"] = r.encoder;
        picks["paraVideoSize"] = r.size;
        TlvFilesRecord job;
        // TSourceVideo{} has no video, so video is disabled and no frame size is set. Codec,
        // target, aspect and preset are still filled.
        const Built none = build(job, TSourceVideo{});
        EXPECT_EQ(none.out.TargetType, r.targetType);
        EXPECT_EQ(none.out.TargetNorm, r.targetNorm);
        EXPECT_EQ(none.out.AspectRatio, QString(r.aspect));
        // wmv3, flv and upper-case MPEG4 leave VideoCodec empty. libx264 takes a device preset for
        // PSP, ipod or ps3 and libx264-mp4 otherwise.
        EXPECT_EQ(none.out.VideoCodec, QString(r.codec));
        EXPECT_EQ(none.out.VideoPreset, QString(r.preset));
        EXPECT_TRUE(none.out.DisableVideo);
        EXPECT_TRUE(none.out.FrameSize.isEmpty());

        // The container is chosen only for a source with video.
        const Built withVideo = build(job, video(640, 480));
        // Of these formats, PSP, ipod, avi, flv, MPEGTS and 3gp come back as FileFormat. The disc
        // formats, ps3, null, mp4 and mkv give none.
        EXPECT_EQ(withVideo.out.FileFormat, QString(r.container));
        EXPECT_EQ(withVideo.out.VideoCodec, QString(r.codec));
        EXPECT_FALSE(withVideo.out.DisableVideo);
    }
}

// Disc and DV pictures show at 4:3 or 16:9 whatever their pixel count: the bars and the
// written aspect follow the screen, so a film keeps its shape.
// The picture as a player shows it decides: turned upright, and in its pixels' shape.
TEST_F(OptionBuilder, ShownPictureDecidesSizeAndShape)
{
    // A sample aspect of 64:45 makes 720x576 show as 1024x576, which is 16:9, and 16:15 shows it
    // as 768x576, which is 4:3. NTSC 720x480 at 32:27 shows as 853.3x480. The phone rows give 0:1
    // and are sized as square pixels.
    const struct Row {
        const char* name;
        int sw, sh, sarNum, sarDen, rotation;
        const char* size;
        const char* zoom;
        // expected
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int cropLeft, cropRight;
        const char* sourceFilters;
    } rows[] = {
        // clang-format off
        {"PAL 16:9 letterboxed", 720, 576, 64, 45, 0, "320x240", "lbox",
         "320x180", "320:180", "pad=320:240:0:30", 0, 0, ""},
        {"PAL 4:3 only scaled", 720, 576, 16, 15, 0, "320x240", "lbox",
         "320x240", "320:240", "", 0, 0, ""},
        {"NTSC 16:9 letterboxed", 720, 480, 32, 27, 0, "320x240", "lbox",
         "320x180", "320:180", "pad=320:240:0:30", 0, 0, ""},
        {"PAL 16:9 as source keeps its pixels", 720, 576, 64, 45, 0, "as source", "lbox",
         "720x576", "16:9", "", 0, 0, ""},
        {"PAL 16:9 as source, full", 720, 576, 64, 45, 0, "as source", "full",
         "720x576", "16:9", "", 0, 0, ""},
        {"PAL 16:9 pan and scan to 4:3", 720, 576, 64, 45, 0, "320x240", "pan",
         "320x240", "320:240", "", 90, 90, ""},
        // The filters make square pixels; the stored size as aspect tells the engine so.
        {"PAL 16:9 centred in 4:3", 720, 576, 64, 45, 0, "320x240", "center",
         "", "720:576", "pad=720:768:0:96:black,scale=320:240", 0, 0, ""},
        {"upright phone picture letterboxed", 1920, 1080, 0, 1, 90, "320x240", "lbox",
         "136x240", "136:240", "pad=320:240:92:0", 0, 0, "transpose=clock"},
        {"upside down stays 16:9", 1280, 720, 0, 1, 180, "320x240", "lbox",
         "320x180", "320:180", "pad=320:240:0:30", 0, 0, "hflip,vflip"},
        {"turned as source", 1280, 720, 0, 1, 270, "as source", "lbox",
         "720x1280", "720:1280", "", 0, 0, "transpose=cclock"},
        {"turned, unknown zoom still gets its size", 1280, 720, 0, 1, 90, "as source", "zoomy",
         "720x1280", "720:1280", "", 0, 0, "transpose=clock"},
        // clang-format on
    };
    // Pan worked: a 4:3 view of the shown 1024x576 is 768 shown pixels, and 768*45/64 = 540 stored
    // pixels, so 90 is cut from each side of the stored 720. Center worked: the shown 1024 width
    // needs a 4:3 height of 768, so 720x576 is padded to 720:768 at y 96 and then scaled.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        picks["paraVideoSize"] = r.size;
        TlvFilesRecord job;
        job.ZoomMode = r.zoom;
        TSourceVideo source = video(r.sw, r.sh);
        source.Info.SampleAspectNum = r.sarNum;
        source.Info.SampleAspectDen = r.sarDen;
        source.Info.Rotation = r.rotation;
        // Rotation 90 stands 1920x1080 upright as 1080x1920. Letterboxed, it is 1080*240/1920 =
        // 135 wide, kept as the even 136 and padded by 92. The turn itself goes to SourceFilters:
        // 90 as transpose=clock, 180 as hflip,vflip and 270 as transpose=cclock.
        const Built b = build(job, source);
        EXPECT_EQ(b.out.FrameSize, QString(r.frameSize));
        EXPECT_EQ(b.out.AspectRatio, QString(r.aspect));
        EXPECT_EQ(b.out.VideoFilters, QString(r.filters));
        EXPECT_EQ(b.out.CropLeft, r.cropLeft);
        EXPECT_EQ(b.out.CropRight, r.cropRight);
        EXPECT_EQ(b.out.SourceFilters, QString(r.sourceFilters));
        // Pixel shape and rotation alone must add no colour tags to ExtOptions.
        EXPECT_FALSE(b.out.ExtOptions.contains("color_")) << b.out.ExtOptions.toStdString();
    }
}

// HDR becomes tagged BT.709 SDR; interlaced pictures are deinterlaced as the profile says.
TEST_F(OptionBuilder, ToneMappingAndDeinterlacing)
{
    const struct Row {
        const char* name;
        int transfer;
        int fieldOrder;
        const char* deinterlace; // nullptr: not stored
        bool bwdif, allPictures, toneMapped;
    } rows[] = {
        {"SDR progressive", AVCOL_TRC_BT709, AV_FIELD_PROGRESSIVE, nullptr, false, false, false},
        {"PQ", AVCOL_TRC_SMPTE2084, AV_FIELD_PROGRESSIVE, nullptr, false, false, true},
        {"HLG", AVCOL_TRC_ARIB_STD_B67, AV_FIELD_UNKNOWN, nullptr, false, false, true},
        {"interlaced, auto by default", AVCOL_TRC_BT709, AV_FIELD_TT, nullptr, true, false, false},
        {"bottom first, auto", AVCOL_TRC_BT709, AV_FIELD_BB, "Auto", true, false, false},
        {"interlaced, off", AVCOL_TRC_BT709, AV_FIELD_TT, "off", false, false, false},
        {"progressive, on", AVCOL_TRC_BT709, AV_FIELD_PROGRESSIVE, "on", true, true, false},
        {"interlaced PQ", AVCOL_TRC_SMPTE2084, AV_FIELD_TB, "auto", true, false, true},
    };
    // A missing deinterlace pick acts as auto, and the word matches without regard to case. Auto
    // runs bwdif only for the interlaced field orders TT, BB and TB, and off never runs it. On
    // always runs it and adds deint=all, so progressive pictures are filtered too.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        picks["paraDeinterlace"] = r.deinterlace ? QString(r.deinterlace) : QString();
        TSourceVideo source = video(1920, 1080);
        source.Info.ColorTransfer = r.transfer;
        source.Info.BitsPerComponent = r.toneMapped ? 10 : 8;
        source.Info.FieldOrder = r.fieldOrder;
        const Built b = build(TlvFilesRecord{}, source);
        const QString f = b.out.SourceFilters;
        EXPECT_EQ(f.contains("bwdif"), r.bwdif) << f.toStdString();
        EXPECT_EQ(f.contains("deint=all"), r.allPictures) << f.toStdString();
        EXPECT_EQ(f.contains("tonemap="), r.toneMapped) << f.toStdString();
        // Fields are woven back before anything else touches the rows.
        EXPECT_EQ(f.startsWith("bwdif"), r.bwdif) << f.toStdString();
        // Tone-mapped output is tagged with BT.709 primaries and transfer on consecutive lines and
        // is forced to 8-bit yuv420p.
        EXPECT_EQ(b.out.ExtOptions.contains("color_primaries=bt709\ncolor_trc=bt709"),
                  r.toneMapped)
            << b.out.ExtOptions.toStdString();
        EXPECT_EQ(b.out.ExtOptions.contains("pix_fmt=yuv420p"), r.toneMapped);
    }
    // An audio-only profile decodes no pictures.
    picks["paraVideoEncoder"] = "";
    TSourceVideo hdr = video(1920, 1080);
    hdr.Info.ColorTransfer = AVCOL_TRC_SMPTE2084;
    // The empty video encoder makes this PQ source get no tone mapping and no other source filter.
    EXPECT_TRUE(build(TlvFilesRecord{}, hdr).out.SourceFilters.isEmpty());
}

TEST_F(OptionBuilder, DiscAndDvPicturesKeepTheirShapeOnScreen)
{
    const struct Row {
        const char* name;
        const char* format;
        const char* encoder;
        const char* size;
        const char* zoom;
        int sw, sh;
        Crop crop;
        // expected
        int targetType;
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int cropTop, cropBottom, cropLeft, cropRight;
    } rows[] = {
        // clang-format off
        {"16:9 film on a wide DVD", "ntsc-dvd", "mpeg2video", "720x480", "lbox", 1280, 720, {},
         3, "720x480", "16:9", "", 0, 0, 0, 0},
        {"4:3 film on a wide DVD", "ntsc-dvd", "mpeg2video", "720x480", "lbox", 640, 480, {},
         3, "540x480", "4:3", "pad=720:480:90:0", 0, 0, 0, 0},
        {"16:9 film on a VCD", "ntsc-vcd", "mpeg1video", "352x240", "lbox", 1280, 720, {},
         1, "352x180", "16:9", "pad=352:240:0:30", 0, 0, 0, 0},
        {"16:9 film on an SVCD", "pal-svcd", "mpeg2video", "480x576", "lbox", 1280, 720, {},
         2, "480x432", "16:9", "pad=480:576:0:72", 0, 0, 0, 0},
        {"16:9 film on PAL DV", "null", "dvvideo", "720x576", "lbox", 1280, 720, {},
         0, "720x432", "16:9", "pad=720:576:0:72", 0, 0, 0, 0},
        {"full fills the disc's screen", "ntsc-dvd", "mpeg2video", "720x480", "full", 640, 480, {},
         3, "720x480", "16:9", "", 0, 0, 0, 0},
        {"pan to a 4:3 DVD", "ntsc-dvd", "mpeg2video", "704x480", "pan", 1280, 720, {},
         3, "704x480", "4:3", "", 0, 0, 160, 160},
        // The disc's own size is scaled to before any filter: the engine crops first.
        {"cropped film on a DVD", "ntsc-dvd", "mpeg2video", "720x480", "lbox", 1280, 720,
         {60, 0, 60, 0}, 3, "720x400", "32:15", "pad=720:480:0:40", 60, 60, 0, 0},
        // clang-format on
    };
    // A 4:3 film on the 16:9 DVD screen of 720x480 is 720*(4/3)/(16/9) = 540 wide, padded by 90. A
    // 16:9 film on a 4:3 VCD of 352x240 stays 352 wide and is 180 high, padded by 30. The SVCD at
    // 480x576 and PAL DV at 720x576 both give 432 high, padded by 72. AspectRatio records the
    // film's shape.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        format = r.format;
        picks["paraVideoEncoder"] = r.encoder;
        picks["paraVideoSize"] = r.size;
        TlvFilesRecord job;
        job.ZoomMode = r.zoom;
        job.CropTop = r.crop.top;
        job.CropLeft = r.crop.left;
        job.CropBottom = r.crop.bottom;
        job.CropRight = r.crop.right;
        // Cropped film: 1280x600 is 32:15, so on the 16:9 screen its height is 480*(16/9)/(32/15)
        // = 400, padded by 40. Unlike the letterbox rows without a disc, the crop stays in the
        // crop fields rather than the filter text. dvvideo under format null takes target 0 yet
        // pads like a disc.
        const Built b = build(job, video(r.sw, r.sh));
        EXPECT_EQ(b.out.TargetType, r.targetType);
        EXPECT_EQ(b.out.FrameSize, QString(r.frameSize));
        EXPECT_EQ(b.out.AspectRatio, QString(r.aspect));
        EXPECT_EQ(b.out.VideoFilters, QString(r.filters));
        EXPECT_EQ(b.out.CropTop, r.cropTop);
        EXPECT_EQ(b.out.CropBottom, r.cropBottom);
        EXPECT_EQ(b.out.CropLeft, r.cropLeft);
        EXPECT_EQ(b.out.CropRight, r.cropRight);
    }
}

// The DVD target holds MPEG-2 to what a DVD takes; an HD picture is no DVD picture.
TEST_F(OptionBuilder, HdMpeg2IsNoDvdAndAsksForMainAtHighLevel)
{
    const struct Row {
        const char* size;
        int sw, sh;
        int targetType;
        const char* ext;
    } rows[] = {
        {"1280x720", 640, 480, 0, "profile=4\nlevel=4"},
        {"1920x1080", 640, 480, 0, "profile=4\nlevel=4"},
        {"720x576", 640, 480, 3, ""},
        {"as source", 1280, 720, 0, "profile=4\nlevel=4"},
        {"as source", 720, 480, 3, ""},
    };
    // An output bigger than a DVD picture, chosen directly or taken from a 1280x720 source, drops
    // the DVD target to 0 and sets profile 4 and level 4 through ExtOptions. 720x576, or a 720x480
    // source, keeps target 3 with no extra options.
    format = "vob";
    picks["paraVideoEncoder"] = "mpeg2video";
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.size) + " from " + std::to_string(r.sw));
        picks["paraVideoSize"] = r.size;
        TlvFilesRecord job;
        job.ZoomMode = "full";
        const Built b = build(job, video(r.sw, r.sh));
        EXPECT_EQ(b.out.TargetType, r.targetType);
        EXPECT_EQ(b.out.ExtOptions, QString(r.ext));
        EXPECT_EQ(b.out.FileFormat, "vob");
    }
}

TEST_F(OptionBuilder, RatesChannelsAndVolume)
{
    const struct Row {
        const char* key;
        const char* value; // null: key missing
        int TOutputOptions::*intField;
        int expected;
    } rows[] = {
        {"paraVideoBitRate", "768", &TOutputOptions::VideoBitrate, 768000},
        {"paraVideoBitRate", "0", &TOutputOptions::VideoBitrate, -1},
        {"paraVideoBitRate", "as source", &TOutputOptions::VideoBitrate, 1234000},
        {"paraVideoBitRate", "1.5", &TOutputOptions::VideoBitrate, 1234000},
        {"paraVideoBitRate", "99999999", &TOutputOptions::VideoBitrate, -1}, // beyond 32 bits
        {"paraVideoBitRate", nullptr, &TOutputOptions::VideoBitrate, 512000},
        {"paraAudioBitRate", "96.5", &TOutputOptions::AudioBitrate, 96500},
        {"paraAudioBitRate", "128", &TOutputOptions::AudioBitrate, 128000},
        {"paraAudioBitRate", "as source", &TOutputOptions::AudioBitrate, -1},
        {"paraAudioBitRate", "-5", &TOutputOptions::AudioBitrate, -1},
        {"paraAudioBitRate", "9,6", &TOutputOptions::AudioBitrate, -1},
        {"paraChannel", "as source", &TOutputOptions::AudioChannels, -1},
        {"paraChannel", "1", &TOutputOptions::AudioChannels, 1},
        {"paraChannel", nullptr, &TOutputOptions::AudioChannels, 2},
        {"paraSampleRate", "22050", &TOutputOptions::AudioSampleRate, 22050},
        {"paraSampleRate", "0", &TOutputOptions::AudioSampleRate, -1},
        {"paraSampleRate", "as source", &TOutputOptions::AudioSampleRate, -1},
        {"paraVolume", "256", &TOutputOptions::AudioVolume, -1},
        {"paraVolume", "512", &TOutputOptions::AudioVolume, 512},
        {"paraVolume", "0", &TOutputOptions::AudioVolume, 0},
        {"paraVolume", nullptr, &TOutputOptions::AudioVolume, -1}, // unchanged, not "3"
    };
    // Video bit rates are kbit/s times 1000, so 768 gives 768000. 0 and the overflowing 99999999
    // give -1, as source and the fraction 1.5 take the source's 1234000, and a missing key gives
    // 512000. Audio takes fractions (96.5 gives 96500) but not a comma or a negative. Volume 256
    // leaves -1, while other whole numbers, 0 included, pass through. Missing channels read as 2.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + (r.value ? r.value : "(missing)"));
        // The picks are saved and restored, so each row changes only its own key.
        const auto saved = picks;
        picks[r.key] = r.value ? QString(r.value) : QString();
        TlvFilesRecord job;
        const Built b = build(job, video(640, 480, 1234000));
        EXPECT_EQ(b.out.*r.intField, r.expected);
        picks = saved;
    }

    const struct {
        const char* value;
        const char* expected;
    } rates[] = {{"29.97", "29.97"}, {"25", "25"}, {"0", ""}, {"as source", ""}, {"25fps", ""}};
    // Frame rate text passes through when it is a positive number, 29.97 included; 0, as source
    // and 25fps leave it empty.
    for (const auto& r : rates) {
        picks["paraFrameRate"] = r.value;
        EXPECT_EQ(build(TlvFilesRecord{}, video(640, 480)).out.FrameRate, QString(r.expected))
            << r.value;
    }
}

TEST_F(OptionBuilder, AudioEncoder)
{
    const struct {
        const char* value;
        const char* codec;
        bool disabled;
    } rows[] = {{"libmp3lame", "libmp3lame", false},
                {"libamr_nb", "libopencore_amrnb", false},
                {"", "", true},
                {nullptr, "", true}};
    // libamr_nb is renamed to libopencore_amrnb; an empty or missing audio encoder disables audio.
    for (const auto& r : rows) {
        picks["paraAudioEncoder"] = r.value ? QString(r.value) : QString();
        const Built b = build(TlvFilesRecord{}, video(640, 480));
        EXPECT_EQ(b.out.AudioCodec, QString(r.codec)) << (r.value ? r.value : "(missing)");
        EXPECT_EQ(b.out.DisableAudio, r.disabled);
    }
}

TEST_F(OptionBuilder, VolumeThatIsNotAWholeNumberStopsTheBuild)
{
    // Even an empty value throws, and the message quotes the offending text in single quotes.
    for (const char* value : {"loud", "", "1.5"}) {
        picks["paraVolume"] = value;
        try {
            build(TlvFilesRecord{}, video(640, 480));
            ADD_FAILURE() << "no exception for " << value;
        } catch (const EConvertError& e) {
            EXPECT_EQ(QString(e.what()), QString("'%1' is not a valid integer value").arg(value));
        }
    }
    // An audio-only profile reads it too.
    picks["paraVideoEncoder"] = "";
    // The volume is still read and checked when the profile has no video encoder.
    picks["paraVolume"] = "x";
    EXPECT_THROW(build(TlvFilesRecord{}, video(640, 480)), EConvertError);
}

TEST_F(OptionBuilder, AudioOnlyProfileOnAVideoSource)
{
    // On an audio-only profile a missing audio encoder becomes libfaac, unlike the video profile
    // in AudioEncoder, where it disables audio.
    picks["paraVideoEncoder"] = "";
    picks["paraAudioEncoder"] = QString(); // default for audio-only profiles
    picks["paraAudioBitRate"] = "192";
    picks["paraChannel"] = "1";
    picks["paraVolume"] = "128";
    format = "avi"; // no container is chosen for audio-only profiles
    TlvFilesRecord job;
    job.ZoomMode = "full";
    const Built b = build(job, video(1280, 720));
    // The input side drops the video stream with vn=1, and subtitles are disabled too.
    EXPECT_EQ(b.in.ExtOptions, "vn=1");
    EXPECT_TRUE(b.out.DisableVideo);
    EXPECT_TRUE(b.out.DisableSubtitle);
    EXPECT_FALSE(b.out.DisableAudio);
    EXPECT_EQ(b.out.AudioCodec, "libfaac");
    EXPECT_EQ(b.out.AudioBitrate, 192000);
    EXPECT_EQ(b.out.AudioChannels, 1);
    EXPECT_EQ(b.out.AudioSampleRate, 44100);
    EXPECT_EQ(b.out.AudioVolume, 128);
    EXPECT_TRUE(b.out.FrameSize.isEmpty());
    EXPECT_TRUE(b.out.VideoCodec.isEmpty());
    EXPECT_TRUE(b.out.FileFormat.isEmpty());
    EXPECT_EQ(b.out.VideoBitrate, -1);
    EXPECT_EQ(b.out.CropTop, -1); // untouched

    // A blank stored encoder also counts as audio-only.
    picks["paraVideoEncoder"] = "   ";
    EXPECT_TRUE(build(job, video(1280, 720)).out.DisableVideo);
}

TEST_F(OptionBuilder, VideoProfileOnASourceWithoutVideo)
{
    TlvFilesRecord job;
    job.ZoomMode = "lbox";
    // The leading 0 with -1 sizes and bit rate disables video, yet the video codec is still named.
    // No frame size, filters or bit rate are set, and letterbox raises no prompt.
    const Built b = build(job, TSourceVideo{0, -1, -1, -1, {}});
    EXPECT_TRUE(b.out.DisableVideo);
    EXPECT_TRUE(b.in.ExtOptions.isEmpty());
    EXPECT_EQ(b.out.VideoCodec, "mpeg4");
    EXPECT_TRUE(b.out.FrameSize.isEmpty());
    EXPECT_TRUE(b.out.VideoFilters.isEmpty());
    EXPECT_EQ(b.out.VideoBitrate, -1);
    EXPECT_EQ(b.out.AudioCodec, "aac");
    EXPECT_EQ(b.out.AudioBitrate, 128000);
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

TEST_F(OptionBuilder, FiltersAreAppendedToOnesAlreadySet)
{
    TlvFilesRecord job;
    job.ZoomMode = "lbox";
    // The settings are written through IniFile here instead of build(), so the output struct can
    // start with a filter already in it.
    IniFile settings(dir.filePath("settings.ini"));
    for (auto it = picks.cbegin(); it != picks.cend(); ++it)
        settings.writeString(kSection, it.key(), it.value());
    TInputOptions in;
    TOutputOptions out;
    out.VideoFilters = "hflip";
    BuildOptions(TProfileFile(dir.filePath("profile.ini")), settings, kCode, job, video(1280, 720),
                 in, out);
    // New filter text is joined to the existing text with a comma.
    EXPECT_EQ(out.VideoFilters, "hflip,pad=320:240:0:30");
    job.ZoomMode = "full"; // no filter text: nothing is appended
    out.VideoFilters = "hflip";
    BuildOptions(TProfileFile(dir.filePath("profile.ini")), settings, kCode, job, video(640, 480),
                 in, out);
    EXPECT_EQ(out.VideoFilters, "hflip");
}

} // namespace

// A row's own settings reach the output one per line, replace the old x264 device presets,
// and decide the picture's depth against the 8-bit rule for deep sources.
TEST_F(OptionBuilder, RowEncoderOptions)
{
    TSourceVideo deep = video(1920, 1080);
    deep.Info.BitsPerComponent = 10;
    const struct Row {
        const char* name;
        const char* encoder;
        const char* options;
        int bits;
        const char* extOptions;
        const char* preset;
    } rows[] = {
        {"old H.264 row", "libx264", "", 8, "", "libx264-mp4"},
        {"old H.264 row, 10-bit source", "libx264", "", 10, "pix_fmt=yuv420p", "libx264-mp4"},
        {"new H.264 row", "libx264", " movflags=+faststart;;profile=high ;level=41", 8,
         "movflags=+faststart\nprofile=high\nlevel=41", ""},
        {"8-bit HEVC row, 10-bit source", "libx265", "vtag=hvc1;pix_fmt=yuv420p", 10,
         "vtag=hvc1\npix_fmt=yuv420p", ""},
        {"10-bit HEVC row, 10-bit source", "libx265", "pix_fmt=yuv420p10le;g=250", 10,
         "pix_fmt=yuv420p10le\ng=250", ""},
        {"AV1 row", "libsvtav1", "preset=8", 8, "preset=8", ""},
        {"VP9 row", "libvpx-vp9", "row-mt=1;cpu-used=4", 8, "row-mt=1\ncpu-used=4", ""},
    };
    // Row options are split on semicolons, trimmed, stripped of empty pieces and joined one per
    // line, and any row options replace the libx264 device preset. A 10-bit source with no row
    // options gains pix_fmt=yuv420p. A row that names pix_fmt keeps its own 8- or 10-bit choice.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        picks["paraVideoEncoder"] = r.encoder;
        encoderOptions = r.options;
        const Built b = build(TlvFilesRecord{}, r.bits > 8 ? deep : video(1920, 1080));
        EXPECT_EQ(b.out.VideoCodec, r.encoder);
        EXPECT_EQ(b.out.ExtOptions, r.extOptions);
        EXPECT_EQ(b.out.VideoPreset, r.preset);
    }
    // An audio row's muxer settings are the output's too.
    picks["paraVideoEncoder"] = "";
    // An audio-only row still passes its options to ExtOptions.
    encoderOptions = "movflags=+faststart";
    const Built audio = build(TlvFilesRecord{}, video(1920, 1080));
    EXPECT_TRUE(audio.out.DisableVideo);
    EXPECT_EQ(audio.out.ExtOptions, "movflags=+faststart");
}
