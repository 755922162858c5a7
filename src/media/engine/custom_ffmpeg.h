#pragma once

// The transcoding engine of one task. The option table (the base class) collects the
// settings; OpenInputFile and OpenOutputFile consume them while the task is built;
// StartConvert runs the conversion (preparation, transcode loop, clean-up) on a worker
// thread or inline, and the end is reported exactly once through the terminate
// call-back.
//
// Threads: the owner calls every public operation from one thread (normally the main
// thread). While a conversion runs, the files and stream records belong to the worker;
// the owner touches only the run flags (atomics), the pause state and the call-backs,
// which must be installed before StartConvert. A derived class that overrides the
// frame-hook seam stops a running conversion (StopConvert(true)) in its own destructor.

#include "media/engine/engine_events.h"
#include "media/engine/manual_event.h"
#include "media/engine/option_table.h"
#include "media/engine/stage_worker.h"
#include "media/engine/stream_records.h"
#include "media/log/ff_logger.h"

#include <QString>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo {

class TCustomFFmpeg;

// Peak signal-to-noise ratio of a mean squared error normalised to 0..1.
inline double Psnr(double normalisedError)
{
    return -10.0 * std::log10(normalisedError);
}

// The worker of a threaded task, created suspended: Resume lets it run.
class TConvertThread {
public:
    explicit TConvertThread(TCustomFFmpeg& engine) : engine_(engine) {}
    void Resume();
    void Suspend();

private:
    TCustomFFmpeg& engine_;
};

// Marks the current thread as running one of a task's call-backs for as long as it lives.
// The engine opens one around every call-back it makes; a component that carries a
// call-back over to another thread (the main thread) opens one there around the handler.
// A StopConvert(true) from inside a handler then does not wait for a worker that is
// itself waiting for that handler to return: it requests the stop and returns.
class TCallbackScope {
public:
    TCallbackScope();
    ~TCallbackScope();
    TCallbackScope(const TCallbackScope&) = delete;
    TCallbackScope& operator=(const TCallbackScope&) = delete;
    // Whether this thread is inside a call-back.
    static bool Active();
};

class TCustomFFmpeg : public TOptionTable {
public:
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    // Every option back to its default; also frees the files of a task that is not
    // running and clears its run flags.
    void ResetTask() override;

    // Opens an input with the pending input options. False with LastErrMsg set when the
    // file cannot be used; FFmpegException for refused options and allocation failures.
    bool OpenInputFile(const QString& fileName);
    // Creates an output with its streams from the pending output options: the new
    // number of outputs, or -1 with LastErrMsg set. With join and several inputs, the
    // inputs are concatenated into this output (one output slot per input).
    int OpenOutputFile(const QString& fileName, bool join);
    QString LastErrMsg() const { return lastErrMsg_; }

    // Starts the conversion. Inline (threaded false): runs to its end before returning
    // nullptr. Threaded: returns the worker, suspended until its Resume. A task that is
    // running or has ended is not started (nullptr). A task without inputs or outputs
    // reports its end at once.
    TConvertThread* StartConvert(bool threaded, TThreadPriority priority = tpNormal);
    // Requests a stop. With wait, returns when the task has ended; waiting on the main
    // thread keeps processing its events. Called from inside a call-back of a running
    // task (see TCallbackScope), it does not wait. A task that never started reports its
    // end from a helper thread.
    void StopConvert(bool wait);
    // Cooperative: the worker blocks at the next packet boundary or between duplicated
    // frames until Resume.
    void Pause();
    void Resume();
    bool Paused() const;

