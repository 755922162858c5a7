/*
 * Tests for the preset path: the built-in libx264 preset table and its lookup, the translation of
 * old option spellings into current libx264 private options, presets loaded through "vpre", "fpre"
 * and "apre" by codec-qualified name or by file path, strict parsing of preset files, and the
 * H.264 level picker. The PresetTest fixture adds a temporary directory. writePreset puts preset
 * files there, and the option table `table` inherited from EngineTest then reads them by path.
 * Tests that run several tasks on one table call ResetTask between them, so nothing set by one
 * task carries into the next.
 */
#include "engine_test_support.h"

#include "media/engine/av_holders.h"
#include "media/engine/h264_levels.h"
#include "media/engine/preset_translation.h"
#include "media/engine/presets.h"

#include <QFile>
#include <QTemporaryDir>

using namespace zelvo;
using namespace zelvo::test;

namespace {

class PresetTest : public EngineTest {
protected:
    // Writes `text` unchanged into the temporary directory and returns the full path. A failed
    // open is only a non-fatal expectation, so the path still comes back. The QFile closes when it
    // goes out of scope, so the file is complete before ParseOption reads it.
    QString writePreset(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // Lives as long as the fixture, so every preset file written in a test goes away with it.
    QTemporaryDir dir;
};

TEST(BuiltinPresets, TableOrderAndTexts) {
    const QList<TBuiltinPreset>& presets = BuiltinPresets();
    // The indices checked below fix the order of the table as well as its size: the first-pass
    // variants come before the device presets at 36 to 39.
    ASSERT_EQ(presets.size(), 40);
    EXPECT_EQ(presets[0].name, "libx264-baseline");
    EXPECT_EQ(presets[6].name, "libx264-fastfirstpass");
    EXPECT_EQ(presets[35].name, "libx264-veryslow_firstpass");
    EXPECT_EQ(presets[36].name, "libx264-psp");
    EXPECT_EQ(presets[39].name, "libx264-mp4");
    EXPECT_EQ(presets[0].text, "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n");
    // Lookup ignores case, since the upper-case name still finds the lower-case entry, and the
    // result is an optional holding the preset text.
    EXPECT_EQ(FindBuiltinPreset("LIBX264-IPOD640"),
              "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\n"
              "bufsize=10000000\nwpredp=0\n");
    // The iPod device preset: no B-frames line, no B-partition.
    const QString ipod = *FindBuiltinPreset("libx264-ipod");
    // startsWith and endsWith fix the order of the lines, not only their presence.
    EXPECT_TRUE(ipod.startsWith("coder=0\nflags=+loop\nlevel=30\n"));
    EXPECT_TRUE(ipod.contains("\npartitions=+parti4x4+parti8x8+partp8x8\n"));
    EXPECT_FALSE(ipod.contains("bf="));
    EXPECT_TRUE(
        ipod.endsWith("b=1000000\nmaxrate=1250000\nbufsize=4000000\nbt=256000\nsc_threshold=40\n"));
    // Lookup wants the full name; the bare device name finds nothing here.
    EXPECT_FALSE(FindBuiltinPreset("ipod").has_value());
}

TEST(PresetTranslation, OldOptionsBecomeTodaysOptions) {
    struct Row {
        const char* name;
        const char* value;
        QStringList expected; // "name=value" lines
        int skipped;
    };
    // Each old line becomes zero or more new lines. A flag bit with no translation is counted in
    // `skipped` rather than refused, so "+wpred+nosuchbit" yields weightb=1 and one skip. Set
    // partition bits join into one comma list (i8x8,i4x4,p8x8,b8x8 here), all cleared gives
    // "none", and a name with nothing to translate, such as me_range, passes through unchanged.
    const Row rows[] = {
        {"flags2", "-wpred-dct8x8", {"weightb=0", "8x8dct=0"}, 0},
        {"flags2",
         "+bpyramid-mixed_refs+fastpskip-mbtree",
         {"b-pyramid=normal", "mixed-refs=0", "fast-pskip=1", "mbtree=0"},
         0},
        {"flags2", "+wpred+nosuchbit", {"weightb=1"}, 1},
        {"partitions",
         "+parti8x8+parti4x4+partp8x8-partp4x4+partb8x8",
         {"partitions=i8x8,i4x4,p8x8,b8x8"},
         0},
        {"partitions", "-parti8x8-parti4x4-partp8x8-partb8x8", {"partitions=none"}, 0},
        {"directpred", "3", {"direct-pred=3"}, 0},
        {"me_method", "umh", {"motion-est=umh"}, 0},
        {"cqp", "0", {"qp=0"}, 0},
        {"rc_lookahead", "60", {"rc-lookahead=60"}, 0},
        {"me_range", "16", {"me_range=16"}, 0},
    };
    for (const Row& r : rows) {
        // The line is passed whole, together with the name and value already split from it.
        const TPresetTranslation t =
            TranslateBuiltinPresetLine({QString(r.name) + "=" + r.value, r.name, r.value});
        QStringList lines;
        for (const TPresetLine& l : t.lines)
            lines << l.name + "=" + l.value;
        EXPECT_EQ(lines, r.expected) << r.name << "=" << r.value;
        EXPECT_EQ(t.skipped.size(), r.skipped) << r.name << "=" << r.value;
    }
}

// With the video codec named, "vpre ipod" resolves to the built-in "libx264-ipod". Its b=,
// maxrate= and bufsize= lines land on the video codec context as read back below.
TEST_F(PresetTest, CodecQualifiedLookupFindsTheDevicePreset) {
    table.ParseOption("vcodec", "libx264");
    table.ParseOption("vpre", "ipod");
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->bit_rate, 1000000);
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->rc_max_rate, 1250000);
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->rc_buffer_size, 4000000);

    // Without a video codec name there is no "libx264-ipod" to find, and no file "ipod".
    table.ResetTask();
    EXPECT_EQ(refusal([&] { table.ParseOption("vpre", "ipod"); }), "Preset \"ipod\" not found");
    // An empty preset name is accepted without a refusal.
    table.ParseOption("vpre", ""); // nothing to do
}

