/*
 * Runs one playback at a time on threads of its own. Open sets up SDL under a process-wide lock,
 * picks the drawing target, starts a TPlaySession and creates a fresh TPlayerDelivery shared by
 * two threads: the play thread takes commands from its Commands queue under playerLock_, and the
 * event thread drains its event Queue into OnPosition and OnState, on the main thread when
 * TriggerEventInMainThread is set. Stop posts pcQuit, and waitPlayThread escalates to closing the
 * session itself if the play thread does not leave. Event threads can outlive their playback, so
 * deliveries_ keeps each one until it is joined. Main-thread waits keep processing Qt events, so
 * work that playback threads send to the main thread can still run while the main thread waits on
 * them.
 */
#include "custom_player.h"

#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/player/play_session.h"
#include "media/player/player_window.h"
#include "media/probe/av_probe.h"
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cmath>
#include <cstdlib>

namespace zelvo {
namespace {

// Events and timer are started on every Open; audio is started separately, so its failure does not
// fail Open.
constexpr std::uint32_t kSdlParts = SDL_INIT_EVENTS | SDL_INIT_TIMER;

// SDL counts its subsystems for the whole process, not per player.
std::mutex& sdlLock()
{
    static std::mutex lock;
    return lock;
}

// teClosed, and any value not listed, maps to pcQuit, so closing the target ends the playback.
TPlayCommand commandFor(TPlayerDrawTarget::TTargetEvent event)
{
    switch (event) {
    case TPlayerDrawTarget::teResized:
        return pcResize;
    case TPlayerDrawTarget::teExposed:
        return pcExpose;
    case TPlayerDrawTarget::teClosed:
        break;
    }
    return pcQuit;
}

// Waits for event; on the main thread events keep flowing meanwhile.
bool waitPumping(TManualEvent& event, int milliseconds)
{
    // Off the main thread, or without a Qt application, this is a plain timed wait. On the main
    // thread it alternates 5 ms waits with event processing until the deadline, then reports the
    // event's final state.
    if (!isMainThread() || !QCoreApplication::instance())
        return event.WaitFor(std::chrono::milliseconds(milliseconds));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (event.WaitFor(std::chrono::milliseconds(5)))
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (std::chrono::steady_clock::now() >= until)
            return event.IsSet();
    }
}

} // namespace

TCustomPlayer::TCustomPlayer() : probe_(std::make_unique<TAVProbe>())
{
    // Starts with no position and SeekIdleSignal set, so a Pause before any playback does not
    // wait.
    perFileReset();
}

TCustomPlayer::~TCustomPlayer()
{
    // Handlers are cleared first, so stopping reports nothing to an owner being destroyed.
    // joinFinishedDeliveries(true) then waits for every event thread except one running on this
    // thread, and the probe is dropped under probeMutex_ so detachProbe cannot use it at the same
    // time.
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    Stop(true);
    joinFinishedDeliveries(true);
    if (target_)
        target_->SetEventSink(nullptr);
    std::lock_guard lock(probeMutex_);
    probe_.reset();
}

bool TCustomPlayer::AVLibLoaded() const
{
    return FFLoader().LibsLoaded(PlayerLibraries);
}

bool TCustomPlayer::LoadAVLib(const QString& folder)
{
    TFFmpegLoader& loader = FFLoader();
    if (loader.LibsLoaded(PlayerLibraries))
        return true;
    loader.SetLibraryPath(folder);
    if (loader.LoadLibs(PlayerLibraries))
        return true;
    // On failure, the loader's message becomes this player's last error.
    setLastErrMsg(loader.LastErrMsg());
    return false;
}

QString TCustomPlayer::LastErrMsg() const
{
    std::lock_guard lock(errMutex_);
    return lastErrMsg_;
}

void TCustomPlayer::setLastErrMsg(const QString& text)
{
    std::lock_guard lock(errMutex_);
    lastErrMsg_ = text;
}