    bool Running() const { return running_; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    bool StopRequested() const { return stopRequest_; }

    // Call-backs; install before StartConvert.
    void SetOnProgress(TEngineProgressEvent handler) { onProgress_ = std::move(handler); }
    void SetOnTerminate(TEngineTerminateEvent handler) { onTerminate_ = std::move(handler); }
    void SetOnOutputOpening(TEngineOutputOpening handler) { onOutputOpening_ = std::move(handler); }

    // A task waiting for its turn holds no file open: its inputs let go of their files
    // (opened again at the same place by the next read) and its outputs are created only
    // when it starts.
    void ParkInputs();

    // Microseconds between two progress reports (default 500,000).
    void SetProgressInterval(std::int64_t us) { progressInterval_ = us; }
    std::int64_t ProgressInterval() const { return progressInterval_; }

    // Queries for the task component and the tests.
    int InputFileCount() const override { return int(inputs_.size()); }
    int OutputFileCount() const override { return int(outputSlots_.size()); }
    AVFormatContext* InputContext(int index) const;
    AVFormatContext* OutputContext(int index) const;
    QString InputFileName(int index) const;
    QString OutputFileName(int index) const;
    std::int64_t TotalDuration() const { return OptionState().totalDuration; }
    bool JoinMode() const { return joinMode_; }
    int DupFrames() const { return dupFrames_; }
    int DropFrames() const { return dropFrames_; }
    // The lines "  Stream #a.b -> #c.d (kind)" of the last preparation.
    const QStringList& StreamMapping() const { return streamMapping_; }

    // How the loop spreads its work: decoding, the frame hook and filters, and encoding
    // and muxing each on a thread of their own (pipelined), or all on the worker
    // (sequential). Both give the same output. Auto pipelines whenever the job and the
    // machine allow it; the others force a layout (tests compare them).
    enum class TStageLayout { Auto, Sequential, Pipelined };
    void SetStageLayout(TStageLayout layout) { stageLayout_ = layout; }
    // Whether the last conversion ran pipelined.
    bool RanPipelined() const { return ranPipelined_; }
    // The earliest time (microseconds) of the packets the last conversion handed to its
    // muxers, before a muxer moved its streams to start at zero; kNoTimestamp for none.
    // Read once the conversion has ended.
    std::int64_t FirstPacketTime() const { return firstPacketUs_; }

protected:
    QList<TRational> InputVideoFrameRates() const override;
    void AddOutputStream(int kind) override;

    // The frame-hook stage's seam (deinterlacing, the custom hook, frame-hook modules,
    // previews). Every decoded video picture passes PreProcessPicture before any output
    // sees it, with its position in its input stream; the picture returned (the same one
    // or one the stage owns, valid until the next call) is what the outputs encode. The
    // decoder may still hold the decoded picture: a stage that draws on it makes a
    // writable copy first. PreviewPicture sees every picture handed to an encoder that
    // turned into bytes, with its output position. ReleaseHooks runs at the clean-up.
    virtual AVFrame* PreProcessPicture(AVFrame* picture, std::int64_t positionUs)
    {
        (void)positionUs;
        return picture;
    }
    virtual void PreviewPicture(const AVFrame* picture, std::int64_t positionUs)
    {
        (void)picture;
        (void)positionUs;
    }
    virtual void ReleaseHooks() {}
    // Runs at the clean-up just before the inputs are closed: anything attached to an
    // InputContext() lets go of it here.
    virtual void InputsClosing() {}
    // What the stage has installed; video stream copy refuses each of them.
    virtual bool HasCustomHook() const { return false; }
    virtual bool HasVideoHookModules() const { return !OptionState().videoHooks.isEmpty(); }
    virtual int PreviewFlags() const { return 0; } // bit 0 preview window, bit 1 bitmap
    // On the worker after every packet read, with the count so far: a stop asked for here
    // lands at the same packet in every stage layout.
    virtual void InputPacketRead(std::int64_t count) { (void)count; }

    void Log(TLogLevel level, const QString& text);

private:
    friend class TConvertThread;

    // Input and output setup (input_setup.cpp, output_setup.cpp, output_streams.cpp).
    bool fail(const QString& message);
    const AVCodec* findCodec(const QString& name, int kind, bool encoder);
    // Why "burnsubtitle" cannot be honoured for the next video stream; empty when it can.
    QString burnRefusal() const;
    void newVideoStream(TOutputFile& file);
    void newAudioStream(TOutputFile& file);
    void newSubtitleStream(TOutputFile& file);
    TMuxStream& newMuxStream(TOutputFile& file, int kind, const TStreamKindOptions& options);
    const AVCodec* chooseEncoder(TOutputFile& file, TMuxStream& mux, const TStreamKindOptions& o);

    // Preparation (prepare_streams.cpp, prepare_codecs.cpp).
    void openOutputFiles();
    void prepare();
    void makeInputStreams();
    void makeOutputStreams();
    void chooseSources();
    void setUpCopy(TOutputStream& ost);
    void setUpVideoEncoding(TOutputStream& ost);
    void setUpAudioEncoding(TOutputStream& ost);
    void checkSubtitleEncoding(TOutputStream& ost);
    void copySubtitleHeader(TOutputStream& ost);
    void openPassLog(TOutputStream& ost, int overallIndex);
    void openEncoders(int slot);
    void openEncoder(TOutputStream& ost);
    void raiseH264Level(AVCodecContext* enc);
    void openDecoders();
    void copyMetadataAndChapters();
    void writeHeaders();
    void logStreamMapping();

    // The loop (transcode_loop.cpp) and its outputs (video_output.cpp, audio_output.cpp,
    // packet_output.cpp, progress_report.cpp).
    void transcode();
    int chooseInput(bool& limitReached);
    void processPacket(int fileIndex, AVPacket* packet);
    bool outputPacket(TInputStream& ist, const AVPacket* packet);
    bool decodeVideo(TInputStream& ist, const AVPacket* packet);
    bool decodeAudio(TInputStream& ist, const AVPacket* packet);
    bool decodeSubtitle(TInputStream& ist, const AVPacket* packet);
    // Per output stream (in outputStreams_ order): the time of its sync stream when that
    // is not its source, else no value; empty when no stream has a sync stream of its own.
    using TSyncTimes = std::vector<std::int64_t>;
    TSyncTimes syncTimes(const TInputStream& ist) const;
    static std::int64_t syncTime(const TSyncTimes& times, std::size_t k, std::int64_t own);
    TSourceClock clock(const TInputStream& ist) const;
    void outputVideoFrame(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs,
                          const TSourceClock& sourceClock, bool started, const TSyncTimes& sync);
    // One picture as the source filters delivered it: hooks, filters, encoders.
    void outputPicture(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs, bool started,
                       const TSyncTimes& sync);
    // syncUs: the time that places the picture or samples in the output (microseconds).
    void videoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture, std::int64_t syncUs);
    void outputAudioFrame(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs,
                          const TSyncTimes& sync);
    bool reachedStart(const TInputStream& ist) const;
    void copyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* packet,
                    std::int64_t istPts);
    void changeJoinedInput(int ended);
    void flushEncoders(TInputStream& ist);
    void drainConverters(TOutputStream& ost, TInputStream& ist);
    void doVideoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture, std::int64_t syncUs);
    AVFrame* scalePicture(TOutputStream& ost, TInputStream& ist, AVFrame* picture);
    void encodeVideo(TOutputStream& ost, AVFrame* picture);
    void doAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* samples, std::int64_t syncUs);
    void prepareAudioConverter(TOutputStream& ost, const AVFrame* samples);
    void encodeAudioFifo(TOutputStream& ost, bool flush);
    void encodeAudioFrame(TOutputStream& ost, AVFrame* frame);
    void doSubtitleOut(TOutputStream& ost, TInputStream& ist, AVSubtitle* subtitle,
                       std::int64_t ptsUs);
    void receivePackets(TOutputStream& ost, bool video, const AVFrame* sent);
    void writePacket(TOutputStream& ost, AVPacket* packet);
    void filterPackets(TMuxStream& mux, AVFormatContext* context, std::size_t first,
                       AVPacket* packet);
    void flushBitstreamFilters();
    void writeToMuxer(TMuxStream& mux, AVFormatContext* context, AVPacket* packet);
    void writeVstats(TOutputStream& ost, int frameSize);
    void reportProgress(bool last, int fileIndex);
    void closeCodecs(bool encoders);
    void cleanUp();

    // The stages of the pipelined loop (transcode_loop.cpp). Work for the frame stage is
    // handed over from the worker; work for the output stage goes through the frame stage
    // when it comes from the worker, so the outputs see everything in the sequential order.
    // Without stages both run the work at once.
    bool choosePipelined() const;
    void toFrameStage(TStageWorker::Op op);
    void toOutputStage(TStageWorker::Op op);
    void drainStages();

    // Running (convert_control.cpp).
    void doConvert();
    bool claimEnd();
    void fireTerminate();
    void waitWhilePaused();
    void sleepInterruptibly(std::int64_t us);
    void waitForEvent(TManualEvent& event, bool sliced);
    void joinThreads();
    static int interruptCallback(void* engine);

    TOutputStream* firstVideoReportStream() const;
    std::int64_t now() const;

    QString lastErrMsg_;

    // Files; worker-owned while running.
    std::vector<std::unique_ptr<TInputFile>> inputs_;
    std::vector<std::unique_ptr<TOutputFile>> outputFiles_;
    std::vector<TOutputFile*> outputSlots_; // one per output, or per input when joined
    std::vector<std::unique_ptr<TInputStream>> inputStreams_;
    std::vector<std::unique_ptr<TOutputStream>> outputStreams_;
    AVChannelLayout inputChannelLayout_{}; // of the last audio input opened
    bool joinMode_ = false;
    int joinInput_ = 0;      // input being read
    int streamsPerSlot_ = 0; // output streams per input when joined
    int videoSync_ = -1;     // method in force for the conversion
    bool separateSync_ = false; // some output stream is timed by another stream than its source
    std::int64_t outputStartTime_ = 0;

    TStageLayout stageLayout_ = TStageLayout::Auto;
    bool ranPipelined_ = false;
    // A stop as the output stage sees it: handed over in order, so pictures read before
    // the stop are written as the sequential loop writes them.
    bool outputsStopped_ = false;
    std::int64_t firstPacketUs_ = kNoTimestamp; // the output stage's; see FirstPacketTime
    std::int64_t packetsRead_ = 0;
    std::unique_ptr<TStageWorker> frameStage_;  // hook and filters
    std::unique_ptr<TStageWorker> outputStage_; // sync, scaling, encoding, muxing

    FramePtr decoded_;
    FramePtr filtered_;
    PacketPtr packet_;
    PacketPtr encoded_;
    QStringList streamMapping_;

    // Counters (worker).
    std::int64_t videoBytes_ = 0;
    std::int64_t audioBytes_ = 0;
    std::int64_t headerBytes_ = 0;
    int dupFrames_ = 0;
    int dropFrames_ = 0;
    int reportedDupFrames_ = 0;
    int reportedDropFrames_ = 0;
    int pictureType_ = 0;             // of the last encoded picture
    std::int64_t startTime_ = 0;      // wall clock at the start of the loop
    std::int64_t lastReportTime_ = 0; // wall clock of the last report
    std::FILE* vstats_ = nullptr;
    std::array<int, 32> qpHistogram_{};
    FramePtr silenceBuffer_;
    std::vector<std::uint8_t> subtitleBuffer_;

    // Call-backs.
    TEngineProgressEvent onProgress_;
    TEngineTerminateEvent onTerminate_;
    TEngineOutputOpening onOutputOpening_;
    std::int64_t progressInterval_ = 500000;

    // Run state: written by the owner and the worker.
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> windowDone_{false};     // every picture of the picture window is encoded
    std::atomic<bool> endClaimed_{false};     // the end is reported by whoever claims it first
    std::atomic<std::thread::id> workerId_{}; // thread running doConvert
    bool exception_ = false;                  // worker, read after the end
    QString exceptionMsg_;                    // worker, read after the end
    std::thread worker_;
    std::thread terminateThread_;
    std::unique_ptr<TConvertThread> convertThread_;
    TManualEvent workerDone_{true};
    TManualEvent terminateDone_{true};
    mutable std::mutex pauseMutex_; // guards paused_
    std::condition_variable pauseChanged_;
    bool paused_ = false;
};

} // namespace zelvo
