#pragma once

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/option_table.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

namespace zelvo::test {

// An option table with the engine's side played by plain fields.
class TTestOptionTable : public TOptionTable {
public:
    int inputs = 0;
    int outputs = 0;
    QList<TRational> inputRates;
    QList<int> addedStreams;

protected:
    int InputFileCount() const override { return inputs; }
    int OutputFileCount() const override { return outputs; }
    QList<TRational> InputVideoFrameRates() const override { return inputRates; }
    void AddOutputStream(int kind) override { addedStreams.append(kind); }
};

struct TLogged {
    TLogLevel level;
    QString text;
};

// Loads the converter's libraries, gives each test a fresh table and collects the log.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries))
            << FFLoader().LastErrMsg().toStdString();
        FFLogger().TriggerEventInMainThread = false;
        FFLogger().SetLogLevel(llInfo);
        FFLogger().SetOnLog(
            [this](const void*, std::uint32_t, TLogLevel level, const QString& text) {
                std::lock_guard lock(mutex_);
                log_.push_back({level, text});
            });
        table.ResetTask();
    }
    void TearDown() override {
        FFLogger().SetOnLog(nullptr);
        FFLogger().TriggerEventInMainThread = true;
        FFLogger().SetLogLevel(llInfo);
    }

    TOptionState& state() { return table.OptionState(); }
    const AVCodecContext* codec(int kind) { return table.GenericOptions().CodecContext(kind); }

    // How many log lines at `level` equal `text`.
    int logged(TLogLevel level, const QString& text) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const TLogged& l : log_)
            n += l.level == level && l.text == text;
        return n;
    }
    std::vector<TLogged> logLines() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void clearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

    // The message of the FFmpegException `f` raises, or a marker when it raises none.
    static std::string refusal(const std::function<void()>& f) {
        try {
            f();
        } catch (const FFmpegException& e) {
            return e.what();
        }
        return "<no exception>";
    }

    TTestOptionTable table;

private:
    std::mutex mutex_;
    std::vector<TLogged> log_;
};

} // namespace zelvo::test
