/*
 * Checks how TOptionTable turns option names and text values into the shared TOptionState, the
 * generic codec, container and scaler contexts, and log lines. Each test starts from the table the
 * fixture resets, calls ParseOption, ApplyTarget or SetGenericOption, and then reads state(),
 * codec(kind) or the collected log. Refusals are compared by their FFmpegException message through
 * refusal(). Row-driven tests call ResetTask, and clearLog where the log matters, before each row,
 * because state and log otherwise carry over from call to call. A few settings are also checked
 * after being applied to real libavformat or libavcodec contexts.
 */
#include "engine_test_support.h"

#include "media/engine/av_holders.h"

#include <cmath>

using namespace zelvo;
using namespace zelvo::test;

namespace {

// Returns the value stored under key, or a null QString when the key is absent; av_dict_get also
// returns null for a null dictionary.
QString dictValue(AVDictionary* dict, const char* key)
{
    const AVDictionaryEntry* e = ff::avutil.av_dict_get(dict, key, nullptr, 0);
    return e ? QString::fromUtf8(e->value) : QString();
}

class OptionTableTest : public EngineTest {};

// Each row sets a target either as one "target" value such as "pal-dvd", or as a type and norm
// through ApplyTarget with "pal" as the fallback. It then checks codecs, container, size, rate,
// video bit rate, GOP, sample rate, stereo output, pixel format and aspect. A videoBitRate of 0
// skips that check, and a null pixFmt expects -1, meaning no format set.
TEST_F(OptionTableTest, TargetsSetCodecsSizeRateAndRates)
{
    struct Row {
        const char* option; // "target" value, or empty to call ApplyTarget
        const char* type;
        const char* norm;
        const char* vcodec;
        const char* acodec;
        const char* format;
        int width, height;
        TRational rate;
        std::int64_t videoBitRate; // 0: not set by the target
        int gop;
        int sampleRate;
        const char* pixFmt; // nullptr: unchanged
        double aspect;
    };
    const Row rows[] = {
        {"pal-dvd",
         "",
         "",
         "mpeg2video",
         "ac3",
         "dvd",
         720,
         576,
         {25, 1},
         6000000,
         15,
         48000,
         nullptr,
         16.0 / 9},
        {"",
         "vcd",
         "ntsc",
         "mpeg1video",
         "mp2",
         "vcd",
         352,
         240,
         {30000, 1001},
         1150000,
         18,
         44100,
         nullptr,
         4.0 / 3},
        {"film-svcd",
         "",
         "",
         "mpeg2video",
         "mp2",
         "svcd",
         480,
         480,
         {24000, 1001},
         2040000,
         18,
         44100,
         nullptr,
         4.0 / 3},
        {"", "dv50", "pal", "", "", "dv", 720, 576, {25, 1}, 0, 12, 48000, "yuv422p", 0},
        {"ntsc-dv", "", "", "", "", "dv", 720, 480, {30000, 1001}, 0, 12, 48000, "yuv411p", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.option) + r.type + "/" + r.norm);
        // Resetting keeps one target's settings from showing up in the next row.
        table.ResetTask();
        if (*r.option)
            table.ParseOption("target", r.option);
        else
            table.ApplyTarget(r.type, r.norm, "pal");
        EXPECT_EQ(state().video.codecName, QString::fromLatin1(r.vcodec));
        EXPECT_EQ(state().audio.codecName, QString::fromLatin1(r.acodec));
        EXPECT_EQ(state().formatName, QString::fromLatin1(r.format));
        EXPECT_EQ(state().frameWidth, r.width);
        EXPECT_EQ(state().frameHeight, r.height);
        EXPECT_EQ(state().frameRate, r.rate);
        if (r.videoBitRate) {
            EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->bit_rate, r.videoBitRate);
        }
        EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->gop_size, r.gop);
        EXPECT_EQ(state().audioSampleRate, r.sampleRate);
        EXPECT_EQ(state().audioChannels, 2);
        // The expected value is the library's enum value for the named format, so "yuv422p" is
        // compared as a number.
        EXPECT_EQ(state().pixelFormat, r.pixFmt ? int(ff::avutil.av_get_pix_fmt(r.pixFmt)) : -1);
        EXPECT_NEAR(state().frameAspectRatio, r.aspect, 1e-9);
    }
}

