#pragma once

#include "media/engine/av_holders.h"
#include "media/player/frame_timer.h"
#include "media/player/packet_queue.h"
#include "media/player/picture_queue.h"
#include "media/player/waveform.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo {

class TCustomPlayer;
struct TPlayerDelivery;

// Names the calling thread of a playback (as debuggers, top and /proc show it).
void NamePlaybackThread(const char* name);

// One playback: the read thread, the decoders, the queues, the clocks and the display.
// Created by the player's Open and closed by its play thread or its Stop.
class TPlaySession {
public:
    TPlaySession(TCustomPlayer& player, const QString& fileName,
                 std::shared_ptr<TPlayerDelivery> delivery);
    ~TPlaySession();

    // Starts reading and waits until the file is open or failed.
    bool Start();
    // Stops every thread and frees the streams; safe to call twice.
    void Close();

    // Component operations (caller's thread).
    void RequestSeek(std::int64_t target, std::int64_t relative, int flags);
    void SetPaused(bool paused);
    bool IsPaused() const { return paused_; }
    bool Reading() const { return reading_; }
    bool HasVideo() const { return videoStream_ >= 0; }
    bool HasAudio() const { return audioStream_ >= 0; }
    AVFormatContext* Container() const { return container_.get(); }
    std::int64_t StartTime() const { return startTime_; }
    std::int64_t Duration() const { return duration_; }
    bool ImageSequence() const { return imageSequence_; }
    // Size of the pictures shown: the coded size, or what the source filters make of it.
    int PictureWidth() const;
    int PictureHeight() const;
    TPictureQueue& Pictures() { return pictures_; }
    TPlayerDelivery& Delivery() { return *delivery_; }

    // Display (play thread).
    void Refresh(bool advance);
    void SetVideoMode(bool forced);
    void Draw();
    void Resized();
    void ResetSubtitleQueue();

private:
    // The latest seek asked for; a newer request replaces one not yet carried out.
    struct TSeekRequest {
        std::int64_t Target = 0, Relative = 0;
        int Flags = 0;
        int Serial = 0;
    };
    struct TSubtitle {
        double Pts = 0;
        AVSubtitle Sub{};
        int CanvasWidth = 0, CanvasHeight = 0; // what the rectangles are placed on
    };

    // Read side.
    void readThread();
    bool openInput();
    bool openStream(int index);
    void closeStream(int index);
    void doSeek(const TSeekRequest& request);
    double seekTargetSeconds() const;

    // Video.
    // What the graph's buffer source is told about the pictures it takes.
    struct TGraphInput {
        int Width = 0, Height = 0, Format = -1;
        AVRational TimeBase{1, 25};
        AVRational PixelAspect{0, 1};
    };
    void videoThread();
    int decodeVideo(AVFrame* frame, bool& draining, PacketPtr& packet);
    // buffer -> source filters -> buffersink (YUV 4:2:0); < 0: the library's error code.
    int configureGraph(const TGraphInput& input);
    bool checkSourceFilters(int index);
    QString filtersRefusal(int code) const;
    // Sends what the graph gives to the picture queue; false when the queue was aborted.
    bool pullPictures(AVFrame* filtered, std::int64_t pos);
    bool flushGraph(AVFrame* filtered);
    bool queuePicture(AVFrame* picture, double pts, std::int64_t pos);
    void handleVideoFlush();

    // Subtitles.
    void subtitleThread();

    // Audio.
    static void audioCallback(void* opaque, std::uint8_t* stream, int len);
    void fillAudio(std::uint8_t* stream, int len);
    int decodeAudioFrame();

    // Clocks and positions.
    double now() const;
    double videoClock() const;
    double audioClock() const;
    double masterClock() const;
    void updatePosition();

    // Display helpers.
    void drawPicture(const AVFrame* overlay, int width, int height, double pixelAspect,
                     double pts);
    void drawWaveform();
    void refreshThread();

    TCustomPlayer& player_;
    QString fileName_;
    std::shared_ptr<TPlayerDelivery> delivery_;

    std::thread readThread_, videoThread_, subtitleThread_, refreshThread_;
    bool closed_ = false;

