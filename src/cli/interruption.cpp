#include "interruption.h"

namespace zelvo {

std::atomic<int> signalCount{0};
int signalPipe[2] = {-1, -1};
extern "C" void onSignal(int)
{
    const int saved = errno;
    signalCount.fetch_add(1, std::memory_order_relaxed);
    const char byte = 1;
    // The pipe does not block: a burst of signals never holds the handler.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace zelvo
