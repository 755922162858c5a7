#pragma once

#include <functional>

namespace zelvo {

// True on the thread that runs the application's event loop (or when there is none).
bool isMainThread();

// Runs fn in the main thread and waits for it. Called from the main thread it runs at
// once. The main thread must keep processing events while it waits for a worker that
// may call this, or the two wait for each other.
void runInMainThread(const std::function<void()>& fn);

// Replaces how calls reach the main thread (nullptr restores the default).
using MainThreadInvoker = void (*)(const std::function<void()>& fn);
void setMainThreadInvoker(MainThreadInvoker invoker);

} // namespace zelvo
