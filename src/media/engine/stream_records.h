#pragma once

// The files and streams of one task. Inputs and outputs are opened while the task is
// built (OpenInputFile, OpenOutputFile); the per-stream run records are made by the
// preparation phase when the conversion starts. All of it belongs to the task's worker
// thread once the conversion runs; before that, to the thread that builds the task.

#include "media/engine/av_holders.h"
#include "media/engine/bitmap_subtitle_burner.h"
#include "media/engine/picture_scaler.h"
#include "media/engine/reopenable_file.h"
#include "media/engine/source_pictures.h"
#include "media/engine/option_state.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace zelvo {

class TVideoFilterChain;

struct TInputFile {
    // The file under the context's I/O (none for formats that read no file); declared
    // first so that it outlives the context that reads through it.
    std::unique_ptr<TReopenableFile> io;
    InputFormatContextPtr context;
    QString fileName;
    std::int64_t tsOffset = 0; // microseconds, added to every packet time
    std::array<double, MAX_STREAMS> tsScale{};
    bool seeked = false; // opened at a start time: frames before it are not output
    // Per stream: the decoder chosen by name before the file was opened (the input codec
    // table), and a decoder context made when the file was opened, carrying the options
    // given then; opened only when a conversion needs it.
    std::vector<const AVCodec*> forcedDecoders;
    std::vector<CodecContextPtr> decoders;

    // Run state.
    bool ended = false;
    bool noPacket = false;
};

struct TInputStream {
    int fileIndex = 0;
    int streamIndex = 0;
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr; // owned by the input file; open when decoding
    bool decodingNeeded = false;
    bool decoderOpen = false;
    bool available = true; // not yet chosen as the source of an output stream
    bool timesOthers = false; // sync stream of an output stream it is not the source of

    std::int64_t pts = 0;                  // microseconds, time of the current frame
    std::int64_t nextPts = AV_NOPTS_VALUE; // microseconds, expected time of the next frame
    std::int64_t dts = AV_NOPTS_VALUE;     // microseconds, time of the last packet
    std::int64_t nextDts = AV_NOPTS_VALUE; // microseconds, expected time of the next packet
    bool atStart = true;
    std::int64_t startWallClock = 0; // microseconds, for rate emulation
    bool ended = false;              // decoder flushed
    bool pastRecordingTime = false;
    bool multipleFramesLogged = false;
    // Set up with the first output that encodes this stream; used where its pictures are
    // pre-processed (the frame stage when the loop is pipelined).
    std::unique_ptr<TSourcePictures> pictures;
    std::unique_ptr<TBitmapSubtitleBurner> burner;
};

// One stream of an output container, shared by the output slots of a joined output.
struct TMuxStream {
    AVStream* stream = nullptr;
    int kind = AVMEDIA_TYPE_UNKNOWN;
    bool copy = false;
    const AVCodec* encoderCodec = nullptr; // chosen by name; else the default for the id
    QByteArray pass2Stats;                 // outlives the encoder that reads it
    CodecContextPtr encoder;               // settings from creation; opened by the preparation
    DictionaryPtr encoderOptions;          // private options for opening the encoder
    bool encoderOpen = false;
    bool encoderFlushed = false;
    QList<TBitstreamFilterEntry> bitstreamFilters;
    std::vector<BsfContextPtr> bsfs;
    QString videoFilters;
    QString sourceFilters;
    int burnSubtitle = -1; // stream of input 0 whose bitmap subtitles are drawn on the pictures
    int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    AudioFifoPtr fifo; // encoder's sample format and layout
    std::FILE* passLog = nullptr;

    std::int64_t lastDts = AV_NOPTS_VALUE;      // stream time base, to keep the muxer's order
    std::int64_t lastAudioEnd = AV_NOPTS_VALUE; // samples: end of the last frame encoded
    float quality = -1.0f;                      // quantizer of the last encoded picture
    std::array<std::uint64_t, 3> psnrError{};   // of the last encoded picture
    std::int64_t positionUs = 0;                // end of the last packet written
    bool wroteKeyFrame = false;                 // stream copy: first key frame seen

    ~TMuxStream()
    {
        if (passLog)
            std::fclose(passLog);
    }
};

struct TOutputFile {
    AllocatedFormatContextPtr context;
    QString fileName;
    bool needsFile = false; // created when the task starts (the muxer writes through avio)
    QString writtenName;    // the file actually written, once created
    std::vector<std::unique_ptr<TMuxStream>> streams; // same order as context->streams
    DictionaryPtr formatOptions;                      // private muxer options for the header
    bool headerWritten = false;
    bool trailerWritten = false;

    ~TOutputFile()
    {
        if (context && context->pb)
            ff::avformat.avio_closep(&context->pb);
    }
};

// One stream of one output slot during a conversion.
struct TOutputStream {
    int fileIndex = 0; // output slot
    int streamIndex = 0;
    TMuxStream* mux = nullptr;
    TInputStream* source = nullptr;
    TInputStream* sync = nullptr;
    bool encodingNeeded = false;
    int frameNumber = 0;
    std::int64_t syncOpts = 0; // next output timestamp, encoder time base
    bool windowStarted = false; // a picture window's sync state was set up
    bool inReport = true;

    // Video without a filter chain: crop bands and the scaler to the encoder's picture.
    bool cropping = false;
    bool resizing = false;
    int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    std::unique_ptr<TPictureScaler> scaler;
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1; // what the scaler takes
    FramePtr picture;                                         // scaler's output
    std::unique_ptr<TVideoFilterChain> filters;

    // Audio: converter from the decoded samples to the encoder's.
    bool resampleNeeded = false;
    ResamplerPtr resampler;
    int resamplerRate = 0, resamplerFormat = -1;
    AVChannelLayout resamplerLayout{};
    FramePtr audioBuffer; // converter output, enlarged when needed
    bool s16Warned = false;

    TOutputStream();
    ~TOutputStream();
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;
};

} // namespace zelvo
