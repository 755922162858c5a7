/*
 * These tests cover the shared logger from FFLogger(). They check how library integer levels map
 * to and from TLogLevel, how engine messages are filtered, and how av_log output is gathered into
 * whole lines for each thread. They also check that the handler runs in the main thread when
 * asked, that only one logger may exist, and the ErrorText, FormatDuration and StreamKindName
 * helpers. The fixture loads the transcoder libraries because library logging goes through the
 * ff::avutil table. It turns main-thread delivery off so that the handler records each message in
 * the calling thread, under a mutex.
 */
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

using namespace zelvo;

namespace {

// One handler call: sender, the CurrentThreadID of the thread that logged, level, text, and
// whether the handler ran in the application's main thread.
struct Record {
    const void* sender;
    std::uint32_t thread;
    TLogLevel level;
    QString text;
    bool inMainThread;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries)) << FFLoader().LastErrMsg().toStdString();
        logger().TriggerEventInMainThread = false;
        logger().SetLogLevel(llInfo);
        // The handler can run in worker threads here, so records is guarded by mutex.
        logger().SetOnLog([this](const void* s, std::uint32_t t, TLogLevel l, const QString& m) {
            std::lock_guard lock(mutex);
            records.push_back({s, t, l, m, QThread::currentThread() == qApp->thread()});
        });
    }
    // The logger outlives the test, so the handler, main-thread delivery and level go back to
    // their defaults.
    void TearDown() override
    {
        logger().SetOnLog(nullptr);
        logger().TriggerEventInMainThread = true;
        logger().SetLogLevel(llInfo);
    }
    static TFFLogger& logger() { return FFLogger(); }
    QStringList texts()
    {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const Record& r : records)
            out << r.text;
        return out;
    }

    std::mutex mutex;
    std::vector<Record> records;
};

// Library levels fall into bands: -8 and below give llQuiet, below 8 llPanic, then one level each
// for 8, 16, 24 and 32, with 40 to 47 as llVerbose and 48 up as llDebug. The reverse map gives the
// lower bound of each band.
TEST(LogLevels, MapBothWays)
{
    const std::pair<int, TLogLevel> fromLibrary[] = {
        {-8, llQuiet}, {-100, llQuiet}, {-7, llPanic}, {0, llPanic},  {7, llPanic},
        {8, llFatal},  {16, llError},   {24, llWarning}, {32, llInfo}, {40, llVerbose},
        {47, llVerbose}, {48, llDebug}, {56, llDebug},
    };
    for (const auto& [level, expected] : fromLibrary)
        EXPECT_EQ(LogLevelFromLibrary(level), expected) << level;
    const std::pair<TLogLevel, int> toLibrary[] = {{llQuiet, -8}, {llPanic, 0}, {llError, 16},
                                                   {llInfo, 32},  {llDebug, 48}};
    for (const auto& [level, expected] : toLibrary)
        EXPECT_EQ(LibraryLevelFromLogLevel(level), expected) << level;
}

// The table fixes which pairs of setting and message level are delivered; an llQuiet message gets
// through at every setting listed.
TEST_F(LoggerTest, EngineMessagesAreFilteredByLevel)
{
    struct Case {
        TLogLevel setting;
        TLogLevel message;
        bool delivered;
    };
    const Case cases[] = {
        {llError, llWarning, false}, {llError, llVerbose, true}, {llError, llQuiet, true},
        {llError, llError, true},    {llQuiet, llVerbose, false}, {llQuiet, llPanic, false},
        {llQuiet, llQuiet, true},    {llInfo, llDebug, false},    {llDebug, llDebug, true},
    };
    int sender = 0;
    for (const Case& c : cases) {
        records.clear();
        logger().SetLogLevel(c.setting);
        // Arguments are formatted printf-style, so "message %d" with 7 gives "message 7".
        logger().LogFmt(&sender, c.message, "message %d", 7);
        ASSERT_EQ(records.size(), c.delivered ? 1u : 0u) << c.setting << " " << c.message;
        if (c.delivered) {
            EXPECT_EQ(records[0].text, "message 7");
            EXPECT_EQ(records[0].sender, &sender);
            EXPECT_EQ(records[0].level, c.message);
            EXPECT_EQ(records[0].thread, CurrentThreadID());
        }
    }
}

// Names match regardless of case, and numbers go through the same bands, so "33" gives llInfo.
// Setting the level also sets the library's own level, and an unknown name throws FFmpegException.
TEST_F(LoggerTest, LevelByName)
{
    const std::pair<const char*, TLogLevel> cases[] = {
        {"warning", llWarning}, {"40", llVerbose}, {"DEBUG", llDebug}, {"quiet", llQuiet},
        {"-8", llQuiet},        {"Error", llError}, {"33", llInfo},
    };
    for (const auto& [name, level] : cases) {
        logger().SetLogLevelByName(name);
        EXPECT_EQ(logger().LogLevel(), level) << name;
        EXPECT_EQ(ff::avutil.av_log_get_level(), LibraryLevelFromLogLevel(level)) << name;
    }
    EXPECT_THROW(logger().SetLogLevelByName("loud"), FFmpegException);
}

