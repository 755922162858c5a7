// The display side of a playback: which queued picture is shown or dropped, where it
// goes in the drawing target, subtitles and the waveform. Runs on the play thread.

#include "play_session.h"

#include "media/player/custom_player.h"
#include "media/player/picture_layout.h"
#include "media/subtitles/subtitle_blend.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

// Pops stale or late pictures and, when advance is true, shows the next due picture as lastShown_;
// with advance false it only repaints the front slot without popping.
void TPlaySession::Refresh(bool advance)
{
    // Without video, audio-only playback draws the waveform and reports the audio clock.
    if (videoStream_ < 0) {
        if (audioStream_ >= 0) {
            Draw();
            updatePosition();
        }
        return;
    }
    bool dropped = false;
    for (;;) {
        const int count = pictures_.Count();
        if (count == 0) {
            // An empty queue on a repaint draws whatever was last shown.
            if (!advance)
                Draw();
            break;
        }
        TQueuedPicture& slot = pictures_.ReadSlot();
        const int serial = slot.Serial; // the writer may reuse the slot once it is popped
        // Pictures decoded before the last seek carry an older serial and are popped unshown.
        if (serial != wantedSerial_) {
            pictures_.Pop(); // decoded before the last seek: never shown
            continue;
        }
        // Paused, the picture stays; only the one a seek asked for is still shown, at once.
        const bool paused = paused_;
        if (advance && paused && !seekPictureDue()) {
            dropped = false; // the position of the picture on screen is still reported
            break;
        }
        double target, nextTarget;
        {
            std::lock_guard lock(pictures_.Mutex());
            target = slot.Target;
            // The next picture's due time: with two pictures queued, the second one's target
            // (never earlier than this one); otherwise this target plus videoPtsClock_ minus this
            // pts, e.g. 10.00 + 5.04 − 5.00 = 10.04.
            nextTarget = count == 2 ? std::max(pictures_.NextReadSlot().Target, target)
                                    : target + videoPtsClock_ - slot.Pts;
        }
        const double t = now();
        // Too early: return without reporting a position; a later refresh shows it.
        if (t < target && !paused)
            return;
        currentPts_ = slot.Pts;
        drift_ = slot.Pts - t;
        shownAny_ = true;
        currentPos_.store(slot.Pos);
        // Late beyond the next picture's time: skipFrames_ grows by 5%, and the picture is dropped
        // only if another waits or it is over half a second late (t = 10.7, nextTarget = 10.1 with
        // one queued drops it).
        if (t > nextTarget && !captureDevice_ && !paused) {
            skipFrames_ = skipFrames_ * 1.05f;
            if (count == 2 || t > nextTarget + 0.5) {
                pictures_.Pop();
                dropped = true;
                continue;
            }
        }
        if (subtitleStream_ >= 0) {
            std::lock_guard lock(subtitleMutex_);
            // A subtitle change discards every queued subtitle; otherwise the first one goes once
            // its end passed (pts 12 with end 3000 ms ends after 15.0) or the second one's start
            // was reached.
            if (subtitleChanged_) {
                for (auto& s : subtitles_)
                    ff::avcodec.avsubtitle_free(&s.Sub);
                subtitles_.clear();
                subtitleChanged_ = false;
                subtitleCond_.notify_all();
            } else if (!subtitles_.empty()) {
                const TSubtitle& first = subtitles_.front();
                const bool ended = currentPts_ > first.Pts + first.Sub.end_display_time / 1000.0;
                const bool replaced =
                    subtitles_.size() > 1 &&
                    currentPts_ > subtitles_[1].Pts + subtitles_[1].Sub.start_display_time / 1000.0;
                if (ended || replaced) {
                    ff::avcodec.avsubtitle_free(&subtitles_.front().Sub);
                    subtitles_.pop_front();
                    subtitleCond_.notify_all();
                }
            }
        }
        if (advance) {
            {
                // The overlay is cloned so Draw can repaint this picture after the slot is popped
                // and rewritten by the decoder.
                std::lock_guard lock(slot.OverlayLock);
                lastShown_.reset(slot.Overlay ? ff::avutil.av_frame_clone(slot.Overlay.get())
                                              : nullptr);
                lastShownAspect_ = slot.PixelAspect;
                lastShownPts_ = slot.Pts;
            }
            pictures_.Pop();
            shownSerial_ = serial;
            Draw();
        } else {
            std::lock_guard lock(slot.OverlayLock);
            if (!player_.DisableDisplay && slot.Overlay)
                drawPicture(slot.Overlay.get(), slot.Width, slot.Height, slot.PixelAspect,
                            slot.Pts);
        }
        break;
    }
    // After a drop in this pass the position is not reported.
    if (!dropped)
        updatePosition();
}