// Preset files, unlike the built-in table, refuse any line the option table does not accept. The
// message names the file, the raw line and how it was split.
TEST_F(PresetTest, PresetFilesAreStrict) {
    table.ParseOption("vcodec", "libx264");
    const QString unknown = writePreset("unknown", "g=100\nnosuchoption=1\n");
    EXPECT_EQ(refusal([&] { table.ParseOption("vpre", unknown); }),
              (unknown + ": Invalid option or argument: \"nosuchoption=1\", parsed as "
                         "\"nosuchoption\" = \"1\"")
                  .toStdString());

    // The old spellings are translated only in the built-in table.
    const QString old = writePreset("old", "flags2=-wpred\n");
    EXPECT_EQ(refusal([&] { table.ParseOption("vpre", old); }),
              (old + ": Invalid option or argument: \"flags2=-wpred\", parsed as \"flags2\" = "
                     "\"-wpred\"")
                  .toStdString());

    // A "#" line is not a comment in a preset file; it is refused like any line without "=".
    const QString syntax = writePreset("syntax", "g=100\n# a comment\n");
    EXPECT_EQ(refusal([&] { table.ParseOption("fpre", syntax); }),
              (syntax + ": Invalid syntax: \"# a comment\"").toStdString());
    // A key with an empty value is also a syntax error, not an empty setting.
    const QString empty = writePreset("empty", "g=\n");
    EXPECT_EQ(refusal([&] { table.ParseOption("apre", empty); }),
              (empty + ": Invalid syntax: \"g=\"").toStdString());

    // A directory is no preset file, so it gets the same "not found" text as a missing built-in.
    EXPECT_EQ(refusal([&] { table.ParseOption("fpre", dir.path()); }),
              ("Preset \"" + dir.path() + "\" not found").toStdString());
}

TEST_F(PresetTest, PresetFileSetsCodecsAndOptions) {
    // Blank and whitespace-only lines are skipped, CRLF endings and spaces around "=" are
    // accepted, and the upper-case key still matches vcodec.
    const QString path =
        writePreset("good", "  \r\nVCODEC = libx264\r\n\r\ng=100\r\nweightb=0\r\nacodec=copy\n");
    table.ParseOption("fpre", path);
    // vcodec and acodec in a file act as the options would: they set the codec name and stream
    // copy.
    EXPECT_EQ(state().video.codecName, "libx264");
    EXPECT_TRUE(state().audio.streamCopy);
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->gop_size, 100);
}

