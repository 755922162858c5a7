#include "prompt_service.h"

#include <cstdio>

namespace zelvo {
namespace {

// Without a window system (command line, early start-up) prompts go to standard error
// and take the first offered answer that does not proceed with something destructive.
class StderrPromptService : public PromptService {
public:
    int ask(const PromptRequest& r) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(r.caption), qPrintable(r.text));
        for (int b : {PromptButton::Ok, PromptButton::No, PromptButton::Cancel}) {
            if (r.buttons & b)
                return b;
        }
        return r.buttons & -r.buttons; // lowest flag offered
    }
};

StderrPromptService fallback;
PromptService* current = nullptr;

} // namespace

PromptService& prompts()
{
    return current ? *current : fallback;
}

void setPromptService(PromptService* service)
{
    current = service;
}

int RecordingPromptService::ask(const PromptRequest& request)
{
    requests.append(request);
    if (onAsk)
        onAsk(request);
    return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
}

} // namespace zelvo
