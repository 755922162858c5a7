#pragma once

// Shared pieces of the engine's conversion tests: synthetic sources written through the
// libraries' encoders, a reader that opens an output and counts what it holds, an engine
// whose frame-hook seam the tests control, and a recorder of its reports.

#include "media/engine/custom_ffmpeg.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "qt_printers.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace zelvo::test {

inline QString fixture(const char* name)
{
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/") + QString::fromUtf8(name);
}

// A bitmap subtitle of a synthetic source: an opaque white box shown from start to end
// (seconds), on a canvas of the video's size.
struct TBitmapCue {
    double start = 0;
    double end = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A synthetic source: video frames whose brightness is `luma` (or a moving ramp when
// negative), a 440 Hz tone, and DVD subtitles; the container follows the file name.
struct TMediaRecipe {
    double seconds = 1.0;
    const char* videoCodec = "mpeg4"; // nullptr: no video
    int width = 64;
    int height = 48;
    AVRational frameRate{10, 1};
    int luma = -1;
    const char* audioCodec = nullptr; // nullptr: no audio
    int sampleRate = 22050;
    int channels = 1;
    double start = 0; // seconds added to every timestamp
    std::vector<TBitmapCue> cues; // a DVD subtitle stream after the others when not empty
};
// Empty on success, else the reason.
QString MakeMedia(const QString& path, const TMediaRecipe& settings);

// A mono 16-bit WAV file holding exactly these samples.
bool WriteWav(const QString& path, const std::vector<std::int16_t>& samples, int sampleRate);
// The samples of a 16-bit PCM WAV file (all channels interleaved); empty when unreadable.
std::vector<std::int16_t> ReadWavSamples(const QString& path);

struct TProbedStream {
    int kind = -1;
    QString codec;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int packets = 0;
    double start = 0;  // seconds, first packet time
    double end = 0;    // seconds, end of the last packet
    double maxGap = 0; // seconds, largest step between consecutive packet times
    AVRational timeBase{0, 1};
};
struct TProbedFile {
    bool opened = false;
    QString format;
    double duration = 0; // seconds, the container's figure
    std::vector<TProbedStream> streams;
    const TProbedStream* first(int kind) const;
};
// Opens a file and reads all of its packets.
TProbedFile ProbeFile(const QString& path);

// Decodes the first video stream: for every picture its time in seconds and mean luma.
struct TDecodedPicture {
    double time = 0;
    double luma = 0;
};
std::vector<TDecodedPicture> DecodePictures(const QString& path);

// Decodes the first video stream: for every picture its time in seconds and its luma plane.
struct TLumaPicture {
    double time = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma; // width x height
    // Mean luma of the columns [x0, x1) and rows [y0, y1).
    double Mean(int x0, int y0, int x1, int y1) const;
};
std::vector<TLumaPicture> DecodeLuma(const QString& path);

// An engine with a controllable frame-hook seam.
class TTestEngine : public TCustomFFmpeg {
public:
    ~TTestEngine() override
    {
        if (Running())
            StopConvert(true);
    }

    int previewFlags = 0;
    bool customHook = false;
    std::atomic<int> pictures{0};

protected:
    int PreviewFlags() const override { return previewFlags; }
    bool HasCustomHook() const override { return customHook; }
    AVFrame* PreProcessPicture(AVFrame* picture, std::int64_t) override
    {
        ++pictures;
        return picture;
    }
};

// Collects the reports of one engine; thread-safe.
class TReportRecorder {
public:
    void Install(TCustomFFmpeg& engine)
    {
        engine.SetOnProgress([this](const TEngineProgress& p) {
            std::lock_guard lock(mutex_);
            progress_.push_back(p);
            changed_.notify_all();
        });
        engine.SetOnTerminate([this](const TEngineTermination& t) {
            std::lock_guard lock(mutex_);
            ends_.push_back(t);
            changed_.notify_all();
        });
    }
    // Waits until `n` progress reports arrived; false after the timeout.
    bool WaitForProgress(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return progress_.size() >= n || !ends_.empty();
        }) && progress_.size() >= n;
    }
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !ends_.empty(); });
    }
    std::vector<TEngineProgress> Progress()
    {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    std::vector<TEngineTermination> Ends()
    {
        std::lock_guard lock(mutex_);
        return ends_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TEngineProgress> progress_;
    std::vector<TEngineTermination> ends_;
};

struct TLogLine {
    TLogLevel level;
    QString text;
};

// Loads the libraries, collects the log and gives each test a temporary folder.
class EngineMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries))
            << FFLoader().LastErrMsg().toStdString();
        ASSERT_TRUE(dir.isValid());
        // For a look at the files a failing test wrote.
        if (qEnvironmentVariableIsSet("ZELVO_KEEP_TEST_FILES")) {
            dir.setAutoRemove(false);
            std::printf("test files in %s\n", qPrintable(dir.path()));
        }
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().SetLogLevel(llInfo);
        FFLogger().SetOnLog(
            [this](const void*, std::uint32_t, TLogLevel level, const QString& text) {
                std::lock_guard lock(logMutex_);
                log_.push_back({level, text});
            });
    }
    void TearDown() override
    {
        FFLogger().SetOnLog(nullptr);
        FFLogger().TriggerEventInMainThread = true;
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // A synthetic source in the temporary folder.
    QString make(const QString& name, const TMediaRecipe& settings)
    {
        const QString p = path(name);
        const QString error = MakeMedia(p, settings);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return p;
    }
    bool logged(const QString& text)
    {
        std::lock_guard lock(logMutex_);
        for (const TLogLine& l : log_)
            if (l.text == text)
                return true;
        return false;
    }
    void clearLog()
    {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    std::vector<TLogLine> logLines()
    {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    int loggedStartingWith(const QString& prefix)
    {
        std::lock_guard lock(logMutex_);
        int n = 0;
        for (const TLogLine& l : log_)
            n += l.text.startsWith(prefix);
        return n;
    }

    // Sets the options given as name/value pairs, in order.
    static void options(TCustomFFmpeg& engine,
                        std::initializer_list<std::pair<const char*, const char*>> list)
    {
        for (const auto& [name, value] : list)
            engine.ParseOption(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    // Runs a built task inline and returns its end report.
    static TEngineTermination run(TCustomFFmpeg& engine, TReportRecorder& recorder)
    {
        recorder.Install(engine);
        engine.StartConvert(false);
        const auto ends = recorder.Ends();
        EXPECT_EQ(ends.size(), 1u);
        return ends.empty() ? TEngineTermination{} : ends.back();
    }

    QTemporaryDir dir;

private:
    std::mutex logMutex_;
    std::vector<TLogLine> log_;
};

} // namespace zelvo::test