bool TCustomPlayer::Open(const QString& fileName, TPlayerDrawTarget* target)
{
    auto fail = [this](const QString& text) {
        FFLogger().Log(this, llError, text);
        setLastErrMsg(text);
        return false;
    };
    if (!AVLibLoaded())
        return fail(QStringLiteral("libav or libsdl not loaded."));
    // A previous playback is fully stopped first; joinFinishedDeliveries(false) then joins only
    // the event threads that have already finished, without waiting.
    Stop(true);
    joinFinishedDeliveries(false);

    // The default driver is whatever the environment chooses.
    if (AudioDriver == adDirectSound)
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    else if (AudioDriver == adWaveOut)
        setenv("SDL_AUDIODRIVER", "alsa", 1);
    {
        // SDL counts subsystem starts for the whole process; this lock keeps those counts and
        // sdlSubsystems_ in step with releaseSdl in other players and threads.
        std::lock_guard lock(sdlLock());
        // No play thread reads SDL's quit event: SIGINT and SIGTERM stay the program's.
        [[maybe_unused]] static const int hinted = setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
        if (ff::sdl.SDL_InitSubSystem(kSdlParts) != 0)
            return fail(QStringLiteral("Could not initialize SDL with ScreenHandle(%1): %2")
                            .arg(unsigned(reinterpret_cast<quintptr>(target)))
                            .arg(QString::fromUtf8(ff::sdl.SDL_GetError())));
        // Records what this player must quit later; the audio bit is added only when audio starts,
        // so releaseSdl never quits a subsystem this player did not start.
        sdlSubsystems_ = kSdlParts;
        if (!DisableAudio) {
            if (ff::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
                sdlSubsystems_ |= SDL_INIT_AUDIO;
            else
                FFLogger().Log(this, llError,
                               QStringLiteral("SDL_OpenAudio() failed: ") +
                                   QString::fromUtf8(ff::sdl.SDL_GetError()));
        }
        FFLogger().LogFmt(this, llDebug, "using audio driver: %s\n",
                          ff::sdl.SDL_GetCurrentAudioDriver()
                              ? ff::sdl.SDL_GetCurrentAudioDriver()
                              : "(none)");
    }
    if (DisableDisplay) {
        DisableVideo = true;
    } else if (!target && !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        releaseSdl();
        return fail(QStringLiteral("SDL_GetVideoInfo() failed"));
    }

    // The old target stops posting commands once another target takes its place.
    if (target_ && target_ != target)
        target_->SetEventSink(nullptr);
    // A given target replaces the own window, which is destroyed; without one, the own window is
    // created once and reused by later Opens.
    if (target) {
        ownWindow_.reset();
        target_ = target;
    } else if (!DisableDisplay) {
        if (!ownWindow_)
            ownWindow_ = std::make_unique<TPlayerWindow>();
        ownWindow_->show();
        target_ = ownWindow_.get();
    } else {
        target_ = nullptr;
    }

    auto delivery = std::make_shared<TPlayerDelivery>();
    auto session = std::make_unique<TPlaySession>(*this, fileName, delivery);
    // A failed start undoes the SDL start and resets the per-file state before returning false.
    if (!session->Start()) {
        session.reset();
        releaseSdl();
        perFileReset();
        return false;
    }
    {
        // session_ and delivery_ are published together under playerLock_, so other threads see
        // both or neither.
        auto lock = lockPlayer();
        session_ = std::move(session);
        delivery_ = delivery;
    }
    fileName_ = fileName;
    {
        std::lock_guard lock(probeMutex_);
        probe_->Attach(session_->Container());
    }
    if (TriggerEventInMainThread && !isMainThread())
        runInMainThread([this] { DoFileOpen(); });
    else
        DoFileOpen();
    // The sink holds only a weak pointer, so events from a target outliving the delivery are
    // dropped instead of reaching a freed queue.
    if (target_)
        target_->SetEventSink([weak = std::weak_ptr(delivery)](TPlayerDrawTarget::TTargetEvent e) {
            if (auto d = weak.lock())
                d->Commands.Post(commandFor(e));
        });

    deliveries_.push_back(delivery);
    delivery->Thread = std::thread([this, delivery] {
        NamePlaybackThread("zelvo-events");
        eventThread(delivery);
    });
    // Reset before the play thread exists, so waitPlayThread cannot mistake the previous
    // playback's set signal for this one's end.
    PlayThreadDoneSignal.Reset();
    playThread_ = std::thread([this, delivery] {
        NamePlaybackThread("zelvo-play");
        playThread(delivery);
    });
    return true;
}

// Reports the opened file to OnFileOpen: duration 0 for an image sequence, otherwise the session's
// duration, and picture size -1 x -1 without video. The handler may change the screen size through
// its reference arguments; if it leaves a zero with an outside target, the target's draw size is
// used instead.
void TCustomPlayer::DoFileOpen()
{
    {
        std::lock_guard lock(hookMutex_);
        hook_.Reset();
    }
    snapshot_.Reset();
    std::int64_t duration = -1;
    int frameWidth = -1, frameHeight = -1;
    {
        auto lock = lockPlayer();
        // The session may already be closed when a queued main-thread call runs late; nothing is
        // reported then.
        if (!session_)
            return;
        duration = session_->ImageSequence() ? 0 : session_->Duration();
        if (session_->HasVideo() && session_->PictureWidth() > 0) {
            frameWidth = session_->PictureWidth();
            frameHeight = session_->PictureHeight();
        }
    }
    if (OnFileOpen) {
        int screenWidth = ScreenWidth, screenHeight = ScreenHeight;
        OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
        ScreenWidth = screenWidth;
        ScreenHeight = screenHeight;
    }
    if (target_ && target_ != ownWindow_.get() && (ScreenWidth == 0 || ScreenHeight == 0)) {
        const QSize size = target_->DrawSize();
        ScreenWidth = size.width();
        ScreenHeight = size.height();
    }
}

std::unique_lock<std::timed_mutex> TCustomPlayer::lockPlayer()
{
    std::unique_lock lock(playerLock_, std::defer_lock);
    if (!isMainThread() || !QCoreApplication::instance()) {
        lock.lock();
        return lock;
    }
    // The play thread may be closing a playback whose hook waits for this thread.
    while (!lock.try_lock_for(std::chrono::milliseconds(10)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return lock;
}

bool TCustomPlayer::Playing() const
{
    // lockPlayer is not const, since it locks playerLock_, which is not mutable.
    auto* self = const_cast<TCustomPlayer*>(this);
    auto lock = self->lockPlayer();
    return session_ != nullptr;
}

bool TCustomPlayer::Paused() const
{
    auto* self = const_cast<TCustomPlayer*>(this);
    auto lock = self->lockPlayer();
    return session_ && session_->IsPaused();
}

void TCustomPlayer::Pause()
{
    bool video;
    {
        auto lock = lockPlayer();
        if (!session_ || session_->IsPaused())
            return;
        video = session_->HasVideo();
    }
    // The lock is released while waiting, so the play thread can finish a seek. A timeout sets the
    // signal, so the next wait does not stall on it again.
    if (!waitPumping(SeekIdleSignal, 250))
        SeekIdleSignal.Set();
    // A picture asked for by a seek just made is shown before pausing.
    if (video && !waitPumping(PictureReadySignal, 250))
        PictureReadySignal.Set();
    // Checked again, because another Pause, a Stop or the play thread's close may have changed the
    // session during the waits.
    auto lock = lockPlayer();
    if (!session_ || session_->IsPaused())
        return;
    session_->SetPaused(true);
    reportState(session_->Delivery(), psPause);
}

void TCustomPlayer::Resume()
{
    {
        auto lock = lockPlayer();
        if (!session_ || !session_->IsPaused())
            return;
    }
    if (!waitPumping(SeekIdleSignal, 250))
        SeekIdleSignal.Set();
    auto lock = lockPlayer();
    if (!session_ || !session_->IsPaused())
        return;
    session_->SetPaused(false);
    reportState(session_->Delivery(), psResume);
}

void TCustomPlayer::Seek(int flags, std::int64_t position)
{
    auto lock = lockPlayer();
    if (!session_)
        return;
    // Byte seeks pass through without clamping or offset.
    if (flags & AVSEEK_FLAG_BYTE) {
        session_->RequestSeek(position, 0, flags);
        return;
    }
    // Example: duration 10000000, position 12000000 and start time 500000 give a target of
    // 10000000 + 500000 = 10500000. The second argument is 1 only for positions at or before 0.
    std::int64_t target = position;
    const std::int64_t duration = session_->Duration();
    if (duration >= 0 && duration < target)
        target = duration;
    target += session_->StartTime();
    session_->RequestSeek(target, position <= 0 ? 1 : 0, flags);
}

void TCustomPlayer::Stop(bool wait)
{
    {
        auto lock = lockPlayer();
        // A paused session is unpaused before pcQuit is posted; Stop(false) does no more than
        // this.
        if (session_) {
            if (session_->IsPaused())
                session_->SetPaused(false);
            post(pcQuit);
        }
    }
    if (!wait)
        return;
    waitPlayThread();
    // The target may go away once the player stopped.
    if (target_)
        target_->SetEventSink(nullptr);
    target_ = nullptr;
    // The own window is a widget, so it is hidden only from the main thread.
    if (ownWindow_ && isMainThread())
        ownWindow_->hide();
    joinFinishedDeliveries(true);
}

// Each round waits 100 ms for the done signal, then tries playerLock_ for 100 ms. Rounds 1 to 10
// repost pcQuit. In rounds 11 to 20, a session that is still Reading() is closed here, otherwise
// pcQuit is posted again; round 21 closes it regardless. A missing session means the play thread
// is already leaving.
void TCustomPlayer::waitPlayThread()
{
    if (!playThread_.joinable())
        return;
    const bool mainThread = isMainThread() && QCoreApplication::instance();
    int attempts = 0;
    for (;;) {
        if (PlayThreadDoneSignal.WaitFor(std::chrono::milliseconds(100)))
            break;
        if (mainThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::unique_lock lock(playerLock_, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(100)))
            continue;
        if (!session_)
            break;
        ++attempts;
        if (attempts <= 20 && (attempts <= 10 || !session_->Reading())) {
            post(pcQuit);
            continue;
        }
        closeSession();
        break;
    }
    // With no playback left the play thread leaves within one wait of its queue.
    while (!waitPumping(PlayThreadDoneSignal, 100)) {
    }
    playThread_.join();
}

void TCustomPlayer::joinFinishedDeliveries(bool wait)
{
    for (auto it = deliveries_.begin(); it != deliveries_.end();) {
        TPlayerDelivery& d = **it;
        // A delivery whose event thread is this thread, or whose handler is running now (Stop or
        // Open called from OnState), is neither waited for nor joined: that would join this thread
        // itself or wait on a thread blocked behind this call. It stays listed for a later call.
        const bool own = d.Thread.get_id() == std::this_thread::get_id() || d.InHandler;
        if (wait && !own) {
            while (!waitPumping(d.Done, 100)) {
            }
        }
        if (d.Done.IsSet() && !own) {
            d.Thread.join();
            it = deliveries_.erase(it);
        } else {
            ++it;
        }
    }
}

// Requires playerLock_. Closing and destroying the session make playThread leave at its next check
// of session_.
void TCustomPlayer::closeSession()
{
    if (!session_)
        return;
    session_->Close();
    session_.reset();
    perFileReset();
}

void TCustomPlayer::perFileReset()
{
    currentPts_ = -1;
    // Set so that Pause and Resume do not wait for a seek of a playback that is gone.
    SeekIdleSignal.Set();
}

// Quits only what this player started, balancing SDL's counts; clearing the mask makes a second
// call quit nothing. It runs at the end of the play thread and after a failed Open.
void TCustomPlayer::releaseSdl()
{
    std::lock_guard lock(sdlLock());
    if (sdlSubsystems_ & SDL_INIT_AUDIO)
        ff::sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (sdlSubsystems_ & kSdlParts)
        ff::sdl.SDL_QuitSubSystem(kSdlParts);
    sdlSubsystems_ = 0;
}

void TCustomPlayer::post(TPlayCommand command)
{
    // Requires playerLock_; with no session, the command is dropped.
    if (session_)
        session_->Delivery().Commands.Post(command);
}

void TCustomPlayer::playThread(std::shared_ptr<TPlayerDelivery> delivery)
{
    reportState(*delivery, psPlay);
    try {
        for (;;) {
            TPlayCommand command = pcRefresh;
            // The 100 ms timeout lets the loop notice a session closed by waitPlayThread even when
            // no command arrives.
            const bool got = delivery->Commands.Take(command, std::chrono::milliseconds(100));
            std::lock_guard lock(playerLock_);
            if (!session_)
                break;
            if (!got)
                continue;
            TPlaySession& s = *session_;
            if (command == pcQuit) {
                // Quit closes the session under the lock already held, so no other caller sees it
                // half closed.
                closeSession();
                break;
            }
            if (command == pcResize) {
                s.Resized();
                if (s.IsPaused())
                    s.Refresh(false);
            } else if (command == pcExpose) {
                if (s.IsPaused())
                    s.Refresh(false);
                else
                    s.Draw();
            } else if (command == pcRefresh) {
                s.Refresh(true);
                s.refreshPending_ = false;
            } else if (command == pcReopenVideo) {
                s.SetVideoMode(true);
                s.Draw();
            }
        }
    } catch (const std::exception& e) {
        // An exception ends this playback but not the process; the session is closed under the
        // lock, as quit would do.
        FFLogger().Log(this, llFatal,
                       QStringLiteral("PlayThread Exception: ") + QString::fromUtf8(e.what()));
        std::lock_guard lock(playerLock_);
        closeSession();
    }
    // Teardown order: psStop ends the event thread after its handler, SDL is released, and the
    // done signal comes last, so waitPlayThread joins only after everything else is finished.
    delivery->Commands.Close();
    reportState(*delivery, psStop);
    releaseSdl();
    PlayThreadDoneSignal.Set();
}

void TCustomPlayer::reportState(TPlayerDelivery& delivery, TPlayState state)
{
    // A state record carries position 0.
    delivery.Queue.Post(TPlayerEventRecord{pekState, state, 0});
}

void TCustomPlayer::eventThread(std::shared_ptr<TPlayerDelivery> delivery)
{
    // The stop record is still delivered before the loop ends. Between drains, the thread waits up
    // to 1 s for more records.
    bool done = false;
    while (!done) {
        TPlayerEventRecord record;
        while (!done && delivery->Queue.Take(record)) {
            done = record.Kind == pekStop || (record.Kind == pekState && record.State == psStop);
            auto call = [this, record, &delivery] {
                // InHandler marks the handler's run, so joinFinishedDeliveries called from inside
                // it skips this delivery instead of waiting for it.
                delivery->InHandler = true;
                if (record.Kind == pekPosition) {
                    // The handler is copied into a local before the null check and the call.
                    if (TPositionEvent handler = OnPosition)
                        handler(this, record.Position);
                } else if (record.Kind == pekState) {
                    if (TPlayStateEvent handler = OnState)
                        handler(this, TPlayState(record.State));
                }
                delivery->InHandler = false;
            };
            if (TriggerEventInMainThread && !isMainThread())
                runInMainThread(call);
            else
                call();
        }
        if (!done)
            delivery->Queue.WaitFor(std::chrono::milliseconds(1000));
    }
    // Set only after the last handler has returned, so joining after Done never cuts off a
    // delivery.
    delivery->Done.Set();
}

void TCustomPlayer::detachProbe()
{
    std::lock_guard lock(probeMutex_);
    if (probe_)
        probe_->Attach(nullptr);
}

void TCustomPlayer::SetAspectRatio(double value)
{
    // An equal value posts nothing; otherwise the play thread reopens the video mode and redraws.
    if (value == aspectRatio_)
        return;
    aspectRatio_ = value;
    auto lock = lockPlayer();
    post(pcReopenVideo);
}

// Converts the picture into the hook bitmap and calls OnHook with its canvas locked, then converts
// the bitmap back into overlay. If the handler throws or resizes the bitmap, overlay is left as it
// is. Exceptions are only logged, so one failing handler does not stop playback.
void TCustomPlayer::runHook(const AVFrame* picture, AVFrame* overlay, int width, int height,
                            double pts, std::int64_t startTime)
{
    THookEvent handler = OnHook;
    if (!handler)
        return;
    std::lock_guard lock(hookMutex_);
    TBitmap& bitmap = hook_.Bitmap;
    bitmap.setSize(width, height);
    if (!hook_.ToBitmap(picture, width, height)) {
        FFLogger().Log(this, llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
        return;
    }
    // Seconds to microseconds from the file start: pts 2.5 and startTime 500000 give 2500000 -
    // 500000 = 2000000.
    const std::int64_t apts = std::llround(pts * 1000000.0) - startTime;
    bool raised = false;
    {
        std::lock_guard canvas(bitmap.canvasLock);
        try {
            handler(this, &bitmap, apts);
        } catch (const std::exception& e) {
            FFLogger().Log(this, llError,
                           QStringLiteral("Error occurs OnHook: ") + QString::fromUtf8(e.what()));
            raised = true;
        } catch (...) {
            FFLogger().Log(this, llError, QStringLiteral("Error occurs OnHook: "));
            raised = true;
        }
    }
    if (raised)
        return;
    if (bitmap.width() != width || bitmap.height() != height) {
        // The handler changed the bitmap's size: the plain picture stays.
        bitmap.setSize(width, height);
        return;
    }
    if (!hook_.FromBitmap(overlay, width, height))
        FFLogger().Log(this, llError,
                       QStringLiteral("Cannot initialize the fromRGB conversion context"));
}

TBitmap* TCustomPlayer::CurrentFrame()
{
    std::int64_t position;
    return CurrentFrame(position);
}

TBitmap* TCustomPlayer::CurrentFrame(std::int64_t& position)
{
    // Locks in the order playerLock_, canvasLock, then the slot's OverlayLock.
    auto lock = lockPlayer();
    TBitmap& bitmap = snapshot_.Bitmap;
    std::lock_guard canvas(bitmap.canvasLock);
    position = -1;
    if (!session_ || !session_->HasVideo()) {
        bitmap.setSize(0, 0);
        return &bitmap;
    }
    bitmap.setSize(session_->PictureWidth(), session_->PictureHeight());
    // A read slot without an overlay leaves a black picture at the video's size; a failed
    // conversion leaves 0 x 0.
    bitmap.image.fill(Qt::black);
    // The picture on screen; before the first one is shown, the one queued next.
    TPlaySession& s = *session_;
    if (s.lastShown_) {
        // Example: lastShownPts_ 3.2 with start time 0 gives position 3200000.
        position = std::llround(s.lastShownPts_ * 1000000.0) - s.StartTime();
        if (!snapshot_.ToBitmap(s.lastShown_.get(), s.lastShown_->width, s.lastShown_->height))
            bitmap.setSize(0, 0);
        return &bitmap;
    }
    TQueuedPicture& slot = s.Pictures().ReadSlot();
    std::lock_guard overlayLock(slot.OverlayLock);
    position = std::llround(slot.Pts * 1000000.0) - s.StartTime();
    if (slot.Overlay && !snapshot_.ToBitmap(slot.Overlay.get(), slot.Width, slot.Height))
        bitmap.setSize(0, 0);
    return &bitmap;
}

} // namespace zelvo