// Every built-in preset, translated, on a libx264 encoder of the loaded libraries: the
// encoder opens and takes every option.
TEST_F(PresetTest, EveryBuiltinPresetOpensLibx264) {
    const AVCodec* x264 = ff::avcodec.avcodec_find_encoder_by_name("libx264");
    // ASSERT ends the test here when the loaded libraries lack the encoder.
    ASSERT_NE(x264, nullptr) << "this FFmpeg has no libx264";

    // A few translated values, read back from the opened encoder.
    struct Check {
        const char* preset;
        const char* option;
        std::int64_t value;
    };
    const Check checks[] = {
        {"libx264-baseline", "coder", 0},     {"libx264-baseline", "8x8dct", 0},
        {"libx264-baseline", "weightb", 0},   {"libx264-medium", "b-pyramid", 2},
        {"libx264-hq", "direct-pred", 3},     {"libx264-max", "motion-est", 4},
        {"libx264-max", "fast-pskip", 0},     {"libx264-lossless_max", "qp", 0},
        {"libx264-slow", "rc-lookahead", 50}, {"libx264-ipod", "coder", 0},
        // What the presets leave unset keeps its old default: the device presets give
        // Baseline (ipod) and Main without 8x8 transform or B-pyramid (mp4).
        {"libx264-ipod", "8x8dct", 0},        {"libx264-ipod", "weightp", 0},
        {"libx264-ipod", "weightb", 0},       {"libx264-mp4", "coder", 1},
        {"libx264-mp4", "8x8dct", 0},         {"libx264-mp4", "b-pyramid", 0},
        {"libx264-mp4", "mixed-refs", 0},
    };
    // The same for options of the encoder context: B-frames and reference frames.
    struct ContextCheck {
        const char* preset;
        // A pointer to member picks which int field of the opened context is compared.
        int AVCodecContext::*field;
        int value;
    };
    const ContextCheck contextChecks[] = {
        {"libx264-ipod", &AVCodecContext::max_b_frames, 0},
        {"libx264-ipod", &AVCodecContext::refs, 1},
        {"libx264-mp4", &AVCodecContext::max_b_frames, 3},
        {"libx264-ps3", &AVCodecContext::refs, 1},
        {"libx264-hq", &AVCodecContext::refs, 4},
    };

    for (const TBuiltinPreset& preset : BuiltinPresets()) {
        SCOPED_TRACE(preset.name.toStdString());
        // Both resets keep the options and log lines of the previous preset out of this one.
        table.ResetTask();
        clearLog();
        table.ParseOption("vcodec", "libx264");
        ASSERT_NO_THROW(table.ParseOption("vpre", preset.name));
        // Translating a preset may log, but no line may carry llWarning or a lower level value.
        for (const TLogged& l : logLines())
            EXPECT_GT(l.level, llWarning) << l.text.toStdString();

        // Picture size, format and rates are the least a video encoder needs before avcodec_open2
        // accepts it.
        CodecContextPtr encoder(ff::avcodec.avcodec_alloc_context3(x264));
        encoder->width = 160;
        encoder->height = 120;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = {1, 25};
        encoder->framerate = {25, 1};
        AVDictionary* privateOptions = nullptr;
        // Fields the table knows go straight onto the context; the rest go into privateOptions for
        // the encoder.
        table.GenericOptions().ApplyCodecOptions(AVMEDIA_TYPE_VIDEO, encoder.get(),
                                                 &privateOptions);
        int ret;
        {
            // Opening is serialized under CodecLock, like the free at the end of the loop body.
            std::lock_guard lock(CodecLock());
            ret = ff::avcodec.avcodec_open2(encoder.get(), x264, &privateOptions);
        }
        EXPECT_EQ(ret, 0) << ErrorText("avcodec_open2", ret).toStdString();
        // avcodec_open2 removes each entry it consumed from the dictionary, so anything left is an
        // option libx264 did not take.
        EXPECT_EQ(ff::avutil.av_dict_count(privateOptions), 0) << "options libx264 did not take";
        ff::avutil.av_dict_free(&privateOptions);

        for (const Check& c : checks) {
            if (preset.name != c.preset)
                continue;
            // The sentinel survives a failed read, so an option the encoder lacks shows up as a
            // mismatch with -99.
            std::int64_t value = -99;
            ff::avutil.av_opt_get_int(encoder->priv_data, c.option, 0, &value);
            EXPECT_EQ(value, c.value) << c.option;
        }
        for (const ContextCheck& c : contextChecks)
            if (preset.name == c.preset) {
                EXPECT_EQ(encoder.get()->*c.field, c.value);
            }
        // The lock is held while the context is freed and lasts until the end of the loop body.
        std::lock_guard lock(CodecLock());
        encoder.reset();
    }
}

// The lowest level that takes the picture size, the macroblock rate and the peak rate.
TEST(H264Levels, LowestLevelThatTakesTheStream) {
    // Levels are written in tenths (13 is 1.3, 31 is 3.1), and 0 means no level takes the stream.
    // Example: 1280x720 is 80x45 = 3600 macroblocks, and at 60 fps that is 216000 per second,
    // which is above 3.1's 108000 and exactly 3.2's limit, so the result is 32.
    const struct Row {
        int width, height;
        double fps, maxKbits;
        int level;
    } rows[] = {
        {176, 144, 15, 0, 10},         {320, 240, 29.97, 768, 13},   {320, 240, 29.97, 1250, 20},
        {640, 480, 29.97, 0, 30},      {720, 480, 30000.0 / 1001, 0, 30},
        {720, 576, 25, 0, 30},         {1280, 720, 29.97, 0, 31},    {1280, 720, 25, 15000, 32},
        {1280, 720, 60, 0, 32},        {1920, 1080, 29.97, 0, 40},   {1920, 1080, 60, 0, 42},
        {4096, 2160, 60, 0, 52},       {8192, 4320, 30, 0, 0}, // beyond every level
        // Frame size fits 3.0 (1620 macroblocks) but the picture is too wide for it.
        {2048, 128, 10, 0, 31},
    };
    for (const Row& r : rows)
        EXPECT_EQ(H264LevelFor(r.width, r.height, r.fps, r.maxKbits), r.level)
            << r.width << "x" << r.height << "@" << r.fps << " " << r.maxKbits;
    EXPECT_LT(H264LevelRank(10), H264LevelRank(9)); // 1b sits between 1.0 and 1.1
    EXPECT_LT(H264LevelRank(9), H264LevelRank(11));
    EXPECT_LT(H264LevelRank(30), H264LevelRank(31));
    // A number that names no level ranks -1.
    EXPECT_EQ(H264LevelRank(7), -1);
}

} // namespace
