#pragma once

#include <string>

/** Catches the calls an audio thread must never make: this test binary interposes the allocator, the lock and
    wait functions and exception allocation, and counts every call made on a thread while a guard is alive on it.
*/
namespace kov::test
{
struct RealtimeCounts
{
    long allocations = 0;   // operator new, malloc, calloc, realloc, the aligned forms
    long deallocations = 0; // operator delete, free, of a non-null pointer
    long locks = 0;         // mutex lock, trylock and timedlock, rwlock read and write locks
    long waits = 0;         // condition variable and semaphore waits
    long sleeps = 0;        // nanosleep, clock_nanosleep, usleep, sleep
    long throws = 0;        // exceptions allocated for a throw

    bool none() const;
    RealtimeCounts& operator+= (const RealtimeCounts& other);
    std::string describe() const;
};

/** Counts the calling thread's forbidden calls from construction until destruction; guards do not nest. */
class ScopedRealtimeGuard
{
public:
    ScopedRealtimeGuard();
    ~ScopedRealtimeGuard();

    ScopedRealtimeGuard (const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator= (const ScopedRealtimeGuard&) = delete;

    /** What this thread has called so far under the guard. */
    RealtimeCounts counts() const;

    /** False in builds where a sanitizer owns the allocator and the locks, so nothing is interposed. */
    static bool isActive();
};
} // namespace kov::test
