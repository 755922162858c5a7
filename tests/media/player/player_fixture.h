/*
 * Gives the player tests a path into the test data directory, a polling wait that keeps the Qt
 * event loop running, a drawing target that stores under a mutex the last picture and rectangle it
 * was handed, and a fixture that records the player's reports. The fixture loads the libraries,
 * routes the logger into a locked list and captures state, position and open figures. Tests read
 * those lists after waitUntil, whose event processing lets queued reports arrive.
 */
#pragma once

// What the player tests share: fixture files, waiting, a drawing target that records what
// it is given, and a player with its events recorded.
#include "media/log/ff_logger.h"
#include "media/player/ff_player.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::player_test {

// ZELVO_TEST_DATA_DIR must be a string literal defined at build time; "av.mp4" becomes that
// directory, a slash, then the name.
inline QString fixture(const char* name)
{
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/") + QString::fromUtf8(name);
}

// Processes events until pred holds or the time is up.
template <typename Pred> bool waitUntil(Pred pred, int ms = 8000)
{
    QElapsedTimer timer;
    timer.start();
    // Each turn runs events for up to 10 ms and sleeps 2 ms, so the deadline can overrun by about
    // 12 ms plus one pred call.
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RecordingTarget : public TPlayerDrawTarget {
public:
    explicit RecordingTarget(QSize size) : size_(size) {}
    QSize DrawSize() const override
    {
        std::lock_guard l(m_);
        return size_;
    }
    void Present(const QImage& image, const QRect& rect) override
    {
        std::lock_guard l(m_);
        // Copies the pixels so the stored picture stays valid after the caller reuses its buffer.
        image_ = image.copy();
        rect_ = rect;
        ++presents_;
    }
    void SetEventSink(TEventSink sink) override
    {
        std::lock_guard l(m_);
        sink_ = std::move(sink);
    }
    void resize(QSize s)
    {
        // The sink is copied under the lock and called after release, so a sink that calls
        // DrawSize cannot deadlock on the non-recursive mutex.
        TEventSink sink;
        {
            std::lock_guard l(m_);
            size_ = s;
            sink = sink_;
        }
        if (sink)
            sink(teResized);
    }
    int presents() const
    {
        std::lock_guard l(m_);
        return presents_;
    }
    QImage image() const
    {
        std::lock_guard l(m_);
        return image_;
    }
    QRect rect() const
    {
        std::lock_guard l(m_);
        return rect_;
    }

private:
    mutable std::mutex m_;
    QSize size_;
    QImage image_;
    QRect rect_;
    int presents_ = 0;
    TEventSink sink_;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(player.LoadAVLib(QString())) << player.LastErrMsg().toStdString();
        FFLogger().SetLogLevel(llInfo);
        FFLogger().TriggerEventInMainThread = false;
        // With TriggerEventInMainThread off, this can run on other threads, hence the lock that
        // logged also takes.
        FFLogger().SetOnLog([this](const void*, std::uint32_t, TLogLevel level, const QString& t) {
            std::lock_guard l(logMutex);
            log.push_back({level, t});
        });
        player.OnState = [this](void*, TPlayState s) { states.push_back(s); };
        player.OnPosition = [this](void*, std::int64_t p) { positions.push_back(p); };
        player.OnFileOpen = [this](void*, std::int64_t d, int w, int h, int& sw, int& sh) {
            openDuration = d;
            openWidth = w;
            openHeight = h;
            // sw and sh are only read, never written back.
            openScreen = QSize(sw, sh);
        };
    }
    void TearDown() override
    {
        // Waits for the stop before members are destroyed, and drops the log handler because it
        // captures this.
        player.Stop(true);
        FFLogger().SetOnLog(nullptr);
    }
    int count(TPlayState s) const { return int(std::count(states.begin(), states.end(), s)); }
    bool logged(const QString& text)
    {
        std::lock_guard l(logMutex);
        for (auto& [level, t] : log)
            if (t.contains(text))
                return true;
        return false;
    }
    // -1 means no position reported yet.
    std::int64_t lastPosition() const { return positions.empty() ? -1 : positions.back(); }

    TFFPlayer player;
    RecordingTarget target{QSize(400, 240)};
    std::vector<TPlayState> states;         // main thread
    std::vector<std::int64_t> positions;    // main thread
    // Stays -2 when OnFileOpen was never called.
    std::int64_t openDuration = -2;
    int openWidth = 0, openHeight = 0;
    QSize openScreen;
    std::mutex logMutex;
    std::vector<std::pair<TLogLevel, QString>> log;
};

} // namespace zelvo::player_test
