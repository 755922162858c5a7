/*
 * Routes the engine's messages and the media library's log output to one OnLog handler, filtered
 * by a level kept in two scales: TLogLevel and the library's numeric level, where numbers step by
 * 8 and a higher number means more detail. The constructor registers the single instance in an
 * atomic pointer, and the library call-back reaches the logger only through that pointer. Library
 * text arrives in fragments, so LibraryLog buffers it per kernel thread id and hands deliver() one
 * message per completed line. deliver() copies the handler under stateMutex_ and calls it without
 * that lock, either on the main thread or under directDeliveryMutex_.
 */
#include "ff_logger.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelvo {
namespace {

// The registered logger, or null before the first construction and after its destruction;
// libraryCallback reads it on every library message.
std::atomic<TFFLogger*> instance{nullptr};

// System error numbers are small; the libraries' own codes are tags far below this.
constexpr int kLargestErrno = 4096;

// The call-back installed by HookLibraryLog; when no logger is registered the message is dropped.
void libraryCallback(void* context, int level, const char* format, va_list args)
{
    if (TFFLogger* l = instance.load())
        l->LibraryLog(context, level, format, args);
}

} // namespace

// Integer division by 8 picks the ordinal, with anything above the debug level clamped. Examples:
// 24 gives 24/8+1 = 4, llWarning; 56 gives 8, clamped to llDebug (7).
TLogLevel LogLevelFromLibrary(int level)
{
    if (level < -7)
        return llQuiet;
    const int ordinal = level / 8 + 1;
    return TLogLevel(std::min(ordinal, int(llDebug)));
}

// Inverse mapping: llWarning (4) gives (4-1)*8 = 24, and llQuiet (0) gives -8.
int LibraryLevelFromLogLevel(TLogLevel level)
{
    return (int(level) - 1) * 8;
}

// The kernel thread id truncated to 32 bits; it keys pending_ and is reported with each message.
std::uint32_t CurrentThreadID()
{
    return std::uint32_t(::syscall(SYS_gettid));
}

// A second construction while one instance is registered throws, so only one logger can own the
// library call-back.
TFFLogger::TFFLogger()
{
    TFFLogger* expected = nullptr;
    if (!instance.compare_exchange_strong(expected, this))
        throw EAssertionFailed("Allow creating only one instance of TFFLogger.");
    // Without the loaded getter the library's default level, 32, is assumed, which maps to llInfo
    // (32/8+1 = 5).
    libraryLevel_ = ff::avutil.av_log_get_level ? ff::avutil.av_log_get_level() : 32;
    logLevel_ = LogLevelFromLibrary(libraryLevel_);
}