TEST_F(OptionTableTest, DvdTargetCarriesMuxerAndAudioSettings)
{
    // The target must turn this mono setting into stereo.
    state().audioChannels = 1;
    table.ParseOption("target", "pal-dvd");
    EXPECT_EQ(state().audioChannels, 2); // mono becomes stereo
    EXPECT_EQ(codec(AVMEDIA_TYPE_AUDIO)->bit_rate, 448000);
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->rc_max_rate, 9000000);
    // The target is logged once with its 16:9 assumption.
    EXPECT_EQ(logged(llInfo, "Assuming 16:9 for aspect ratio"), 1);

    // The packet size is a container option, the mux rate one of the DVD muxer.
    AVFormatContext* raw = nullptr;
    // A real DVD output context receives the format options. packet_size is written on the context
    // itself, while muxrate goes into the dictionary for the muxer. The caller owns that
    // dictionary, hence the av_dict_free.
    ASSERT_GE(ff::avformat.avformat_alloc_output_context2(&raw, nullptr, "dvd", nullptr), 0);
    AllocatedFormatContextPtr out(raw);
    AVDictionary* privateOptions = nullptr;
    table.GenericOptions().ApplyFormatOptions(out.get(), &privateOptions);
    EXPECT_EQ(out->packet_size, 2048u);
    EXPECT_EQ(dictValue(privateOptions, "muxrate"), "10080000");
    ff::avutil.av_dict_free(&privateOptions);
}

// With norm "auto", a rate of 25 gives PAL (576 lines), while 30000/1001 and 24000/1001 give NTSC
// (480). Otherwise the input rates are tried, and the 25 in the fourth row decides for PAL. With
// no match, the fallback decides: "ntsc" and "film" give NTSC, anything else PAL. Each detection
// logs its assumption once at verbose level.
TEST_F(OptionTableTest, TargetNormDetection)
{
    struct Row {
        TRational rate;
        QList<TRational> inputs;
        const char* fallback;
        int expectedHeight; // 576 PAL, 480 NTSC
    };
    const Row rows[] = {
        {{25, 1}, {}, "ntsc", 576},
        {{30000, 1001}, {}, "pal", 480},
        {{24000, 1001}, {}, "pal", 480},
        {{15, 1}, {{15, 1}, {25, 1}}, "ntsc", 576}, // the first matching input decides
        {{15, 1}, {}, "ntsc", 480},                 // nothing matches: the fallback
        {{15, 1}, {}, "film", 480},
        {{15, 1}, {}, "anything", 576},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate.num << "/" << r.rate.den << " " << r.fallback);
        table.ResetTask();
        clearLog();
        state().frameRate = r.rate;
        // Feeds the InputVideoFrameRates override that the detection reads.
        table.inputRates = r.inputs;
        table.ApplyTarget("dvd", "auto", r.fallback);
        EXPECT_EQ(state().frameHeight, r.expectedHeight);
        EXPECT_EQ(logged(llVerbose, r.expectedHeight == 576 ? "Assuming PAL for target."
                                                            : "Assuming NTSC for target."),
                  1);
    }
    // A given norm is taken as it is, without a message.
    table.ResetTask();
    clearLog();
    // An explicit norm wins over the fallback and logs nothing.
    table.ApplyTarget("dvd", "pal", "ntsc");
    EXPECT_EQ(state().frameHeight, 576);
    EXPECT_EQ(logged(llVerbose, "Assuming PAL for target."), 0);
}

// A value below 1000 warns, whether it is given through "ab" (128) or "vb" (999). 800000 and 64000
// do not warn. A plain "b" sets the bit rate of both the video and the audio contexts.
TEST_F(OptionTableTest, BitrateBelowOneThousandWarns)
{
    const QString warning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    table.ParseOption("ab", "128");
    EXPECT_EQ(codec(AVMEDIA_TYPE_AUDIO)->bit_rate, 128);
    EXPECT_EQ(logged(llWarning, warning), 1);

    clearLog();
    table.ParseOption("vb", "800000"); // "b" of the video context, through the prefix retry
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->bit_rate, 800000);
    table.ParseOption("b", "64000");
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->bit_rate, 64000);
    EXPECT_EQ(codec(AVMEDIA_TYPE_AUDIO)->bit_rate, 64000);
    EXPECT_EQ(logged(llWarning, warning), 0);

    table.ParseOption("vb", "999");
    EXPECT_EQ(logged(llWarning, warning), 1);
}

