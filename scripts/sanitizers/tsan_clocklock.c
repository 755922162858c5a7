// Preloaded into ThreadSanitizer runs (scripts/test-thread). clang 14's ThreadSanitizer
// does not intercept pthread_mutex_clocklock, which std::timed_mutex::try_lock_for uses:
// it would miss those locks and report their unlocks and what they guard as races. The
// same wait goes through pthread_mutex_timedlock, which it does intercept.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* at)
{
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, at);
    if (clock != CLOCK_MONOTONIC)
        return EINVAL;
    struct timespec now_mono, now_real;
    clock_gettime(CLOCK_MONOTONIC, &now_mono);
    clock_gettime(CLOCK_REALTIME, &now_real);
    long long left = (long long)(at->tv_sec - now_mono.tv_sec) * 1000000000LL +
                     (at->tv_nsec - now_mono.tv_nsec);
    if (left < 0)
        left = 0;
    long long end = (long long)now_real.tv_nsec + left % 1000000000LL;
    struct timespec real_at = {now_real.tv_sec + (time_t)(left / 1000000000LL) +
                                   (time_t)(end / 1000000000LL),
                               (long)(end % 1000000000LL)};
    return pthread_mutex_timedlock(mutex, &real_at);
}