// Partial av_log output is held until a newline. The whole line keeps the "[NULL @ ptr]" prefix
// made for the first part, text after the newline starts the next line, and the recorded sender is
// the logger itself.
TEST_F(LoggerTest, LibraryOutputArrivesAsWholeLinesWithThePrefixOfTheFirstPart)
{
    AVFormatContext* ctx = ff::avformat.avformat_alloc_context();
    ff::avutil.av_log(ctx, AV_LOG_ERROR, "Could not %s ", "open");
    EXPECT_TRUE(records.empty());
    ff::avutil.av_log(nullptr, AV_LOG_ERROR, "the file\nsecond");
    ff::avutil.av_log(nullptr, AV_LOG_ERROR, " line\n");
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[NULL @ %p]", static_cast<void*>(ctx));
    EXPECT_EQ(texts(), QStringList({QString(prefix) + "Could not open the file", "second line"}));
    EXPECT_EQ(records[0].level, llError);
    EXPECT_EQ(records[0].sender, &logger());
    ff::avformat.avformat_free_context(ctx);

    // Above the library level: dropped before it reaches a line.
    records.clear();
    logger().SetLogLevel(llError);
    ff::avutil.av_log(nullptr, AV_LOG_WARNING, "quiet please\n");
    EXPECT_TRUE(records.empty());
}

TEST_F(LoggerTest, InterleavedThreadsEachGetTheirOwnLines)
{
    // Both threads log their first part before either logs its end, so held parts must be kept per
    // thread to come out whole.
    std::barrier sync(2);
    auto worker = [&sync](const char* a, const char* b) {
        ff::avutil.av_log(nullptr, AV_LOG_ERROR, "%s", a);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        ff::avutil.av_log(nullptr, AV_LOG_ERROR, "%s\n", b);
    };
    std::thread t1(worker, "one-start ", "one-end");
    std::thread t2(worker, "two-start ", "two-end");
    t1.join();
    t2.join();
    QStringList lines = texts();
    // Sorted because the order of the two threads is not fixed.
    lines.sort();
    EXPECT_EQ(lines, QStringList({"one-start one-end", "two-start two-end"}));
    EXPECT_NE(records[0].thread, records[1].thread);
}

// With main-thread delivery on, both the engine message and the library line reach the handler in
// the main thread but keep the worker's thread id.
TEST_F(LoggerTest, WorkerMessagesRunTheHandlerInTheMainThread)
{
    logger().TriggerEventInMainThread = true;
    std::atomic<bool> done{false};
    std::uint32_t workerId = 0;
    std::thread worker([&] {
        workerId = CurrentThreadID();
        logger().Log(nullptr, llQuiet, "from a worker");
        ff::avutil.av_log(nullptr, AV_LOG_ERROR, "library line\n");
        done = true;
    });
    // Delivery needs the main event loop, so events are processed until the worker finishes.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    ASSERT_EQ(records.size(), 2u);
    for (const Record& r : records) {
        EXPECT_TRUE(r.inMainThread) << r.text.toStdString();
        EXPECT_EQ(r.thread, workerId);
    }
}

// A second TFFLogger throws EAssertionFailed with this text, and FFLogger() still returns the
// first instance.
TEST_F(LoggerTest, OnlyOneLoggerMayExist)
{
    try {
        TFFLogger second;
        FAIL() << "a second logger was created";
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(&FFLogger(), &logger());
}

// Every text follows "in.avi: ". EINVAL and AVERROR_INVALIDDATA share one text, and codes with no
// description give "Error number N occurred".
TEST(TextHelpers, ErrorText)
{
    // The library's own codes are read through its table.
    ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries)) << FFLoader().LastErrMsg().toStdString();
    const std::pair<int, const char*> cases[] = {
        {AVERROR(ENOENT), "No such file or directory"},
        {AVERROR(EIO), "I/O error"},
        {AVERROR(ENOMEM), "Not enough memory"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR(EINVAL), "Invalid data found when processing input"},
        {AVERROR_EOF, "End of file"},
        {AVERROR(EDOM), "Number syntax expected in filename"},
        {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
        {-1163346256, "Not yet implemented in FFmpeg"},
        // The codes users meet, in the system's words.
        {AVERROR(EACCES), "Permission denied"},
        {AVERROR(EISDIR), "Is a directory"},
        {AVERROR(ENOSPC), "No space left on device"},
        {AVERROR(EMFILE), "Too many open files"},
        {AVERROR(ECONNREFUSED), "Connection refused"},
        {-7, "Argument list too long"},
        {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
        {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
        {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
        // Codes no one describes keep the number.
        {-100000, "Error number -100000 occurred"},
        {FFERRTAG('Z', 'E', 'L', 'V'), "Error number -1447839066 occurred"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ErrorText("in.avi", code), QString("in.avi: ") + text) << code;
}

// Input is in microseconds: 3723004000 is 3723.004 s, or "01:02:03.004". Hours do not wrap at 24,
// parts below a millisecond are cut off (1500 gives .001), and INT64_MIN gives "N/A".
TEST(TextHelpers, FormatDuration)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {3723004000LL, "01:02:03.004"},
        {90061000000LL, "25:01:01.000"},
        {0, "00:00:00.000"},
        {999, "00:00:00.000"},
        {1500, "00:00:00.001"},
        {INT64_MIN, "N/A"},
    };
    for (const auto& [t, text] : cases)
        EXPECT_EQ(FormatDuration(t), text) << t;
}

// Kinds 0 to 4 have names; 5 and -1 both give "Unknown".
TEST(TextHelpers, StreamKindName)
{
    const char* names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown", "Unknown"};
    const int kinds[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(StreamKindName(kinds[i]), names[i]);
}

} // namespace
