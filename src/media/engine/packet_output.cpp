// Writing packets: the stream's bitstream filter chain, then the interleaving muxer.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/log/ff_logger.h"

namespace zelvo {
namespace {

using namespace ff;

// Microsecond time base that firstPacketUs_ and positionUs are kept in.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

} // namespace

// Passes a packet of an output stream to its file's muxer, directly when the stream has no
// bitstream filters. Otherwise the data moves into a clone and the caller's packet is
// unreferenced, so the filter chain works on its own reference.
void TCustomFFmpeg::writePacket(TOutputStream& ost, AVPacket* packet)
{
    TMuxStream& mux = *ost.mux;
    AVFormatContext* context = outputSlots_[ost.fileIndex]->context.get();
    if (mux.bsfs.empty()) {
        writeToMuxer(mux, context, packet);
        return;
    }
    PacketPtr copy(avcodec.av_packet_clone(packet));
    avcodec.av_packet_unref(packet);
    if (!copy)
        raise(QStringLiteral("Out of memory"));
    filterPackets(mux, context, 0, copy.get());
}

void TCustomFFmpeg::filterPackets(TMuxStream& mux, AVFormatContext* context, std::size_t first,
                                  AVPacket* packet)
{
    // Each filter may hold packets back and turn one packet into none or several; a null
    // packet drains the chain from `first` on.
    std::vector<PacketPtr> pending;
    // A null packet sets draining for every stage: each filter is flushed, and its output passes
    // to the next filter, which is then flushed in turn.
    bool draining = packet == nullptr;
    if (packet)
        pending.emplace_back(avcodec.av_packet_clone(packet));
    for (std::size_t f = first; f < mux.bsfs.size(); ++f) {
        AVBSFContext* bsf = mux.bsfs[f].get();
        std::vector<PacketPtr> produced;
        // Takes every packet the filter has ready until it asks for more input or reports its end.
        // Any other error, including a failed allocation or a failed send, is raised when
        // exitOnError is set and only logged otherwise.
        auto receive = [&](int ret) {
            while (ret >= 0) {
                PacketPtr out(avcodec.av_packet_alloc());
                ret = out ? avcodec.av_bsf_receive_packet(bsf, out.get()) : AVERROR(ENOMEM);
                if (ret >= 0)
                    produced.push_back(std::move(out));
            }
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && ret < 0) {
                const QString message =
                    ErrorText(QStringLiteral("%1 failed for stream %2, codec %3")
                                  .arg(QString::fromUtf8(bsf->filter->name))
                                  .arg(mux.stream->index)
                                  .arg(mux.copy ? QStringLiteral("copy")
                                                : QString::fromUtf8(mux.encoder->codec->name)),
                              ret);
                if (OptionState().exitOnError)
                    raise(message);
                Log(llError, message);
            }
        };
        for (PacketPtr& in : pending)
            receive(in ? avcodec.av_bsf_send_packet(bsf, in.get()) : AVERROR(ENOMEM));
        if (draining)
            receive(avcodec.av_bsf_send_packet(bsf, nullptr));
        // The packets one filter produced become the input of the next, and after the last filter
        // they go to the muxer with the stream's index set.
        pending = std::move(produced);
    }
    for (PacketPtr& out : pending) {
        out->stream_index = mux.stream->index;
        writeToMuxer(mux, context, out.get());
    }
}

// Drains the filters of every stream at the end. Streams whose file has no header written yet are
// skipped, so nothing reaches a muxer ahead of its header.
void TCustomFFmpeg::flushBitstreamFilters()
{
    for (auto& file : outputFiles_)
        for (auto& mux : file->streams)
            if (!mux->bsfs.empty() && file->headerWritten)
                filterPackets(*mux, file->context.get(), 0, nullptr);
}

void TCustomFFmpeg::writeToMuxer(TMuxStream& mux, AVFormatContext* context, AVPacket* packet)
{
    // Muxers refuse decode times that go back; nudge a packet forward instead.
    if (packet->dts != AV_NOPTS_VALUE && mux.lastDts != AV_NOPTS_VALUE) {
        const std::int64_t least =
            mux.lastDts + ((context->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (packet->dts < least) {
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < least)
                packet->pts = least;
            packet->dts = least;
        }
    }
    if (packet->dts != AV_NOPTS_VALUE)
        mux.lastDts = packet->dts;
    // firstPacketUs_ keeps the earliest timestamp across all streams in microseconds, using the
    // dts when known and otherwise the pts.
    if (const std::int64_t first = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        first != AV_NOPTS_VALUE) {
        const std::int64_t us = avutil.av_rescale_q(first, mux.stream->time_base, kMicroseconds);
        if (firstPacketUs_ == kNoTimestamp || us < firstPacketUs_)
            firstPacketUs_ = us;
    }
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (time != AV_NOPTS_VALUE) {
        // The stream's position is where its latest packet ends. A pts of 90000 with a duration of
        // 3000 in a 1/90000 time base ends at 1033333 microseconds. A negative duration counts as
        // zero, and the position never goes back.
        const std::int64_t end =
            avutil.av_rescale_q(time + std::max<std::int64_t>(packet->duration, 0),
                                mux.stream->time_base, kMicroseconds);
        mux.positionUs = std::max(mux.positionUs, end);
    }
    const int written = avformat.av_interleaved_write_frame(context, packet);
    if (written < 0)
        raise(ErrorText(QStringLiteral("av_interleaved_write_frame()"), written));
}

} // namespace zelvo
