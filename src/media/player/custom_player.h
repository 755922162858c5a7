#pragma once

// The preview player: plays one file with sound into a drawing target (a preview panel,
// or its own window titled "FFPlayer"), reports the opened file, positions and states,
// and hands every picture to OnHook as a 24-bit bitmap when Hook is on.

#include "media/engine/manual_event.h"
#include "media/player/draw_target.h"
#include "media/player/picture_converter.h"
#include "media/player/player_event_queue.h"
#include "media/player/player_types.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

namespace zelvo {

class TAVProbe;
class TPlaySession;
class TPlayerWindow;

// The events of one playback and the thread that delivers them, and the commands to its
// play thread.
struct TPlayerDelivery {
    TPlayerEventQueue Queue;
    TPlayCommandQueue Commands;
    std::thread Thread;
    TManualEvent Done{false};
    std::atomic<bool> InHandler{false}; // a handler of this delivery is running
};

class TCustomPlayer {
public:
    TCustomPlayer();
    virtual ~TCustomPlayer();
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;

    bool AVLibLoaded() const;
    bool LoadAVLib(const QString& folder);

    // Opens and starts playing fileName in target (nullptr: the player's own window).
    bool Open(const QString& fileName, TPlayerDrawTarget* target = nullptr);
    void Pause();
    void Resume();
    // flags: 1 backward, 2 by bytes, 4 any frame; position in microseconds (or bytes).
    void Seek(int flags, std::int64_t position);
    void Stop(bool wait);
    // The picture in the read slot, owned by the player and overwritten by the next call;
    // 0 x 0 without video. position: microseconds from the file start, -1 without video.
    TBitmap* CurrentFrame();
    TBitmap* CurrentFrame(std::int64_t& position);

    QString Version() const { return QStringLiteral("2.3"); }
    QString LastErrMsg() const;
    std::int64_t CurrentPTS() const { return currentPts_; }
    TAVProbe* AVProbe() const { return probe_.get(); }
    bool Playing() const;
    bool Paused() const;
    // The player's own window while it plays without a given target.
    TPlayerWindow* OwnWindow() const { return ownWindow_.get(); }

    // A filter description (libavfilter syntax) run on every decoded picture before the
    // hook and the display: turning it upright, deinterlacing, tone mapping. Set before
    // Open; a playback keeps the one it was opened with. Empty: pictures as decoded.
    void SetSourceFilters(const QString& description) { sourceFilters_ = description; }
    const QString& SourceFilters() const { return sourceFilters_; }
    // The subtitle stream whose bitmap subtitles are drawn on the shown pictures (not on
    // the hooked ones): kBestSubtitles the file's own pick, kNoSubtitles none, else a
    // stream index. Read when a file opens.
    static constexpr int kBestSubtitles = -1;
    static constexpr int kNoSubtitles = -2;
    std::atomic<int> SubtitleStream{kBestSubtitles};

    double AspectRatio() const { return aspectRatio_; }
    void SetAspectRatio(double value);
    TAudioDriver AudioDriver = adDefault;
    TVideoDriver VideoDriver = vdDefault;
    std::atomic<int> AudioVolume{128};
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    std::atomic<bool> Mute{false};
    int FrameWidth = 0;
    int FrameHeight = 0;
    std::atomic<bool> Hook{false};
    std::atomic<int> ScreenWidth{0};
    std::atomic<int> ScreenHeight{0};
    bool TriggerEventInMainThread = true;

    // Set these before Open: they are read from the playback's threads.
    TFileOpenEvent OnFileOpen;
    THookEvent OnHook;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;

protected:
    virtual void DoFileOpen();

private:
    friend class TPlaySession;

    // Called by the playback's threads.
    void setLastErrMsg(const QString& text);
    void reportState(TPlayerDelivery& delivery, TPlayState state);
    void runHook(const AVFrame* picture, AVFrame* overlay, int width, int height, double pts,
                 std::int64_t startTime);
    void detachProbe();
    void post(TPlayCommand command); // playerLock_ held
    TPlayerDrawTarget* target() const { return target_; }

    void playThread(std::shared_ptr<TPlayerDelivery> delivery);
    void eventThread(std::shared_ptr<TPlayerDelivery> delivery);
    // Takes playerLock_; on the main thread keeps processing events meanwhile.
    std::unique_lock<std::timed_mutex> lockPlayer();
    void closeSession(); // playerLock_ held
    void perFileReset();
    void joinFinishedDeliveries(bool wait);
    void waitPlayThread();
    void releaseSdl();

    std::unique_ptr<TAVProbe> probe_;
    std::mutex probeMutex_; // guards detaching probe_ from the read thread

    std::timed_mutex playerLock_; // guards session_ against closing; held per event
    std::unique_ptr<TPlaySession> session_;
    std::thread playThread_;
    std::shared_ptr<TPlayerDelivery> delivery_; // of the current playback
    std::vector<std::shared_ptr<TPlayerDelivery>> deliveries_; // not yet joined

    std::uint32_t sdlSubsystems_ = 0; // guarded by the process-wide SDL lock

    TPlayerDrawTarget* target_ = nullptr;
    std::unique_ptr<TPlayerWindow> ownWindow_;
    QString fileName_;
    QString sourceFilters_; // main thread

    mutable std::mutex errMutex_; // guards lastErrMsg_
    QString lastErrMsg_;
    std::atomic<std::int64_t> currentPts_{-1};
    std::atomic<double> aspectRatio_{0};

    std::mutex hookMutex_; // guards hook_
    TPictureConverter hook_;
    TPictureConverter snapshot_;

public:
    // Shared with the playback (see their use there).
    TManualEvent SeekIdleSignal{true};
    TManualEvent PictureReadySignal{true};
    TManualEvent PlayThreadDoneSignal{true};
};

} // namespace zelvo
