/*
 * Gives every probe test a fixture that loads the media libraries and records the logger's
 * messages, plus helpers that name fixture files, open a container directly and split the probe's
 * text into lines. SetUp loads the libraries before it installs the log handler. TearDown removes
 * the handler, whose lambda holds the fixture's address. The handler and the readers take one
 * mutex, so a message logged while a test reads the list is neither lost nor half seen.
 */
#pragma once

// Shared set-up of the probe tests: loaded libraries, fixture paths and a recorder of
// the probe's log messages.
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "qt_printers.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zelvo::test {

// Joins the data folder fixed at build time, a slash and the UTF-8 name; "tracks.mkv" becomes that
// folder plus "/tracks.mkv".
inline QString fixture(const char* name)
{
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/") + QString::fromUtf8(name);
}

// One recorded message; sender is only compared against a probe's address, never dereferenced.
struct LogLine {
    const void* sender;
    TLogLevel level;
    QString text;
};

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load stops SetUp here, so the handler is never installed and the test body does
        // not run.
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries))
            << FFLoader().LastErrMsg().toStdString();
        FFLogger().SetLogLevel(llInfo);
        FFLogger().SetOnLog(
            [this](const void* sender, std::uint32_t, TLogLevel level, const QString& text) {
                std::lock_guard lock(mutex_);
                lines_.push_back({sender, level, text});
            });
    }
    // Runs before mutex_ and lines_ are destroyed, so no message reaches a dead fixture.
    void TearDown() override { FFLogger().SetOnLog(nullptr); }

    // Messages the given sender logged, oldest first.
    std::vector<LogLine> logOf(const void* sender)
    {
        // The matching lines are copied out under the lock, so the result does not change while
        // more messages arrive.
        std::lock_guard lock(mutex_);
        std::vector<LogLine> out;
        for (const LogLine& l : lines_) {
            if (l.sender == sender)
                out.push_back(l);
        }
        return out;
    }
    void clearLog()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// A container opened by the test itself, the way another component would hand it over.
struct InputCloser {
    // The close call nulls only this parameter copy; the unique_ptr is giving the pointer up
    // anyway.
    void operator()(AVFormatContext* c) const { ff::avformat.avformat_close_input(&c); }
};
using OpenInput = std::unique_ptr<AVFormatContext, InputCloser>;

inline OpenInput openInput(const QString& path)
{
    AVFormatContext* c = nullptr;
    if (ff::avformat.avformat_open_input(&c, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return nullptr;
    // Owned from here on, so the failing stream-info step below closes the container on return.
    OpenInput held(c);
    if (ff::avformat.avformat_find_stream_info(c, nullptr) < 0)
        return nullptr;
    return held;
}

inline QStringList linesOf(const QString& text)
{
    // Splitting "a\r\nb\r\n" gives {"a", "b", ""}; the trailing empty piece is dropped below, and
    // an empty text gives an empty list.
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace zelvo::test