// The default call-back is restored only by the registered instance, so destroying an unregistered
// object leaves the library's hook alone.
TFFLogger::~TFFLogger()
{
    if (ff::avutil.av_log_set_callback && instance.load() == this)
        ff::avutil.av_log_set_callback(ff::avutil.av_log_default_callback);
    TFFLogger* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

// The mutex keeps two first calls from both constructing, because the second construction would
// throw.
TFFLogger& FFLogger()
{
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (TFFLogger* l = instance.load())
        return *l;
    // Lives for the whole process; the library may call back until exit.
    return *new TFFLogger();
}

TLogLevel TFFLogger::LogLevel() const
{
    std::lock_guard lock(stateMutex_);
    return logLevel_;
}

int TFFLogger::LibraryLevel() const
{
    std::lock_guard lock(stateMutex_);
    return libraryLevel_;
}

// libraryLevel_ follows the new level only once the library's setter is loaded; before that it
// keeps its previous value, which LibraryLog still filters by.
void TFFLogger::SetLogLevel(TLogLevel level)
{
    std::lock_guard lock(stateMutex_);
    logLevel_ = level;
    if (ff::avutil.av_log_set_level) {
        libraryLevel_ = LibraryLevelFromLogLevel(level);
        ff::avutil.av_log_set_level(libraryLevel_);
    }
}

void TFFLogger::SetLogLevelByName(const QString& name)
{
    // Names match the library's numeric levels and are converted via LogLevelFromLibrary, so
    // "warning" becomes 24 and then llWarning.
    static const std::pair<const char*, int> names[] = {
        {"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
        {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48},
    };
    for (const auto& [n, level] : names) {
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) {
            SetLogLevel(LogLevelFromLibrary(level));
            return;
        }
    }
    // Names are compared untrimmed, but numbers are trimmed first, so " 40" becomes llVerbose,
    // while " debug" fails as a number and throws.
    bool ok = false;
    const int level = name.trimmed().toInt(&ok);
    if (!ok)
        throw FFmpegException(
            QStringLiteral("'%1' is not a valid integer value").arg(name).toStdString());
    SetLogLevel(LogLevelFromLibrary(level));
}

void TFFLogger::SetOnLog(TLogEvent handler)
{
    std::lock_guard lock(stateMutex_);
    onLog_ = std::move(handler);
}

void TFFLogger::Log(const void* sender, TLogLevel level, const QString& message)
{
    TLogLevel current;
    {
        std::lock_guard lock(stateMutex_);
        if (!onLog_)
            return;
        current = logLevel_;
    }
    // A message passes when it is at or below the current level; llVerbose messages also pass at
    // any level except llQuiet.
    if (!(level <= current || (level == llVerbose && current != llQuiet)))
        return;
    deliver({sender, CurrentThreadID(), level, message});
}

// Text longer than 2047 bytes is cut off by vsnprintf.
void TFFLogger::LogFmt(const void* sender, TLogLevel level, const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Log(sender, level, QString::fromUtf8(buffer));
}

void TFFLogger::deliver(TLogInfo info)
{
    // The handler is copied under stateMutex_ so SetOnLog can replace it while this delivery runs
    // the old copy.
    TLogEvent handler;
    {
        std::lock_guard lock(stateMutex_);
        handler = onLog_;
    }
    if (!handler)
        return;
    // The record travels by value: deliveries from several threads never share it, and
    // no lock is held while the main thread runs the handler.
    auto run = [&handler, &info] {
        handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    };
    if (TriggerEventInMainThread && !isMainThread()) {
        runInMainThread(run);
    } else {
        // Direct deliveries from several threads run the handler one at a time.
        std::lock_guard lock(directDeliveryMutex_);
        run();
    }
}

void TFFLogger::HookLibraryLog()
{
    if (!ff::avutil.av_log_set_callback || !ff::avutil.av_log_set_level)
        throw EAssertionFailed("HookLibraryLog: the library's log functions are not loaded");
    ff::avutil.av_log_set_callback(&libraryCallback);
    // Pushes the stored level into the library now that its setter is known to be loaded.
    SetLogLevel(LogLevel());
}

void TFFLogger::UnhookLibraryLog()
{
    if (ff::avutil.av_log_set_callback)
        ff::avutil.av_log_set_callback(ff::avutil.av_log_default_callback);
}

void TFFLogger::LibraryLog(void* context, int level, const char* format, va_list args)
{
    // A higher library number means more detail, so anything above the current library level is
    // dropped before formatting.
    if (level > LibraryLevel())
        return;
    char prefix[256] = "";
    if (context) {
        // The library passes objects whose first field points to an AVClass; its item_name gives
        // the "[name @ address]" prefix.
        const AVClass* avc = *static_cast<AVClass**>(context);
        if (avc && avc->item_name)
            std::snprintf(prefix, sizeof prefix, "[%s @ %p]", avc->item_name(context), context);
    }
    char message[2048] = {};
    std::vsnprintf(message, sizeof message, format, args);

    const std::uint32_t tid = CurrentThreadID();
    std::vector<std::string> lines;
    {
        std::lock_guard lock(pendingMutex_);
        // The prefix is added only at the start of a line. For example, "abc" and then "def\nxy"
        // on one thread deliver "[prefix]abcdef" and keep "xy" pending; an empty remainder removes
        // the thread's entry.
        std::string& text = pending_[tid];
        if (text.empty())
            text = std::string(prefix) + message;
        else
            text += message;
        std::size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) {
            lines.push_back(text.substr(0, nl));
            text.erase(0, nl + 1);
        }
        if (text.empty())
            pending_.erase(tid);
    }
    // Every line completed by this call takes this call's level, even if earlier fragments had
    // another level.
    const TLogLevel mapped = LogLevelFromLibrary(level);
    for (const std::string& line : lines)
        deliver({this, tid, mapped, QString::fromUtf8(line)});
}

