#pragma once

#include <QString>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zelvo {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Library level <-> TLogLevel.
TLogLevel LogLevelFromLibrary(int level);
int LibraryLevelFromLogLevel(TLogLevel level);

struct TLogInfo {
    const void* Sender = nullptr;
    std::uint32_t ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    QString LogMsg;
};

using TLogEvent = std::function<void(const void* sender, std::uint32_t threadId, TLogLevel level,
                                     const QString& message)>;

// The one process-wide logger: engine messages and the libraries' own output, the latter
// assembled into whole lines per thread. OnLog runs in the main thread when
// TriggerEventInMainThread is set (the producing thread waits).
class TFFLogger {
public:
    TFFLogger();
    ~TFFLogger();
    TFFLogger(const TFFLogger&) = delete;
    TFFLogger& operator=(const TFFLogger&) = delete;

    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel level);
    // "quiet" ... "debug" (any case) or a library level number; a malformed number throws.
    void SetLogLevelByName(const QString& name);
    int LibraryLevel() const;

    bool TriggerEventInMainThread = true;
    void SetOnLog(TLogEvent handler);

    void Log(const void* sender, TLogLevel level, const QString& message);
    void LogFmt(const void* sender, TLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Installs the library call-back and applies the level; the avutil table must be loaded.
    void HookLibraryLog();
    void UnhookLibraryLog();

    // The library call-back's body (public so that it can be fed directly).
    void LibraryLog(void* context, int level, const char* format, va_list args);

private:
    void deliver(TLogInfo info);

    mutable std::mutex stateMutex_; // guards logLevel_, libraryLevel_, onLog_
    TLogLevel logLevel_ = llInfo;
    int libraryLevel_ = 32;
    TLogEvent onLog_;

    std::mutex pendingMutex_;                                // guards pending_
    std::unordered_map<std::uint32_t, std::string> pending_; // partial library lines per thread

    std::mutex directDeliveryMutex_; // one direct delivery at a time
};

// The process's logger, created on first use.
TFFLogger& FFLogger();

std::uint32_t CurrentThreadID();

// "prefix: text for the code".
QString ErrorText(const QString& prefix, int code);
// The words for a negative library or system code ("No space left on device"); "Error
// number N occurred" only for codes neither the system nor the libraries describe.
QString ErrorWords(int code);
// Microseconds as "hh:mm:ss.mmm" (hours not wrapped); "N/A" for the no-timestamp value.
QString FormatDuration(std::int64_t microseconds);
QString StreamKindName(int kind);

} // namespace zelvo
