/*
 * Remuxes without re-encoding. The video packets of several pieces are concatenated into one
 * output video stream; the pieces are first checked to share codec, size, pixel format and set-up
 * data. The audio and subtitle streams of an optional further input are added alongside, and tags
 * and chapters can be copied from a third. Join opens and checks every input before it creates the
 * output. It then merges the two packet sources through the interleaving muxer, always writing
 * whichever has the earlier time in microseconds. Piece times are moved by each piece's start, and
 * rest times may be shifted to begin at a requested start.
 */
#include "stream_joiner.h"

#include "media/engine/av_holders.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <QFileInfo>

#include <cstring>
#include <memory>
#include <vector>

namespace zelvo {
namespace {

using namespace ff;

// The common unit in which video and rest packet times are compared, since their streams have
// different time bases.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Demuxer tags that describe the piece's own file, not the job's.
bool ownFileTag(const char* key)
{
    // The comparison is case-sensitive, so both spellings of the encoder and duration tags are
    // listed.
    for (const char* own : {"major_brand", "minor_version", "compatible_brands", "encoder",
                            "ENCODER", "DURATION", "duration"})
        if (std::strcmp(key, own) == 0)
            return true;
    return false;
}

void copyTags(AVDictionary** to, const AVDictionary* from)
{
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary. av_dict_set with flags 0 overwrites a key that is already there.
    while ((e = avutil.av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (!ownFileTag(e->key))
            avutil.av_dict_set(to, e->key, e->value, 0);
}

struct Input {
    InputFormatContextPtr context;
    QString fileName;
};

bool openInput(const QString& fileName, Input& in, QString& error)
{
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    RestrictToLocalFiles(&options);
    const QByteArray url = ToLocalLibraryName(fileName);
    const int opened = avformat.avformat_open_input(&context, url.constData(), nullptr, &options);
    // The options are freed right after the open, whatever its result.
    avutil.av_dict_free(&options);
    if (opened < 0) {
        error = ErrorText(fileName, opened);
        return false;
    }
    // in takes the context before probing, so it also owns the context on the failure path below.
    in.context.reset(context);
    in.fileName = fileName;
    int found;
    {
        std::lock_guard lock(CodecLock());
        // Stream probing can open decoders, so it runs under CodecLock.
        found = avformat.avformat_find_stream_info(context, nullptr);
    }
    if (found < 0) {
        error = ErrorText(fileName, found);
        return false;
    }
    return true;
}

int videoStreamOf(const AVFormatContext* c)
{
    // Cover art is stored as a video stream with the attached-picture disposition. It is skipped
    // so that the first real video stream is used.
    for (unsigned i = 0; i < c->nb_streams; ++i)
        if (c->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(c->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    return -1;
}

// Why the piece's video cannot follow the first piece's in one stream; empty when it can.
QString difference(const AVCodecParameters* a, const AVCodecParameters* b)
{
    // The checks run in this order and only the first difference is reported. The size message
    // gives the piece's size first, then the first piece's: for example "1280x720, not 1920x1080".
    if (a->codec_id != b->codec_id)
        return QStringLiteral("another codec");
    if (a->width != b->width || a->height != b->height)
        return QStringLiteral("another picture size (%1x%2, not %3x%4)")
            .arg(b->width)
            .arg(b->height)
            .arg(a->width)
            .arg(a->height);
    if (a->format != b->format)
        return QStringLiteral("another pixel format");
    // Set-up data must match byte for byte; two empty ones count as equal.
    if (a->extradata_size != b->extradata_size ||
        (a->extradata_size > 0 &&
         std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) != 0))
        return QStringLiteral("other codec set-up data");
    return QString();
}

} // namespace

bool TStreamJoiner::Join(const TJoinRequest& r, QString& error,
                         const std::function<void(double)>& progress, const std::atomic<bool>* stop)
{
    // An empty video list with a rest file still joins, writing only the rest's audio and
    // subtitles.
    if (r.video.isEmpty() && r.rest.isEmpty()) {
        error = QStringLiteral("nothing to join");
        return false;
    }
    // Every piece is opened first: a missing or unlike piece writes nothing.
    std::vector<Input> pieces(size_t(r.video.size()));
    std::vector<int> pieceStream(pieces.size(), -1);
    // Each piece is compared with the first, not with the one before it. The first failure returns
    // with an error naming that piece.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!openInput(r.video[int(i)].fileName, pieces[i], error))
            return false;
        pieceStream[i] = videoStreamOf(pieces[i].context.get());
        if (pieceStream[i] < 0) {
            error = r.video[int(i)].fileName + QStringLiteral(": no video stream");
            return false;
        }
        if (i > 0) {
            const QString why = difference(pieces[0].context->streams[pieceStream[0]]->codecpar,
                                           pieces[i].context->streams[pieceStream[i]]->codecpar);
            if (!why.isEmpty()) {
                error = r.video[int(i)].fileName +
                        QStringLiteral(": its video is encoded unlike the first piece's: ") + why;
                return false;
            }
        }
    }
    Input rest;
    if (!r.rest.isEmpty() && !openInput(r.rest, rest, error))
        return false;
    Input meta;
    if (!r.metadataFrom.isEmpty() && !openInput(r.metadataFrom, meta, error))
        return false;

    const QByteArray url = ToLocalLibraryName(r.output);
    AVFormatContext* raw = nullptr;
    const QByteArray format = r.formatName.toUtf8();
    const QByteArray name = QFileInfo(r.output).fileName().toUtf8();
    // The muxer comes from formatName when it is given; otherwise it is guessed from the output's
    // file name.
    const int allocated = avformat.avformat_alloc_output_context2(
        &raw, nullptr, format.isEmpty() ? nullptr : format.constData(), name.constData());
    if (allocated < 0 || !raw) {
        error = ErrorText(r.output, allocated < 0 ? allocated : AVERROR(EINVAL));
        return false;
    }
    AllocatedFormatContextPtr out(raw);
    // Closer is declared after out, so it is destroyed before out on every return. The file opened
    // into out->pb is therefore closed whether Join succeeds or fails.
    struct Closer {
        AVFormatContext* c;
        ~Closer()
        {
            if (c->pb)
                avformat.avio_closep(&c->pb);
        }
    } closer{out.get()};

    // The output's streams: the video, then the rest's in their order.
    struct Source {
        AVFormatContext* context;
        int stream;
    };
    std::vector<Source> sources;
    // Copies the codec parameters and the stream fields the muxer reads. The time base is only a
    // request, which write_header may change; that is why later rescaling reads
    // out->streams[...]->time_base.
    auto addStream = [&](const AVStream* in) -> AVStream* {
        AVStream* st = avformat.avformat_new_stream(out.get(), nullptr);
        if (!st || avcodec.avcodec_parameters_copy(st->codecpar, in->codecpar) < 0)
            return nullptr;
        st->time_base = in->time_base;
        st->disposition = in->disposition;
        st->sample_aspect_ratio = in->sample_aspect_ratio;
        st->avg_frame_rate = in->avg_frame_rate;
        st->r_frame_rate = in->r_frame_rate;
        copyTags(&st->metadata, in->metadata);
        return st;
    };
    int videoOut = -1;
    // Only the first piece's parameters describe the output stream; the other pieces were checked
    // to match them.
    if (!pieces.empty()) {
        if (!addStream(pieces[0].context->streams[pieceStream[0]])) {
            error = QStringLiteral("Out of memory");
            return false;
        }
        videoOut = 0;
    }
    std::vector<int> restOut;
    // restOut maps each rest stream index to its output index, or to -1 for kinds other than audio
    // and subtitles, which nextRest then drops. Example: rest streams video, audio, subtitle map
    // to -1, 1, 2 when there is a video piece.
    if (rest.context) {
        for (unsigned i = 0; i < rest.context->nb_streams; ++i) {
            const AVStream* in = rest.context->streams[i];
            const int kind = in->codecpar->codec_type;
            if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) {
                restOut.push_back(-1);
                continue;
            }
            if (!addStream(in)) {
                error = QStringLiteral("Out of memory");
                return false;
            }
            restOut.push_back(int(out->nb_streams) - 1);
        }
    }
    if (meta.context) {
        copyTags(&out->metadata, meta.context->metadata);
        // Chapters are copied field by field into fresh zeroed structures and appended with
        // av_dynarray_add.
        for (unsigned c = 0; c < meta.context->nb_chapters; ++c) {
            const AVChapter* from = meta.context->chapters[c];
            auto* copy = static_cast<AVChapter*>(avutil.av_mallocz(sizeof(AVChapter)));
            if (!copy) {
                error = QStringLiteral("Out of memory");
                return false;
            }
            copy->id = from->id;
            copy->time_base = from->time_base;
            copy->start = from->start;
            copy->end = from->end;
            avutil.av_dict_copy(&copy->metadata, from->metadata, 0);
            avutil.av_dynarray_add(&out->chapters, reinterpret_cast<int*>(&out->nb_chapters), copy);
        }
    }

    // The output file is opened only after every input and stream set-up has succeeded, so an
    // earlier failure leaves no file behind.
    AVDictionary* options = nullptr;
    RestrictToLocalFiles(&options);
    const int opened =
        avformat.avio_open2(&out->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    avutil.av_dict_free(&options);
    if (opened < 0) {
        error = ErrorText(r.output, opened);
        return false;
    }
    // Muxers that move their index to the front open the file again by this name.
    avutil.av_free(out->url);
    out->url = avutil.av_strdup(url.constData());
    DictionaryPtr muxerOptions;
    {
        AVDictionary* o = nullptr;
        const AVClass* cls = out->oformat->priv_class;
        // Only keys that the muxer's private options know are passed on; any other key is dropped
        // rather than handed to write_header.
        for (const auto& [key, value] : r.muxerOptions) {
            const QByteArray k = key.toUtf8();
            if (cls && avutil.av_opt_find(&cls, k.constData(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
                avutil.av_dict_set(&o, k.constData(), value.toUtf8().constData(), 0);
        }
        muxerOptions.reset(o);
    }
    {
        // write_header takes the dictionary by pointer and leaves in it the options it did not
        // use. Ownership goes back to muxerOptions so the dictionary is freed on every path.
        AVDictionary* o = muxerOptions.release();
        const int written = avformat.avformat_write_header(out.get(), &o);
        muxerOptions.reset(o);
        if (written < 0) {
            error = ErrorText(r.output, written);
            return false;
        }
    }

    PacketPtr videoPacket(avcodec.av_packet_alloc());
    PacketPtr restPacket(avcodec.av_packet_alloc());
    if (!videoPacket || !restPacket) {
        error = QStringLiteral("Out of memory");
        return false;
    }
    // The next packet of the video pieces (moved to the output's time) and of the rest.
    size_t piece = 0;
    // A Ready flag means its packet holds one waiting to be written; a Done flag means that source
    // is used up.
    bool videoReady = false, restReady = false;
    bool videoDone = pieces.empty(), restDone = !rest.context;
    // The last video decode time placed, in output units. place rejects any packet whose dts does
    // not rise past it.
    std::int64_t lastVideoDts = AV_NOPTS_VALUE;
    // Containers that keep no decode times (Matroska) leave them out for the first
    // pictures of a piece, before the reordering is known: those are held back until a
    // packet with one comes and then given times just before it, so that the decode times
    // run on across the seam.
    std::vector<PacketPtr> held;
    // The index of the next held packet to hand out; held is cleared only once all of them are
    // handed out.
    size_t heldNext = 0;
    auto place = [&](AVPacket* p) -> bool {
        p->stream_index = videoOut;
        p->pos = -1;
        if (p->dts != AV_NOPTS_VALUE) {
            // Example: if the earlier piece ended at dts 1000 and this one starts at 990 after its
            // start offset, the join fails rather than let decode times go back. piece can already
            // be past the last index while the last piece's held packets are placed, hence the
            // clamp.
            if (lastVideoDts != AV_NOPTS_VALUE && p->dts <= lastVideoDts) {
                error = pieces[std::min(piece, pieces.size() - 1)].fileName +
                        QStringLiteral(": its pictures overlap the piece before it");
                return false;
            }
            lastVideoDts = p->dts;
        }
        return true;
    };
    // Reads the next packet of the current piece's video stream and skips its other streams. At
    // the piece's end it returns AVERROR_EOF without advancing piece; nextVideo does that.
    auto readPiecePacket = [&](PacketPtr& into) -> int {
        while (piece < pieces.size()) {
            AVFormatContext* c = pieces[piece].context.get();
            into.reset(avcodec.av_packet_alloc());
            if (!into)
                return AVERROR(ENOMEM);
            const int read = avformat.av_read_frame(c, into.get());
            if (read == AVERROR_EOF)
                return read;
            if (read < 0) {
                error = ErrorText(pieces[piece].fileName, read);
                return read;
            }
            if (into->stream_index != pieceStream[piece])
                continue;
            // Through whole pictures, so that every time is rounded once, as the job
            // converted whole rounds it.
            const AVRational tb = c->streams[pieceStream[piece]]->time_base;
            const TJoinVideoPiece& v = r.video[int(piece)];
            const AVRational picture{v.timeBaseNum, v.timeBaseDen};
            const AVRational to = out->streams[videoOut]->time_base;
            // Each time goes first into the piece's picture time base, has v.start added there,
            // then goes into the output's. Example: stream base 1/90000, picture base 1/25,
            // v.start 250 and pts 3600 give 1 + 250 = 251 pictures. In an output base of 1/90000
            // that is 903600.
            auto place = [&](std::int64_t t) {
                return t == AV_NOPTS_VALUE
                           ? t
                           : avutil.av_rescale_q(avutil.av_rescale_q(t, tb, picture) + v.start,
                                                 picture, to);
            };
            into->pts = place(into->pts);
            into->dts = place(into->dts);
            // Durations are rescaled directly, since they carry no start offset.
            into->duration = avutil.av_rescale_q(into->duration, tb, to);
            return 0;
        }
        return AVERROR_EOF;
    };
    auto nextVideo = [&]() -> bool {
        for (;;) {
            if (heldNext < held.size()) {
                // Held packets go out first, in the order they were read, each with the dts it was
                // given below.
                avcodec.av_packet_move_ref(videoPacket.get(), held[heldNext++].get());
                if (!place(videoPacket.get()))
                    return false;
                videoReady = true;
                return true;
            }
            held.clear();
            heldNext = 0;
            // Running past the last piece ends the video.
            if (piece >= pieces.size()) {
                videoDone = true;
                return true;
            }
            PacketPtr p;
            const int read = readPiecePacket(p);
            if (read == AVERROR_EOF) {
                ++piece;
                continue;
            }
            if (read < 0)
                return false;
            // A packet with a dts, or one with no time at all, needs nothing filled in. It is
            // queued as it is and goes out on the next turn of the loop.
            if (p->dts != AV_NOPTS_VALUE || p->pts == AV_NOPTS_VALUE) {
                held.push_back(std::move(p));
                continue;
            }
            // Held until a decode time comes, at most a few pictures (the reordering).
            held.push_back(std::move(p));
            PacketPtr q;
            int more = 0;
            // Reading goes on until a packet with a dts appears, the piece ends, or 32 packets are
            // held.
            while (held.back()->dts == AV_NOPTS_VALUE && held.size() < 32 &&
                   (more = readPiecePacket(q)) == 0)
                held.push_back(std::move(q));
            if (more < 0 && more != AVERROR_EOF)
                return false;
            // Missing decode times count back one unit each from the first known dts. They are
            // raised past lastVideoDts and never exceed the packet's own pts. Example: pts 3, 1, 2
            // without dts, then a packet with dts 2, with no earlier video, give dts -1, 0, 1.
            std::int64_t known = held.back()->dts;
            size_t missing = held.size();
            if (known != AV_NOPTS_VALUE)
                --missing;
            else
                known = held.back()->pts; // the piece ended: after its last picture
            for (size_t i = 0; i < missing; ++i) {
                std::int64_t dts = known - std::int64_t(missing - i);
                if (lastVideoDts != AV_NOPTS_VALUE)
                    dts = std::max(dts, lastVideoDts + 1 + std::int64_t(i));
                held[i]->dts = std::min(dts, held[i]->pts);
            }
        }
    };
    // The shift is fixed by the rest's first packet that has a time, then applied to every later
    // one. The rest therefore keeps its own spacing and starts at restStartUs. INT64_MIN leaves
    // its times as they are.
    bool restShiftKnown = false;
    std::int64_t restShiftUs = 0;
    auto nextRest = [&]() -> bool {
        for (;;) {
            const int read = avformat.av_read_frame(rest.context.get(), restPacket.get());
            if (read == AVERROR_EOF) {
                restDone = true;
                return true;
            }
            if (read < 0) {
                error = ErrorText(rest.fileName, read);
                return false;
            }
            // Indices past restOut belong to streams the input did not list when the output was
            // set up; they are dropped like the unwanted kinds.
            const int to = restPacket->stream_index < int(restOut.size())
                               ? restOut[size_t(restPacket->stream_index)]
                               : -1;
            if (to < 0) {
                avcodec.av_packet_unref(restPacket.get());
                continue;
            }
            avcodec.av_packet_rescale_ts(restPacket.get(),
                                         rest.context->streams[restPacket->stream_index]->time_base,
                                         out->streams[to]->time_base);
            if (r.restStartUs != INT64_MIN) {
                const std::int64_t t =
                    restPacket->dts != AV_NOPTS_VALUE ? restPacket->dts : restPacket->pts;
                if (!restShiftKnown && t != AV_NOPTS_VALUE) {
                    restShiftKnown = true;
                    restShiftUs =
                        r.restStartUs -
                        avutil.av_rescale_q(t, out->streams[to]->time_base, kMicroseconds);
                }
                // The shift is kept in microseconds and converted per stream, so streams with
                // different time bases move by the same amount. Example: restStartUs 2000000 and a
                // first packet at 0.5 s give a shift of 1.5 s.
                const std::int64_t shift =
                    avutil.av_rescale_q(restShiftUs, kMicroseconds, out->streams[to]->time_base);
                if (restPacket->pts != AV_NOPTS_VALUE)
                    restPacket->pts += shift;
                if (restPacket->dts != AV_NOPTS_VALUE)
                    restPacket->dts += shift;
            }
            restPacket->stream_index = to;
            restPacket->pos = -1;
            restReady = true;
            return true;
        }
    };
    // The interleaving key is dts when known, else pts, in microseconds. A packet with neither
    // counts as time 0 and so is written straight away.
    auto time = [&](const AVPacket* p) {
        const std::int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        return t == AV_NOPTS_VALUE
                   ? std::int64_t(0)
                   : avutil.av_rescale_q(t, out->streams[p->stream_index]->time_base,
                                         kMicroseconds);
    };
    std::int64_t written = 0;
    for (;;) {
        // stop is checked once per written packet. On a stop the output keeps what was written,
        // and Closer closes it without a trailer.
        if (stop && stop->load()) {
            error = QStringLiteral("stopped");
            return false;
        }
        if (!videoReady && !videoDone && !nextVideo())
            return false;
        if (!restReady && !restDone && !nextRest())
            return false;
        // Only once both sources are used up is the trailer written.
        if (!videoReady && !restReady)
            break;
        // When both packets are waiting, the earlier one goes first and video wins a tie; the
        // other waits for the next turn.
        AVPacket* p = !restReady                                          ? videoPacket.get()
                      : !videoReady                                       ? restPacket.get()
                      : time(videoPacket.get()) <= time(restPacket.get()) ? videoPacket.get()
                                                                          : restPacket.get();
        (p == videoPacket.get() ? videoReady : restReady) = false;
        // av_interleaved_write_frame takes the packet's data and leaves the packet blank, so the
        // same packet objects can be filled again.
        const int done = avformat.av_interleaved_write_frame(out.get(), p);
        if (done < 0) {
            error = ErrorText(r.output, done);
            return false;
        }
        // Progress is the share of pieces finished, reported every 256 packets. With no pieces it
        // reports 0.5 until the end.
        if (progress && ++written % 256 == 0)
            progress(pieces.empty() ? 0.5 : double(piece) / double(pieces.size()));
    }
    const int ended = avformat.av_write_trailer(out.get());
    if (ended < 0) {
        error = ErrorText(r.output, ended);
        return false;
    }
    if (progress)
        progress(1.0);
    return true;
}

} // namespace zelvo
