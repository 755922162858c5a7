#pragma once

#include "platform/prompt_service.h"

class QWidget;

namespace zelvo {

// The real prompt service: modal message boxes.
class MessageBoxPrompts : public PromptService {
public:
    int ask(const PromptRequest& request) override;
};

} // namespace zelvo
