/*
 * Routes work to the Qt main thread through a replaceable function pointer, stored atomically so
 * other threads can read it while it is being swapped.
 */
#include "main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace zelvo {
namespace {

void queuedInvoke(const std::function<void()>& fn)
{
    // BlockingQueuedConnection posts fn to the application object's thread and blocks the calling
    // thread until fn has run there.
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

std::atomic<MainThreadInvoker> invoker{&queuedInvoke};

} // namespace

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runInMainThread(const std::function<void()>& fn)
{
    // With no application object, isMainThread() is true and fn runs inline.
    if (isMainThread()) {
        fn();
        return;
    }
    if (QCoreApplication::closingDown())
        return; // no event loop is left to run it
    invoker.load()(fn);
}

void setMainThreadInvoker(MainThreadInvoker i)
{
    invoker = i ? i : &queuedInvoke;
}

} // namespace zelvo
