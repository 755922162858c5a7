// Preparation of a conversion, first half: the stream records, the choice of a source for
// every output stream, metadata, chapters, headers and the stream-mapping lines.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <cmath>

namespace zelvo {
namespace {

using namespace ff;

// Every failure while preparing a conversion leaves through here, as an FFmpegException that
// carries the message.
[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// How many frames the stream is known to hold: the container's count, or its duration at
// its frame rate. Stands for the frames the stream-information pass saw, which today's
// libraries keep to themselves.
std::int64_t knownFrames(const AVStream* st)
{
    if (st->nb_frames > 0)
        return st->nb_frames;
    // The average frame rate is preferred; the base rate is used only when no average is known.
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // The duration is rescaled from the stream's time base into units of one frame. For example,
    // 900000 ticks at 1/90000 are 10 s, and at 30/1 frames per second the target base 1/30 gives
    // 300 frames.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && rate.num > 0 && rate.den > 0)
        return avutil.av_rescale_q(st->duration, st->time_base, {rate.den, rate.num});
    // Zero when neither a count nor a duration with a rate is known, which still beats the -1 that
    // the automatic source search starts from.
    return 0;
}

// The tags of a source that describe its content, for a new file: a phone's place
// becomes "location" (what the MP4, MOV and Matroska muxers write), and what describes
// the old file's make-up (its writer, its brands) goes, as the new file's would be wrong.
void keepContentTags(DictionaryPtr& tags)
{
    const char* const phoneLocation = "com.apple.quicktime.location.ISO6709";
    const AVDictionaryEntry* place = avutil.av_dict_get(tags.get(), phoneLocation, nullptr, 0);
    // An existing "location" tag wins; the phone's tag is only copied when none is set.
    if (place && !avutil.av_dict_get(tags.get(), "location", nullptr, 0)) {
        // The value is copied out first, as the entry it points into may not survive the
        // dictionary being changed.
        const QByteArray value(place->value);
        // The dictionary leaves its owning pointer for the call, because av_dict_set may replace
        // the dictionary it is given; the pointer then takes back whatever comes out.
        AVDictionary* raw = tags.release();
        avutil.av_dict_set(&raw, "location", value.constData(), 0);
        tags.reset(raw);
    }
    for (const char* key : {"encoder", "major_brand", "minor_version", "compatible_brands"}) {
        AVDictionary* raw = tags.release();
        // A null value removes the key; a key that is absent stays absent.
        avutil.av_dict_set(&raw, key, nullptr, 0);
        tags.reset(raw);
    }
}

// True when any program with this id lists the stream; several programs sharing an id are all
// searched.
bool inProgram(const AVFormatContext* context, int programId, int streamIndex)
{
    for (unsigned p = 0; p < context->nb_programs; ++p) {
        const AVProgram* program = context->programs[p];
        if (program->id != programId)
            continue;
        for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
            if (int(program->stream_index[j]) == streamIndex)
                return true;
    }
    return false;
}

} // namespace

// Builds one record per stream of every input, in input order and then stream order.
void TCustomFFmpeg::makeInputStreams()
{
    inputStreams_.clear();
    // The clock is read once for all streams, so with rate emulation every stream counts from the
    // same start.
    const std::int64_t wallClock = now();
    for (int i = 0; i < int(inputs_.size()); ++i) {
        AVFormatContext* context = inputs_[i]->context.get();
        for (unsigned j = 0; j < context->nb_streams; ++j) {
            auto ist = std::make_unique<TInputStream>();
            ist->fileIndex = i;
            ist->streamIndex = int(j);
            ist->stream = context->streams[j];
            ist->decoder = inputs_[i]->decoders[j].get();
            if (OptionState().rateEmulation)
                ist->startWallClock = wallClock;
            inputStreams_.push_back(std::move(ist));
        }
    }
}

// Flattens every output file's streams into one list, in file order and then stream order.
// Position k in this list is the position of the stream map that chooseSources reads for it.
void TCustomFFmpeg::makeOutputStreams()
{
    const TOptionState& s = OptionState();
    outputStreams_.clear();
    for (int i = 0; i < int(outputSlots_.size()); ++i) {
        TOutputFile& file = *outputSlots_[i];
        // The format is dumped before raising, so the log shows the empty file.
        if (file.streams.empty()) {
            avformat.av_dump_format(file.context.get(), i, ToLibraryName(file.fileName).constData(),
                                    1);
            raise(QStringLiteral("Output file #%1 does not contain any stream").arg(i));
        }
        for (int j = 0; j < int(file.streams.size()); ++j) {
            auto ost = std::make_unique<TOutputStream>();
            ost->fileIndex = i;
            ost->streamIndex = j;
            ost->mux = file.streams[j].get();
            outputStreams_.push_back(std::move(ost));
        }
    }
    // In join mode the first slot's stream count is taken as the size of each input's group of
    // streams; otherwise it is zero.
    streamsPerSlot_ = joinMode_ ? int(outputSlots_[0]->streams.size()) : 0;
    // Joined: each input's group of streams is reported while that input is read.
    for (auto& ost : outputStreams_)
        ost->inReport = !joinMode_ || ost->fileIndex == 0;

    // Without maps there is nothing to check, as sources are chosen automatically.
    if (s.streamMaps.isEmpty())
        return;
    // Maps pair with output streams by position, so the counts must be equal; three maps for two
    // output streams raise.
    if (s.streamMaps.size() != qsizetype(outputStreams_.size()))
        raise(QStringLiteral("Number of stream maps must match number of output streams"));
    auto exists = [this](int file, int stream) {
        return file >= 0 && file < int(inputs_.size()) && stream >= 0 &&
               stream < int(inputs_[file]->context->nb_streams);
    };
    for (const TStreamMap& map : s.streamMaps) {
        if (!exists(map.fileIndex, map.streamIndex))
            raise(QStringLiteral("Could not find input stream #%1.%2")
                      .arg(map.fileIndex)
                      .arg(map.streamIndex));
        // The sync stream is checked as well as the source, because chooseSources looks up both.
        if (!exists(map.syncFileIndex, map.syncStreamIndex))
            raise(QStringLiteral("Could not find sync stream #%1.%2")
                      .arg(map.syncFileIndex)
                      .arg(map.syncStreamIndex));
    }
}

// Gives each output stream a source input stream, either from the stream map at the same position
// or by an automatic search. Then it marks the inputs that time other streams.
void TCustomFFmpeg::chooseSources()
{
    const TOptionState& s = OptionState();
    // Looks through the records from makeInputStreams; makeOutputStreams already checked each
    // mapped index against the inputs.
    auto streamOf = [this](int file, int stream) -> TInputStream* {
        for (auto& ist : inputStreams_)
            if (ist->fileIndex == file && ist->streamIndex == stream)
                return ist.get();
        return nullptr;
    };
    for (std::size_t k = 0; k < outputStreams_.size(); ++k) {
        TOutputStream& ost = *outputStreams_[k];
        const int kind = ost.mux->kind;
        TInputStream* chosen = nullptr;
        TInputStream* sync = nullptr;
        if (!s.streamMaps.isEmpty()) {
            const TStreamMap& map = s.streamMaps[qsizetype(k)];
            chosen = streamOf(map.fileIndex, map.streamIndex);
            sync = streamOf(map.syncFileIndex, map.syncStreamIndex);
            // Mapped sources are checked only for their kind and skip the availability test, so
            // one input stream may feed several outputs.
            const int inKind = chosen->stream->codecpar->codec_type;
            if (inKind != kind)
                raise(QStringLiteral("Codec type mismatch for mapping #%1.%2 (%3) -> #%4.%5 (%6)")
                          .arg(map.fileIndex)
                          .arg(map.streamIndex)
                          .arg(StreamKindName(inKind))
                          .arg(ost.fileIndex)
                          .arg(ost.streamIndex)
                          .arg(StreamKindName(kind)));
        } else {
            // This starts below any count that knownFrames returns, so the first eligible stream
            // is always taken. On equal counts the earlier stream stays, as only a larger count
            // replaces it.
            std::int64_t bestFrames = -1;
            for (auto& ist : inputStreams_) {
                // Streams given to an earlier output are passed over. With inputs of 300 and 250
                // known frames, the first video output takes the 300-frame stream and the second
                // video output takes the 250-frame one.
                if (!ist->available || ist->stream->discard == AVDISCARD_ALL ||
                    ist->stream->codecpar->codec_type != kind)
                    continue;
                // In join mode an output file takes streams only from the input with the same
                // index.
                if (joinMode_ && ist->fileIndex != ost.fileIndex)
                    continue;
                if (s.programId && !inProgram(inputs_[ist->fileIndex]->context.get(), *s.programId,
                                              ist->streamIndex))
                    continue;
                const std::int64_t frames = knownFrames(ist->stream);
                if (frames > bestFrames) {
                    bestFrames = frames;
                    chosen = ist.get();
                }
            }
            // Fallback when there is neither a program nor join mode: any non-discarded stream of
            // the right kind, used or not. The loop does not stop early, so the last such stream
            // wins.
            if (!chosen && !s.programId && !joinMode_) {
                for (auto& ist : inputStreams_)
                    if (ist->stream->discard != AVDISCARD_ALL &&
                        ist->stream->codecpar->codec_type == kind)
                        chosen = ist.get();
            }
            if (!chosen) {
                TOutputFile& file = *outputSlots_[ost.fileIndex];
                avformat.av_dump_format(file.context.get(), ost.fileIndex,
                                        ToLibraryName(file.fileName).constData(), 1);
                raise(
                    QStringLiteral("Could not find input stream matching output stream #%1.%2 (%3)")
                        .arg(ost.fileIndex)
                        .arg(ost.streamIndex)
                        .arg(StreamKindName(kind)));
            }
        }
        // Marked as used, so later outputs of the same kind pick another stream in the automatic
        // search.
        chosen->available = false;
        ost.source = chosen;
        ost.sync = sync ? sync : chosen;
    }
    // Recomputed over all outputs each time sources are chosen.
    separateSync_ = false;
    for (auto& ost : outputStreams_) {
        if (ost->sync == ost->source)
            continue;
        // Read for its time even when no output takes its packets.
        ost->sync->timesOthers = true;
        separateSync_ = true;
    }
}

// Merges input metadata into outputs as the metadata maps direct. Then it copies every input's
// chapters into every output file, shifted by the output start and clipped to the recording time.
void TCustomFFmpeg::copyMetadataAndChapters()
{
    const TOptionState& s = OptionState();
    for (const TMetaDataMap& map : s.metaDataMaps) {
        if (map.outFile < 0 || map.outFile >= int(outputSlots_.size()))
            raise(QStringLiteral("Invalid output file index %1 map_meta_data(%2,%3)")
                      .arg(map.outFile)
                      .arg(map.outFile)
                      .arg(map.inFile));
        if (map.inFile < 0 || map.inFile >= int(inputs_.size()))
            raise(QStringLiteral("Invalid input file index %1 map_meta_data(%2,%3)")
                      .arg(map.inFile)
                      .arg(map.outFile)
                      .arg(map.inFile));
        // A copy of the input's tags is filtered, so the input's own dictionary is left as it was.
        AVDictionary* raw = nullptr;
        avutil.av_dict_copy(&raw, inputs_[map.inFile]->context->metadata, 0);
        DictionaryPtr taken(raw);
        keepContentTags(taken);
        // What the task sets itself ("metadata", "timestamp") wins over the source.
        avutil.av_dict_copy(&outputSlots_[map.outFile]->context->metadata, taken.get(),
                            AV_DICT_DONT_OVERWRITE);
    }

    // Each input's chapters go to each output file, so with two inputs every output gets both
    // sets.
    for (int i = 0; i < int(inputs_.size()); ++i) {
        const AVFormatContext* in = inputs_[i]->context.get();
        for (auto& file : outputFiles_) {
            AVFormatContext* out = file->context.get();
            for (unsigned c = 0; c < in->nb_chapters; ++c) {
                const AVChapter* chapter = in->chapters[c];
                // Maps the output's start into the chapter's time base. An output start of
                // 2,000,000 µs with a zero input offset and a 1/1000 time base gives an offset of
                // 2000.
                const std::int64_t offset = avutil.av_rescale_q(
                    outputStartTime_ - inputs_[i]->tsOffset, {1, AV_TIME_BASE}, chapter->time_base);
                // INT64_MAX means no limit and is passed through without being rescaled.
                const std::int64_t limit =
                    s.recordingTime == INT64_MAX
                        ? INT64_MAX
                        : avutil.av_rescale_q(s.recordingTime, {1, AV_TIME_BASE},
                                              chapter->time_base);
                // A chapter that ends before the output starts is dropped; with an offset of 2000,
                // a chapter ending at 1500 is skipped.
                if (chapter->end < offset)
                    continue;
                // A chapter that starts past the recorded window stops the scan of this input's
                // remaining chapters.
                if (limit != INT64_MAX && chapter->start > limit + offset)
                    break;
                auto* copy = static_cast<AVChapter*>(avutil.av_mallocz(sizeof(AVChapter)));
                if (!copy)
                    raise(QStringLiteral("Cannot allocate a chapter"));
                copy->id = chapter->id;
                copy->time_base = chapter->time_base;
                // The chapter is moved by the offset and clamped to zero and to the limit. With an
                // offset of 2000, a chapter from 1000 to 5000 becomes 0 to 3000.
                copy->start = std::max<std::int64_t>(0, chapter->start - offset);
                copy->end = std::min(limit, chapter->end - offset);
                avutil.av_dict_copy(&copy->metadata, chapter->metadata, 0);
                // av_dynarray_add returns nothing, so a failed growth shows only as a null array,
                // which is checked next.
                avutil.av_dynarray_add(&out->chapters, reinterpret_cast<int*>(&out->nb_chapters),
                                       copy);
                if (!out->chapters)
                    raise(QStringLiteral("Cannot allocate a chapter"));
            }
        }
    }
}

// For each output it builds the bitstream filter chains, gives each muxer stream the parameters of
// its chain's last filter, and writes the header. When every output is RTP, it then logs an SDP
// description.
void TCustomFFmpeg::writeHeaders()
{
    for (std::size_t i = 0; i < outputFiles_.size(); ++i) {
        TOutputFile& file = *outputFiles_[i];
        // Bitstream filters see the stream's final parameters and may change them.
        for (auto& mux : file.streams) {
            const AVCodecParameters* previous = mux->stream->codecpar;
            AVRational timeBase = mux->stream->time_base;
            // Each filter takes the previous filter's output parameters and time base, so the
            // chain is set up in the listed order.
            for (const TBitstreamFilterEntry& entry : mux->bitstreamFilters) {
                const AVBitStreamFilter* filter =
                    avcodec.av_bsf_get_by_name(entry.name.toUtf8().constData());
                AVBSFContext* raw = nullptr;
                if (!filter || avcodec.av_bsf_alloc(filter, &raw) < 0)
                    raise(QStringLiteral("Unknown bitstream filter %1").arg(entry.name));
                BsfContextPtr bsf(raw);
                avcodec.avcodec_parameters_copy(bsf->par_in, previous);
                bsf->time_base_in = timeBase;
                // Options take the form "key=value:key=value" and are applied only when the filter
                // has private options to receive them.
                if (!entry.args.isEmpty() && bsf->priv_data &&
                    avutil.av_set_options_string(bsf->priv_data, entry.args.toUtf8().constData(),
                                                 "=", ":") < 0)
                    raise(QStringLiteral("Invalid options for bitstream filter %1: %2")
                              .arg(entry.name, entry.args));
                if (avcodec.av_bsf_init(bsf.get()) < 0)
                    raise(QStringLiteral("Cannot initialize bitstream filter %1").arg(entry.name));
                previous = bsf->par_out;
                timeBase = bsf->time_base_out;
                mux->bsfs.push_back(std::move(bsf));
            }
            // The muxer must see what the last filter emits rather than what the encoder produced;
            // a stream without filters keeps its parameters.
            if (!mux->bsfs.empty()) {
                avcodec.avcodec_parameters_copy(mux->stream->codecpar, previous);
                mux->stream->time_base = timeBase;
            }
        }
        // avformat_write_header leaves the options it did not use in the dictionary, so the
        // dictionary leaves its owner for the call and is taken back afterwards.
        AVDictionary* options = file.formatOptions.release();
        const int written = avformat.avformat_write_header(file.context.get(), &options);
        file.formatOptions.reset(options);
        if (written < 0) {
            const QString message =
                QStringLiteral("Could not write header for output file #%1 (incorrect codec "
                               "parameters ?)")
                    .arg(i);
            Log(llError, message);
            raise(message);
        }
        // Set only after the header was written; a raise above leaves it false.
        file.headerWritten = true;
    }

    // False when there are no outputs, so no SDP is made in that case.
    bool allRtp = !outputFiles_.empty();
    for (auto& file : outputFiles_)
        allRtp = allRtp && QByteArray(file->context->oformat->name) == "rtp";
    if (allRtp) {
        std::vector<AVFormatContext*> contexts;
        for (auto& file : outputFiles_)
            contexts.push_back(file->context.get());
        char sdp[2048] = "";
        avformat.av_sdp_create(contexts.data(), int(contexts.size()), sdp, sizeof sdp);
        Log(llVerbose, QStringLiteral("SDP:\r\n") + QString::fromUtf8(sdp));
    }
}

// Rebuilds one "input -> output (kind)" line per output stream, adding the sync stream when it
// differs from the source. The lines are stored even when verbosity is negative and nothing is
// logged.
void TCustomFFmpeg::logStreamMapping()
{
    streamMapping_.clear();
    for (auto& ost : outputStreams_) {
        const TInputStream& ist = *ost->source;
        // In join mode the output file is always shown as 0.
        QString line = QStringLiteral("  Stream #%1.%2 -> #%3.%4 (%5)")
                           .arg(ist.fileIndex)
                           .arg(ist.streamIndex)
                           .arg(joinMode_ ? 0 : ost->fileIndex)
                           .arg(ost->streamIndex)
                           .arg(StreamKindName(ost->mux->kind));
        if (ost->sync != ost->source)
            line += QStringLiteral(" [sync #%1.%2 (%3)]")
                        .arg(ost->sync->fileIndex)
                        .arg(ost->sync->streamIndex)
                        .arg(StreamKindName(ost->sync->stream->codecpar->codec_type));
        streamMapping_.append(line);
    }
    if (OptionState().verbose < 0)
        return;
    Log(llVerbose, QStringLiteral("Stream mapping:"));
    for (const QString& line : streamMapping_)
        Log(llVerbose, line);
}

} // namespace zelvo