    // Control (cross-thread flags).
    std::atomic<bool> abort_{false};
    std::atomic<bool> paused_{false};
    bool lastPaused_ = false;       // read thread
    std::atomic<int> readPauseReturn_{0};
    std::mutex seekMutex_; // guards seek_ (the latest request) and, with seekRequest_, SeekIdleSignal
    TSeekRequest seek_;
    std::atomic<bool> seekRequest_{false};
    // Every seek carried out gets a new serial; pictures decoded before it carry an older
    // one and are dropped unseen. A seek is settled once a picture of its serial was shown
    // (or there was none to show); until then the video keeps decoding while paused and
    // no position is reported.
    std::atomic<int> wantedSerial_{0};  // of the last seek carried out
    std::atomic<int> shownSerial_{-1};  // of the picture on screen
    std::atomic<int> queuedSerial_{-1}; // of the last picture queued
    int decoderSerial_ = 0;             // video thread: of the last flush marker
    double videoSkip_ = -1;             // video thread: the skip of that seek
    double audioSkip_ = -1;             // audio device thread
    bool seekPictureDue() const { return shownSerial_ != wantedSerial_; }
    std::atomic<double> pausedAt_{0};   // wall clock of the last pause
    std::atomic<int> openStatus_{0};
    std::atomic<bool> reading_{false};
    std::atomic<bool> endLogged_{false}, endNotified_{false}, endReached_{false};
    bool inputEnded_ = false; // read thread
    // The wanted position of the last seek, seconds; decoded data before it is skipped.
    std::atomic<double> videoSkipUntil_{-1}, audioSkipUntil_{-1};

    // Container (written by the read thread before OpenStatus becomes 1).
    InputFormatContextPtr container_;
    std::int64_t startTime_ = 0;
    std::int64_t duration_ = -1;
    std::int64_t audioDuration_ = -1;
    bool imageSequence_ = false;
    bool captureDevice_ = false;

    // Audio (the device's thread after opening). The index is read by the refresh and
    // display threads while the read thread closes the stream.
    std::atomic<int> audioStream_{-1};
    CodecContextPtr audioCodec_;
    TPacketQueue audioQueue_;
    std::uint32_t audioDevice_ = 0;
    int audioChannels_ = 0;
    int audioRate_ = 0;
    ResamplerPtr resampler_;
    int resamplerFormat_ = -1, resamplerRate_ = 0, resamplerChannels_ = 0;
    std::vector<std::uint8_t> audioBuffer_;
    int audioBufferSize_ = 0;
    int audioBufferIndex_ = 0;
    bool audioPacketSent_ = false;
    FramePtr audioFrame_;
    std::atomic<double> audioClock_{0};        // end of the decoded data, seconds
    std::atomic<int> audioUnplayed_{0};        // bytes of the current buffer not yet played
    std::atomic<std::int64_t> audioCallbackTime_{0};

    TWaveform waveform_;
    int waveStart_ = 0; // play thread

    // Video.
    const QString filters_; // the source filters this playback was opened with
    int pictureWidth_ = 0, pictureHeight_ = 0; // after the filters; read thread, before opening
    int videoStream_ = -1;
    CodecContextPtr videoCodec_;
    TPacketQueue videoQueue_;
    TPictureQueue pictures_;
    FilterGraphPtr graph_;
    AVFilterContext* graphSource_ = nullptr; // owned by graph_
    AVFilterContext* graphSink_ = nullptr;   // owned by graph_
    int graphWidth_ = 0, graphHeight_ = 0, graphFormat_ = -1;
    AVRational graphTimeBase_{1, 25};
    bool graphFlushed_ = false; // the source was told the end: a new picture needs a new graph
    TFrameTimer frameTimer_;   // guarded by the picture queue's mutex
    std::atomic<double> videoPtsClock_{0}; // pts expected for the next picture
    double frameDuration_ = 0.04;
    std::atomic<double> currentPts_{0};
    std::atomic<double> drift_{0};
    std::atomic<bool> shownAny_{false};
    std::atomic<std::int64_t> currentPos_{-1};
    std::atomic<float> skipFrames_{1.0f};
    float skipCounter_ = 0;
    std::atomic<bool> refreshPending_{false};
    FramePtr heldFrame_; // the last picture skipped while seeking, shown if nothing follows

    // Subtitles.
    int subtitleStream_ = -1;
    CodecContextPtr subtitleCodec_;
    TPacketQueue subtitleQueue_;
    std::mutex subtitleMutex_; // guards subtitles_, subtitleChanged_
    std::condition_variable subtitleCond_;
    std::deque<TSubtitle> subtitles_;
    bool subtitleChanged_ = false;

    // Display (play thread).
    std::atomic<int> windowWidth_{0}, windowHeight_{0};
    std::atomic<bool> showAudio_{false};
    FramePtr lastShown_;
    double lastShownAspect_ = 1;
    double lastShownPts_ = 0;
    ScalerContextPtr displayScaler_;
    std::vector<std::uint8_t> subtitleScratch_; // stretched subtitle bitmaps, play thread
    bool hasSurface_ = false;

    // Positions.
    std::mutex positionMutex_; // guards lastReported_
    bool reportedAny_ = false;
    std::int64_t lastReported_ = 0;

    friend class TCustomPlayer;
};

} // namespace zelvo