// Sizes the drawing target from the player's screen size, or else from the picture, or 640x480
// with no video; nothing happens if the size is unchanged unless forced.
void TPlaySession::SetVideoMode(bool forced)
{
    TPlayerDrawTarget* target = player_.target();
    if (!target || player_.DisableDisplay)
        return;
    int width = player_.ScreenWidth, height = player_.ScreenHeight;
    if (width <= 0) {
        if (videoStream_ >= 0) {
            // The window takes the picture's shape on the screen, not its stored pixels.
            // The decoder may be filling this very slot while the queue is empty.
            int shownWidth = 0, shownHeight = 0;
            {
                TQueuedPicture& slot = pictures_.ReadSlot();
                std::lock_guard lock(slot.OverlayLock);
                if (slot.Width > 0) {
                    // Stored width times pixel aspect, made even: 720 × 0.9 = 648; a width of 101
                    // at aspect 1 gives 100.
                    shownWidth = int(std::lround(slot.Width * slot.PixelAspect)) & ~1;
                    shownHeight = slot.Height;
                }
            }
            width = shownWidth > 0 ? shownWidth : PictureWidth() & ~1;
            height = shownHeight > 0 ? shownHeight : PictureHeight() & ~1;
        } else {
            width = 640;
            height = 480;
        }
    }
    if (!forced && hasSurface_ && windowWidth_ == width && windowHeight_ == height)
        return;
    target->SetVideoSize(QSize(width, height));
    windowWidth_ = width;
    windowHeight_ = height;
    hasSurface_ = true;
}

// Takes the target's drawing size as both screen and window size, so a later SetVideoMode keeps it
// instead of the picture size.
void TPlaySession::Resized()
{
    TPlayerDrawTarget* target = player_.target();
    if (!target)
        return;
    const QSize size = target->DrawSize();
    player_.ScreenWidth = size.width();
    player_.ScreenHeight = size.height();
    windowWidth_ = size.width();
    windowHeight_ = size.height();
    hasSurface_ = true;
}

// Draw order: waveform when audio is shown as such, otherwise the copy of the last shown picture,
// otherwise the front queued picture.
void TPlaySession::Draw()
{
    if (player_.DisableDisplay || !player_.target())
        return;
    if (!hasSurface_)
        SetVideoMode(false);
    if (audioStream_ >= 0 && showAudio_) {
        drawWaveform();
        return;
    }
    if (lastShown_) {
        drawPicture(lastShown_.get(), lastShown_->width, lastShown_->height, lastShownAspect_,
                    lastShownPts_);
        return;
    }
    if (pictures_.Count() > 0) {
        TQueuedPicture& slot = pictures_.ReadSlot();
        std::lock_guard lock(slot.OverlayLock);
        if (slot.Overlay)
            drawPicture(slot.Overlay.get(), slot.Width, slot.Height, slot.PixelAspect, slot.Pts);
    }
}

void TPlaySession::drawPicture(const AVFrame* overlay, int width, int height, double pixelAspect,
                               double pts)
{
    const int windowWidth = windowWidth_, windowHeight = windowHeight_;
    const double wanted = player_.AspectRatio();
    // Until the window size is known the picture keeps its own aspect.
    const double aspect = (windowWidth == 0 || windowHeight == 0) && wanted < 0 ? 0 : wanted;
    const QRect rect = PictureRect(aspect, pixelAspect, width, height, windowWidth, windowHeight);
    if (rect.isEmpty())
        return;

    FramePtr blended;
    {
        std::lock_guard lock(subtitleMutex_);
        // Subtitles are blended onto a writable clone, never onto the queued overlay; if cloning
        // or making it writable fails, the plain picture is drawn.
        if (!subtitles_.empty()) {
            const TSubtitle& sub = subtitles_.front();
            if (pts >= sub.Pts + sub.Sub.start_display_time / 1000.0 && sub.Sub.num_rects > 0) {
                blended.reset(ff::avutil.av_frame_clone(overlay));
                if (blended && ff::avutil.av_frame_make_writable(blended.get()) >= 0) {
                    // The same drawing as a conversion's burned subtitles.
                    BlendSubtitleRects(blended.get(), sub.Sub, sub.CanvasWidth, sub.CanvasHeight,
                                       subtitleScratch_);
                    overlay = blended.get();
                }
            }
        }
    }

    QImage image(rect.size(), QImage::Format_RGB32);
    // The cached scaler is released into the call and the returned context stored again, since the
    // call may free the old one and return a new one.
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        displayScaler_.release(), width, height, AV_PIX_FMT_YUV420P, rect.width(), rect.height(),
        AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    displayScaler_.reset(ctx);
    if (!ctx)
        return;
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    ff::swscale.sws_scale(ctx, overlay->data, overlay->linesize, 0, height, dst, dstStride);
    player_.target()->Present(image, rect);
}

// Draws the waveform over the whole window; while paused the start stays put so the image stands
// still.
void TPlaySession::drawWaveform()
{
    const int width = windowWidth_, height = windowHeight_;
    if (width <= 0 || height <= 0)
        return;
    const int channels = std::max(audioChannels_, 1);
    if (!paused_) {
        const std::int64_t elapsed = ff::avutil.av_gettime_relative() - audioCallbackTime_;
        // Sample delay: 8192 unplayed bytes in stereo is 2048 samples; 10 ms at 48000 Hz removes
        // 480; plus 2 × width 400 gives 2368, never less than the width.
        int delay = audioUnplayed_ / (2 * channels);
        delay -= int(std::int64_t(audioRate_) * elapsed / 1000000);
        delay += 2 * width;
        delay = std::max(delay, width);
        waveStart_ = waveform_.FindStart(delay, channels);
    }
    QImage image(width, height, QImage::Format_RGB32);
    waveform_.Draw(image, waveStart_, channels);
    player_.target()->Present(image, QRect(0, 0, width, height));
}

} // namespace zelvo