// Codes from -1 to -4095 are tried as system error numbers first; glibc's strerrordesc_np returns
// null for an unknown number, which then falls through to the library's own text.
QString ErrorWords(int code)
{
    // System codes read in the system's words, the same in every locale: the rest of the
    // messages are English too.
    if (code < 0 && code > -kLargestErrno) {
        if (const char* words = strerrordesc_np(-code))
            return QString::fromLatin1(words);
    }
    char words[AV_ERROR_MAX_STRING_SIZE] = "";
    // av_strerror returns 0 when it found text; an empty result still falls back to the numbered
    // message, and so does any code of zero or above.
    if (code < 0 && ff::avutil.av_strerror &&
        ff::avutil.av_strerror(code, words, sizeof words) == 0 && words[0])
        return QString::fromUtf8(words);
    return QStringLiteral("Error number %1 occurred").arg(code);
}

// Listed codes get fixed English text, and every other code goes through ErrorWords; the result
// always has the form "prefix: text".
QString ErrorText(const QString& prefix, int code)
{
    const char* text = nullptr;
    switch (code) {
    case AVERROR(ENOENT): text = "No such file or directory"; break;
    case AVERROR(EIO): text = "I/O error"; break;
    case AVERROR(ENOMEM): text = "Not enough memory"; break;
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA: text = "Invalid data found when processing input"; break;
    case AVERROR(EPIPE):
    case AVERROR_EOF: text = "End of file"; break;
    case AVERROR(EDOM): text = "Number syntax expected in filename"; break;
    case AVERROR(EILSEQ):
    case AVERROR_DEMUXER_NOT_FOUND: text = "Unknown format"; break;
    case AVERROR(EPROTONOSUPPORT):
    case AVERROR_PROTOCOL_NOT_FOUND: text = "Unsupported network protocol"; break;
    case AVERROR_PATCHWELCOME: text = "Not yet implemented in FFmpeg"; break;
    default: break;
    }
    if (text)
        return prefix + QStringLiteral(": ") + QString::fromLatin1(text);
    return prefix + QStringLiteral(": ") + ErrorWords(code);
}

QString FormatDuration(std::int64_t t)
{
    // INT64_MIN is the library's no-timestamp value.
    if (t == INT64_MIN)
        return QStringLiteral("N/A");
    // Example: 3725123456 gives hours 1, minutes 62 % 60 = 2, seconds 3725 % 60 = 5 and millis
    // 123456*1000/1000000 = 123, so the text is "01:02:05.123".
    const std::int64_t hours = t / 3600000000LL;
    const std::int64_t minutes = (t / 60000000LL) % 60;
    const std::int64_t seconds = (t / 1000000LL) % 60;
    const std::int64_t millis = (t % 1000000LL) * 1000 / 1000000LL;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d.%.3d", int(hours), int(minutes),
                  int(seconds), int(millis));
    return QString::fromLatin1(buffer);
}

QString StreamKindName(int kind)
{
    // Any value outside 0 to 4, including a negative one, gives "Unknown".
    switch (kind) {
    case 0: return QStringLiteral("Video");
    case 1: return QStringLiteral("Audio");
    case 2: return QStringLiteral("Data");
    case 3: return QStringLiteral("Subtitle");
    case 4: return QStringLiteral("Attachment");
    default: return QStringLiteral("Unknown");
    }
}

} // namespace zelvo