// Each row starts from 320x240. A band equal to or larger than its side is refused with the
// message and leaves the size alone, for example croptop 240. One pixel short of the side is
// accepted: cropbottom 239 leaves a height of 1. Zero and negative values change nothing. The
// deprecation warning is logged once, and only for an accepted positive band.
TEST_F(OptionTableTest, CropReducesTheFrameOrRefuses)
{
    const std::string vertical = "Vertical crop dimensions are outside the range of the original "
                                 "image.\nRemember to crop first and scale second.";
    const std::string horizontal = "Horizontal crop dimensions are outside the range of the "
                                   "original image.\nRemember to crop first and scale second.";
    struct Row {
        const char* option;
        const char* value;
        int width, height;
        std::string error;
    };
    const Row rows[] = {
        {"croptop", "10", 320, 230, ""},        {"cropbottom", "239", 320, 1, ""},
        {"croptop", "240", 320, 240, vertical}, {"cropbottom", "300", 320, 240, vertical},
        {"cropleft", "20", 300, 240, ""},       {"cropright", "320", 320, 240, horizontal},
        {"croptop", "0", 320, 240, ""},         {"cropleft", "-5", 320, 240, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.option) + " " + r.value);
        table.ResetTask();
        clearLog();
        state().frameWidth = 320;
        state().frameHeight = 240;
        EXPECT_EQ(refusal([&] { table.ParseOption(r.option, r.value); }),
                  r.error.empty() ? "<no exception>" : r.error);
        EXPECT_EQ(state().frameWidth, r.width);
        EXPECT_EQ(state().frameHeight, r.height);
        // Computes whether the row's band was applied, which decides if one deprecation warning is
        // expected.
        const bool applied = r.error.empty() && QString(r.value).toInt() > 0;
        EXPECT_EQ(logged(llWarning, "CropXXX is deprecated in favor of the crop avfilter"),
                  applied ? 1 : 0);
    }

    // The same side cropped again (a second output) replaces the band.
    table.ResetTask();
    // 240 - 10 - 20 = 210. A second croptop of 10 keeps 210, so the earlier top band is given back
    // before the new one is taken. A croptop of 30 then gives 240 - 30 - 20 = 190, and cropTop
    // holds 30.
    state().frameHeight = 240;
    table.ParseOption("croptop", "10");
    table.ParseOption("cropbottom", "20");
    table.ParseOption("croptop", "10");
    EXPECT_EQ(state().frameHeight, 210);
    table.ParseOption("croptop", "30");
    EXPECT_EQ(state().frameHeight, 190);
    EXPECT_EQ(state().cropTop, 30);
}

TEST_F(OptionTableTest, QuantizerMatrices)
{
    QStringList numbers;
    for (int i = 1; i <= 64; ++i)
        numbers << QString::number(i);
    // Sixty-four comma-separated coefficients, 1 to 64, are stored in order.
    table.ParseOption("intra_matrix", numbers.join(','));
    ASSERT_TRUE(state().intraMatrix.has_value());
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ((*state().intraMatrix)[i], i + 1);

    const QString ten = QStringList(numbers.mid(0, 10)).join(',');
    // With only ten numbers the message names coeff 9, and the inter matrix stays unset.
    EXPECT_EQ(refusal([&] { table.ParseOption("inter_matrix", ten); }),
              ("Syntax error in matrix \"" + ten + "\" at coeff 9").toStdString());
    EXPECT_FALSE(state().interMatrix.has_value());

    // A zero coefficient would be a divisor in the encoder; the old matrix stays.
    QStringList withZero = numbers;
    withZero[5] = "0";
    EXPECT_NE(refusal([&] { table.ParseOption("intra_matrix", withZero.join(',')); }),
              "<no exception>");
    // The refused matrix leaves the earlier one in place: index 5 still holds 6.
    EXPECT_EQ((*state().intraMatrix)[5], 6);
}

TEST_F(OptionTableTest, TimestampScaleOfTheNextInput)
{
    table.inputs = 2;
    // With two inputs already counted, the scale goes to the next input, index 2. Stream 3 gets
    // 0.5, while the same stream of input 0 keeps 1.0.
    table.ParseOption("itsscale", "3:0.5");
    EXPECT_EQ(state().inputTsScale[2][3], 0.5);
    EXPECT_EQ(state().inputTsScale[0][3], 1.0);

    const TOptionState before = state();
    EXPECT_EQ(refusal([&] { table.ParseOption("itsscale", "25:2"); }),
              "stream index over MAX_STREAMS(20)");
    // Stream 20 is refused like 25, so the valid indexes lie below 20. Neither refusal changes the
    // state.
    EXPECT_EQ(refusal([&] { table.ParseOption("itsscale", "20:2"); }),
              "stream index over MAX_STREAMS(20)");
    EXPECT_TRUE(state() == before);
}

