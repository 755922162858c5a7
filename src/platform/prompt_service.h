#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace zelvo {

enum class PromptIcon { None, Information, Warning, Error, Question };

namespace PromptButton {
enum : int {
    Ok = 0x1,
    Cancel = 0x2,
    Yes = 0x4,
    No = 0x8,
    Retry = 0x10,
    Abort = 0x20,
    Ignore = 0x40
};
}

struct PromptRequest {
    QString text;
    QString caption;
    PromptIcon icon = PromptIcon::None;
    int buttons = PromptButton::Ok; // PromptButton flags
};

// Every message box of the program goes through one service, so tests can answer
// them. Call it from the main thread only.
class PromptService {
public:
    virtual ~PromptService() = default;
    // Returns the PromptButton that was chosen.
    virtual int ask(const PromptRequest& request) = 0;
};

PromptService& prompts();
// Installs a service (nullptr restores the fallback that writes to standard error).
// The caller keeps ownership.
void setPromptService(PromptService* service);

// Test double: records every request and answers from a queue, else with a default.
class RecordingPromptService : public PromptService {
public:
    int ask(const PromptRequest& request) override;

    QList<PromptRequest> requests;
    QList<int> answers; // taken from the front, one per request
    int defaultAnswer = PromptButton::Ok;
    std::function<void(const PromptRequest&)> onAsk; // runs before answering
};

// Installs a recording service for the lifetime of the guard.
class ScopedRecordingPrompts {
public:
    ScopedRecordingPrompts() { setPromptService(&service); }
    ~ScopedRecordingPrompts() { setPromptService(nullptr); }
    ScopedRecordingPrompts(const ScopedRecordingPrompts&) = delete;
    ScopedRecordingPrompts& operator=(const ScopedRecordingPrompts&) = delete;
    RecordingPromptService service;
};

} // namespace zelvo
