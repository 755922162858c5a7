// Several audio and subtitle tracks through the task component: "map" lines choose the
// source of every output stream, "newaudio" and "newsubtitle" lines add streams after the
// output opens, each with the next pending codec line.

#include "media/engine/av_holders.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/transcoder/transcoder.h"
#include "qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvo;

namespace {

const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

// One stream as read back from an output file; tone stays 0 for non-audio streams and for audio it
// could not measure.
struct TTrack {
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    QString codec;
    QString language;
    double tone = 0; // audio: Hz, from the zero crossings of the first channel
};

// Sample i of the first channel, full scale 1.
double sample(const AVFrame& f, int i)
{
    // Planar audio keeps channel 0 alone in data[0], so step is 1. Packed audio interleaves the
    // channels, so packed stereo S16 reads sample i at index 2i.
    const auto format = AVSampleFormat(f.format);
    const int step = ff::avutil.av_sample_fmt_is_planar(format) ? 1 : f.ch_layout.nb_channels;
    switch (format) {
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(f.data[0])[i * step];
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const std::int16_t*>(f.data[0])[i * step] / 32768.0;
    // Other formats read as silence, so they count no crossings and their tone stays 0.
    default: return 0;
    }
}

// Every stream of a file; audio decoded for its tone over 0.1-0.9 s of the one-second
// tones, leaving out where encoders prime and pad.
std::vector<TTrack> readTracks(const QString& path)
{
    std::vector<TTrack> tracks;
    AVFormatContext* raw = nullptr;
    // An unreadable file gives an empty list, which fails the size check of the caller.
    if (ff::avformat.avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return tracks;
    InputFormatContextPtr in(raw);
    if (ff::avformat.avformat_find_stream_info(raw, nullptr) < 0)
        return tracks;
    // These per-stream vectors are indexed by stream number; only audio streams get a decoder.
    std::vector<CodecContextPtr> decoders(raw->nb_streams);
    std::vector<std::int64_t> crossings(raw->nb_streams);
    std::vector<double> last(raw->nb_streams), first(raw->nb_streams), final(raw->nb_streams);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        TTrack t;
        t.kind = st->codecpar->codec_type;
        t.codec = QString::fromUtf8(ff::avcodec.avcodec_get_name(st->codecpar->codec_id));
        if (const AVDictionaryEntry* e = ff::avutil.av_dict_get(st->metadata, "language", nullptr, 0))
            t.language = QString::fromUtf8(e->value);
        tracks.push_back(t);
        if (t.kind != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
        decoders[i].reset(ff::avcodec.avcodec_alloc_context3(codec));
        ff::avcodec.avcodec_parameters_to_context(decoders[i].get(), st->codecpar);
        // Frame pts is read below in the stream's time base, so the decoder is given that base for
        // its packets.
        decoders[i]->pkt_timebase = st->time_base;
        // A decoder that fails to open is dropped, and its stream keeps tone 0.
        if (ff::avcodec.avcodec_open2(decoders[i].get(), codec, nullptr) < 0)
            decoders[i].reset();
    }
    PacketPtr packet(ff::avcodec.av_packet_alloc());
    FramePtr frame(ff::avutil.av_frame_alloc());
    auto receive = [&](unsigned s) {
        while (ff::avcodec.avcodec_receive_frame(decoders[s].get(), frame.get()) >= 0) {
            const AVFrame& f = *frame;
            // Frame start in seconds; sample i is i/sample_rate later.
            const double start = double(f.pts) * av_q2d(raw->streams[s]->time_base);
            for (int i = 0; i < f.nb_samples; ++i) {
                const double t = start + double(i) / f.sample_rate;
                if (t < 0.1 || t >= 0.9)
                    continue;
                // A crossing counts once the tone is clearly on the other side, so the
                // codec's noise around zero adds none.
                const double v = sample(f, i);
                if (std::abs(v) < 0.02)
                    continue;
                // last[s] is 0 only before the first loud sample, so the first one sets the sign
                // without counting.
                if (last[s] != 0 && (v > 0) != (last[s] > 0)) {
                    if (crossings[s]++ == 0)
                        first[s] = t;
                    final[s] = t;
                }
                last[s] = v;
            }
            ff::avutil.av_frame_unref(frame.get());
        }
    };
    // Every packet of a stream with a decoder is sent and all frames ready so far are drained;
    // packets of other streams are only released.
    while (ff::avformat.av_read_frame(raw, packet.get()) >= 0) {
        const unsigned s = unsigned(packet->stream_index);
        if (decoders[s]) {
            ff::avcodec.avcodec_send_packet(decoders[s].get(), packet.get());
            receive(s);
        }
        ff::avcodec.av_packet_unref(packet.get());
    }
    for (unsigned s = 0; s < raw->nb_streams; ++s) {
        if (!decoders[s])
            continue;
        // A null packet flushes the decoder, so frames still buffered at the end are counted too.
        ff::avcodec.avcodec_send_packet(decoders[s].get(), nullptr);
        receive(s);
        // Two crossings a period, between the first crossing and the last.
        if (crossings[s] > 2 && final[s] > first[s])
            tracks[s].tone = double(crossings[s] - 1) / 2 / (final[s] - first[s]);
    }
    return tracks;
}

TEST(TracksThroughTheTranscoder, MappedStreamsKeepTheirSoundLanguageAndCodecLine)
{
    ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries)) << FFLoader().LastErrMsg().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // languages.mkv: 0 video; 1 eng 440 Hz, 2 ger 1000 Hz, 3 fra 2500 Hz; 4 SRT eng,
    // 5 SRT fre.
    struct Row {
        const char* output;
        const char* subtitleCodec;
        const char* lines;
        std::vector<TTrack> expected;
    };
    // Output streams follow the map order. In the first row, the first audio takes AudioCodec
    // (aac). The first newaudio takes the pending acodec=mp2 for the French track. The second
    // finds no codec line left and falls back to aac, and scodec=ass serves the only newsubtitle.
    // In the second row, newaudio finds no codec line and gives aac.
    const Row rows[] = {
        {"three.mkv", "srt",
         "map=0:0\nmap=0:2\nmap=0:4\nmap=0:3\nmap=0:1\nmap=0:5\n"
         "acodec=mp2\nnewaudio=\nnewaudio=\nscodec=ass\nnewsubtitle=",
         {{AVMEDIA_TYPE_VIDEO, "mpeg4", "", 0},
          {AVMEDIA_TYPE_AUDIO, "aac", "ger", 1000},
          {AVMEDIA_TYPE_SUBTITLE, "subrip", "eng", 0},
          {AVMEDIA_TYPE_AUDIO, "mp2", "fra", 2500},
          {AVMEDIA_TYPE_AUDIO, "aac", "eng", 440},
          {AVMEDIA_TYPE_SUBTITLE, "ass", "fre", 0}}},
        {"two.mp4", "mov_text",
         "map=0:0\nmap=0:1\nmap=0:5\nmap=0:3\nmap=0:4\n"
         "newaudio=\nscodec=mov_text\nnewsubtitle=",
         {{AVMEDIA_TYPE_VIDEO, "mpeg4", "und", 0}, // MP4 gives every track a language
          {AVMEDIA_TYPE_AUDIO, "aac", "eng", 440},
          {AVMEDIA_TYPE_SUBTITLE, "mov_text", "fre", 0},
          {AVMEDIA_TYPE_AUDIO, "aac", "fra", 2500},
          {AVMEDIA_TYPE_SUBTITLE, "mov_text", "eng", 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        TTranscoder tc;
        TInputOptions in;
        InitInputOptions(in);
        ASSERT_EQ(tc.AddTask(kData + "/languages.mkv", &in), 0) << tc.LastErrMsg().toStdString();
        TOutputOptions o;
        InitOutputOptions(o);
        o.FileName = dir.filePath(QLatin1String(row.output));
        o.VideoCodec = "mpeg4";
        o.AudioCodec = "aac";
        o.SubtitleCodec = row.subtitleCodec;
        o.ExtOptions = row.lines;
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        bool finished = false;
        QString message;
        // Only task 0's notice is kept; the batch notice (index -1) is ignored.
        tc.OnTerminate = [&](void*, const TTerminateInfo& info) {
            if (info.TaskIndex == 0) {
                finished = info.Finished;
                message = info.ExceptionMsg;
            }
        };
        tc.StartTask(0); // inline: the notices have come when it returns
        ASSERT_TRUE(finished) << message.toStdString();

        const std::vector<TTrack> tracks = readTracks(o.FileName);
        ASSERT_EQ(tracks.size(), row.expected.size());
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            SCOPED_TRACE(i);
            const TTrack& e = row.expected[i];
            EXPECT_EQ(tracks[i].kind, e.kind);
            EXPECT_EQ(tracks[i].codec, e.codec);
            EXPECT_EQ(tracks[i].language, e.language);
            // Only audio with a known tone is measured, within 3 %: 440 Hz may read 426.8 to
            // 453.2.
            if (e.tone > 0)
                EXPECT_NEAR(tracks[i].tone, e.tone, e.tone * 0.03);
        }
    }
}

} // namespace