TEST_F(OptionTableTest, UnknownNameChangesNothing)
{
    const TOptionState before = state();
    // Unknown names are dropped without effect: no state change, no generic option recorded and no
    // log line.
    table.ParseOption("no_such_option_anywhere", "42");
    table.ParseOption("xyzzy", "");
    EXPECT_TRUE(state() == before);
    EXPECT_TRUE(table.GenericOptions().SetNames().isEmpty());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(OptionTableTest, RefusedValuesRaiseTheirMessages)
{
    // The rows run without a reset, so this rate stays set, and "pal-cd" is refused for its type
    // rather than for a missing rate.
    table.ParseOption("r", "25"); // lets "target" reach the type check
    struct Row {
        const char* name;
        const char* value;
        const char* message;
    };
    // Each value is refused with exactly this message, except the "<no exception>" rows, which are
    // accepted. The bitstream filter name is trimmed in its message, while the vhook value keeps
    // its spaces.
    const Row rows[] = {
        {"r", "fast", "Incorrect frame rate"},
        {"r", "-25", "Incorrect frame rate"},
        {"s", "huge", "Incorrect frame size"},
        {"s", "320x", "Incorrect frame size"},
        {"aspect", "0", "Incorrect aspect ratio specification."},
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "wide", "Incorrect aspect ratio specification."},
        {"pix_fmt", "yuv999", "Unknown pixel format requested: yuv999"},
        {"sample_fmt", "s17", "Unknown sample format requested: s17"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"streamid", "1",
         "Invalid value \"1\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid",
         "1:", "Invalid value \"1:\" for option \"streamid\", required syntax is \"index:value\""},
        {"metadata", "title", "Missing ="},
        {"t", "soon", "Invalid duration specification for t: soon"},
        {"ss", "1:xx", "Invalid duration specification for ss: 1:xx"},
        {"timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"},
        {"padleft", "8", "Please use vfilters=pad"},
        {"threads", "2", "TODO: option - threads"},
        {"vbsf", "no_such_bsf", "Unknown bitstream filter no_such_bsf"},
        {"absf", " no_such_bsf=1 ", "Unknown bitstream filter no_such_bsf=1"},
        {"target", "pal-cd", "Unknown target type"},
        {"newvideo", "", "At least one output file must be specified"},
        {"vhook", "  ", "Failed to add video hook function:   "},
        {"vol", "loud", "'loud' is not a valid integer value"},
        {"v", "1.5", "'1.5' is not a valid integer value"},
        {"muxdelay", "0,7", "'0,7' is not a valid floating point value"},
        {"map", "0:x", "'0:x' is not a valid integer value"},
        {"map_meta_data", "0", "'0' is not a valid integer value"},
        // What the loaded libraries cannot do is refused, not taken and ignored.
        {"sameq", "1",
         "sameq is not supported: the decoders of FFmpeg 5.1 report no quantizer per picture, "
         "so the input's quality cannot be kept. Use qscale (a fixed quantizer, e.g. "
         "qscale=3) or a bitrate instead."},
        {"sameq", "yes",
         "sameq is not supported: the decoders of FFmpeg 5.1 report no quantizer per picture, "
         "so the input's quality cannot be kept. Use qscale (a fixed quantizer, e.g. "
         "qscale=3) or a bitrate instead."},
        {"sameq", "0", "<no exception>"},
        {"me_threshold", "5",
         "me_threshold is not supported: the encoders of FFmpeg 5.1 have no motion estimation "
         "threshold. Leave the option out (0 is accepted and changes nothing)."},
        {"me_threshold", "0", "<no exception>"},
        {"me_threshold", "low", "'low' is not a valid integer value"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(refusal([&] { table.ParseOption(r.name, r.value); }), r.message)
            << r.name << " " << r.value;

    // A target without a frame rate cannot guess its norm.
    table.ResetTask();
    // After the reset no frame rate is set, so a target with no norm given cannot pick one.
    EXPECT_EQ(refusal([&] { table.ParseOption("target", "dvd"); }), "frame_rate is invalid.");

    // Tags that are not four characters long raise EAssertionFailed, not FFmpegException.
    for (const char* tag : {"vtag", "atag", "stag"})
        EXPECT_THROW(table.ParseOption(tag, "mp4"), EAssertionFailed) << tag;
    try {
        table.ParseOption("vtag", "h2645");
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "video tag parameter must be 4 chars");
    }
}

TEST_F(OptionTableTest, ParsedValuesReachTheState)
{
    // "00:01:02.5" is 62.5 s, which is 62500000 microseconds, and sets both the recording time and
    // the total duration.
    table.ParseOption("t", "00:01:02.5");
    EXPECT_EQ(state().recordingTime, 62500000);
    EXPECT_EQ(state().totalDuration, 62500000);
    table.ParseOption("ss", "-1.5");
    EXPECT_EQ(state().startTime, -1500000);
    table.ParseOption("timestamp", "2010-06-15 12:00:00Z");
    EXPECT_EQ(state().recTimestamp, 1276603200);
    table.ParseOption("r", "ntsc");
    EXPECT_EQ(state().frameRate, (TRational{30000, 1001}));
    table.ParseOption("s", "vga");
    EXPECT_EQ(state().frameWidth, 640);
    EXPECT_EQ(state().frameHeight, 480);
    table.ParseOption("aspect", "16:9");
    EXPECT_DOUBLE_EQ(state().frameAspectRatio, 16.0 / 9);
    table.ParseOption("aspect", "2.35");
    EXPECT_DOUBLE_EQ(state().frameAspectRatio, 2.35);

    table.ParseOption("map", "0:1");
    // 0x1 is 1 and 010 is octal 8, so the second map reads input 1, stream 8, synced to 1.2.
    table.ParseOption("map", "0x1.010:1.2"); // C-style numbers: hexadecimal and octal
    ASSERT_EQ(state().streamMaps.size(), 2);
    EXPECT_EQ(state().streamMaps[0], (TStreamMap{0, 1, 0, 1}));
    EXPECT_EQ(state().streamMaps[1], (TStreamMap{1, 8, 1, 2}));
    table.ParseOption("map_meta_data", "1:0");
    EXPECT_EQ(state().metaDataMaps.value(0), (TMetaDataMap{1, 0}));

    // The text is split at its first '=', so the value may itself contain '='.
    table.ParseOption("metadata", "comment=a=b");
    EXPECT_EQ(state().metadata.value(0), (TMetadataPair{"comment", "a=b"}));
    table.ParseOption("streamid", "2:33");
    EXPECT_EQ(state().streamIds[2], 33);
    table.ParseOption("vtag", "avc1");
    EXPECT_EQ(state().video.tag, MKTAG('a', 'v', 'c', '1'));

    // "copy" sets stream copy, and naming a codec afterwards clears it again.
    table.ParseOption("vcodec", "copy");
    EXPECT_TRUE(state().video.streamCopy);
    table.ParseOption("vcodec", "libx264");
    EXPECT_FALSE(state().video.streamCopy);
    EXPECT_EQ(state().video.codecName, "libx264");
    table.ParseOption("acodec", "");
    EXPECT_TRUE(state().audio.codecName.isEmpty());

    // An entry with an empty name and an empty absf value add nothing, leaving one video filter.
    table.ParseOption("vbsf", "h264_mp4toannexb");
    table.ParseOption("vbsf", "=ignored");
    table.ParseOption("absf", "");
    ASSERT_EQ(state().video.bitstreamFilters.size(), 1);
    EXPECT_EQ(state().video.bitstreamFilters[0].name, "h264_mp4toannexb");
    EXPECT_TRUE(state().audio.bitstreamFilters.isEmpty());

    table.ParseOption("shortest", "yes");
    table.ParseOption("an", "0");
    table.ParseOption("copyts", "0");
    EXPECT_TRUE(state().shortest);
    EXPECT_FALSE(state().audio.disable);
    EXPECT_TRUE(state().copyTimestamps);

    table.ParseOption("ar", "22050");
    table.ParseOption("ac", "1");
    EXPECT_EQ(state().audioSampleRate, 22050);
    EXPECT_EQ(state().audioChannels, 1);
    // pgmyuv is taken as image2 with the compatibility flag set, and an info line is logged.
    table.ParseOption("f", "pgmyuv");
    EXPECT_EQ(state().formatName, "image2");
    EXPECT_TRUE(state().pgmyuvCompat);
    EXPECT_EQ(logged(llInfo, "pgmyuv format is deprecated, use image2"), 1);
}

TEST_F(OptionTableTest, InformationalOptionsOnlyLog)
{
    // These options change no state. Some log "Do nothing", and timelimit logs a warning.
    const TOptionState before = state();
    for (const char* name : {"h", "formats", "i", "y", "benchmark"})
        table.ParseOption(name, "x");
    table.ParseOption("timelimit", "10");
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(logged(llInfo, "Do nothing: option - formats"), 1);
    EXPECT_EQ(logged(llInfo, "Do nothing: option - y"), 1);
    EXPECT_EQ(logged(llWarning, "Warning: -timelimit not implemented on Linux"), 1);

    // The value "list" writes the pixel and sample format tables to the log and leaves pixelFormat
    // at -1.
    table.ParseOption("pix_fmt", "list");
    table.ParseOption("sample_fmt", "list");
    const auto lines = logLines();
    auto has = [&lines](const QString& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const TLogged& l) { return l.text.startsWith(start); });
    };
    EXPECT_TRUE(has("Pixel formats:"));
    EXPECT_TRUE(has("yuv420p "));
    EXPECT_TRUE(has("name "));
    EXPECT_TRUE(has("s16 "));
    EXPECT_EQ(state().pixelFormat, -1);
}

TEST_F(OptionTableTest, StreamAddingOptionsNeedAnOutput)
{
    // With one output, each option calls AddOutputStream with its media kind, in order.
    table.outputs = 1;
    table.ParseOption("newaudio", "");
    table.ParseOption("newvideo", "");
    EXPECT_EQ(table.addedStreams, (QList<int>{AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}));
}

TEST_F(OptionTableTest, GenericSetterReachesEveryOptionSystem)
{
    // Codec options go to each kind that has them and are remembered for later.
    table.ParseOption("g", "48");
    table.ParseOption("flags", "+loop");
    EXPECT_EQ(codec(AVMEDIA_TYPE_VIDEO)->gop_size, 48);
    EXPECT_EQ(table.GenericOptions().SetNames(), (QStringList{"g", "flags"}));

    // Container and scaler options.
    table.ParseOption("packetsize", "1000");
    EXPECT_EQ(table.GenericOptions().FormatContext()->packet_size, 1000u);
    table.ParseOption("sws_flags", "lanczos");
    EXPECT_EQ(table.GenericOptions().ScalerFlags(), SWS_LANCZOS);

    // A codec's own option, checked against the codec chosen for the kind.
    EXPECT_FALSE(table.SetGenericOption("profile", "high")); // no codec that knows "high"
    table.ParseOption("vcodec", "libx264");
    EXPECT_TRUE(table.SetGenericOption("coder", "cavlc"));
    EXPECT_FALSE(table.SetGenericOption("coder", "sideways"));
    EXPECT_EQ(logged(llError, "Invalid value \"sideways\" for option \"coder\""), 1);
    // libx264's own "profile" takes the names the generic one refuses.
    EXPECT_TRUE(table.SetGenericOption("profile", "high"));
    EXPECT_FALSE(table.SetGenericOption("g", "many"));
    EXPECT_EQ(logged(llError, "Invalid value \"many\" for option \"g\""), 1);
    EXPECT_FALSE(table.SetGenericOption("  ", "1"));
    EXPECT_FALSE(table.SetGenericOption("g", " "));

    // Copied onto a real encoder context: "+loop" keeps the encoder's own default flags.
    const AVCodec* x264 = ff::avcodec.avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    CodecContextPtr encoder(ff::avcodec.avcodec_alloc_context3(x264));
    const int defaultFlags = encoder->flags;
    AVDictionary* privateOptions = nullptr;
    table.GenericOptions().ApplyCodecOptions(AVMEDIA_TYPE_VIDEO, encoder.get(), &privateOptions);
    EXPECT_EQ(encoder->gop_size, 48);
    EXPECT_EQ(encoder->flags, defaultFlags | AV_CODEC_FLAG_LOOP_FILTER);
    EXPECT_EQ(dictValue(privateOptions, "coder"), "cavlc");
    EXPECT_EQ(dictValue(privateOptions, "profile"), "high");
    ff::avutil.av_dict_free(&privateOptions);

    // A non-zero codec debug value raises the log level to debug.
    table.ParseOption("debug", "pict");
    EXPECT_EQ(FFLogger().LogLevel(), llDebug);
}

} // namespace
