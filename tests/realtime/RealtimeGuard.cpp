/*
 * Counts, per thread, the calls a real-time audio path must avoid. It replaces the C and C++
 * allocator entry points, the pthread lock and wait functions, the semaphore waits, the sleep
 * functions and __cxa_allocate_exception with versions that bump a thread-local RealtimeCounts
 * field through note() and then forward to the real implementation. ScopedRealtimeGuard turns
 * counting on for its own thread by clearing the counts and setting the flag; its destructor
 * clears the flag again. Allocator calls go straight to glibc's __libc_ functions, and the others
 * go through pointers that real() looks up once before main. In sanitizer builds the replacements
 * are not compiled, so the guard counts nothing.
 */
#include "RealtimeGuard.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through the __SANITIZE_*__ macros below;
// either test may define the flag, and defining it again with the same token is allowed.
#define KOV_SANITIZER_OWNS_LIBC 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOV_SANITIZER_OWNS_LIBC 1
#endif

#ifndef KOV_SANITIZER_OWNS_LIBC
// Without a sanitizer the flag is 0, which compiles the replacements below and makes isActive()
// return true.
#define KOV_SANITIZER_OWNS_LIBC 0
#endif

namespace
{
// Trivial thread-locals in the executable need no initialiser call, so reading them cannot recurse into malloc.
thread_local bool watching = false;
// Per-thread totals that note() bumps; a guard clears and reads only the copy of the thread it
// runs on.
thread_local kov::test::RealtimeCounts counted;

// Bumps one counter through a pointer to member, such as &RealtimeCounts::locks, but only while a
// guard is alive on this thread; calls on other threads or outside a guard leave the counts alone.
void note (long kov::test::RealtimeCounts::*field) noexcept
{
    if (watching)
        ++(counted.*field);
}
} // namespace

namespace kov::test
{
// True only when all six counters are zero.
bool RealtimeCounts::none() const
{
    return allocations == 0 && deallocations == 0 && locks == 0 && waits == 0 && sleeps == 0 && throws == 0;
}

// Adds field by field, so the counts of many guarded blocks can be summed into one total.
RealtimeCounts& RealtimeCounts::operator+= (const RealtimeCounts& other)
{
    allocations += other.allocations;
    deallocations += other.deallocations;
    locks += other.locks;
    waits += other.waits;
    sleeps += other.sleeps;
    throws += other.throws;
    return *this;
}

// Gives text such as "allocations 0, deallocations 1, locks 0, waits 0, sleeps 0, throws 0" for
// failure messages; building the string allocates, so calling this inside a guard adds to that
// guard's own counts.
std::string RealtimeCounts::describe() const
{
    return "allocations " + std::to_string (allocations) + ", deallocations " + std::to_string (deallocations)
           + ", locks " + std::to_string (locks) + ", waits " + std::to_string (waits) + ", sleeps "
           + std::to_string (sleeps) + ", throws " + std::to_string (throws);
}

// Clears this thread's counts before setting the flag, so each guard starts from zero. Both are
// per thread, so an inner guard would reset the outer guard's counts, and its destructor would
// stop the outer guard's counting.
ScopedRealtimeGuard::ScopedRealtimeGuard()
{
    counted = {};
    watching = true;
}

// Only clears the flag; the counts stay until the next guard on this thread clears them.
ScopedRealtimeGuard::~ScopedRealtimeGuard() { watching = false; }

// Returns a copy of the counts of the thread that calls this, which need not be the thread that
// built the guard.
RealtimeCounts ScopedRealtimeGuard::counts() const { return counted; }

// Follows the same flag that compiles the replacements out, so when this is false every count
// stays zero.
bool ScopedRealtimeGuard::isActive() { return ! KOV_SANITIZER_OWNS_LIBC; }
} // namespace kov::test

#if ! KOV_SANITIZER_OWNS_LIBC

//==============================================================================
// The allocator: glibc exports its own entry points, which need no lookup and so cannot recurse.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
using Counts = kov::test::RealtimeCounts;

// A zero-byte request is raised to one byte, so operator new still returns a distinct non-null
// pointer, as C++ requires.
void* allocate (std::size_t size) noexcept
{
    note (&Counts::allocations);
    return __libc_malloc (size == 0 ? 1 : size);
}

// The align_val_t holds the alignment in bytes (64 for operator new (64, std::align_val_t { 64 }))
// and becomes memalign's first argument.
void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    note (&Counts::allocations);
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

// Only a non-null pointer counts as a deallocation; a null one is still forwarded, and glibc does
// nothing with it.
void release (void* pointer) noexcept
{
    if (pointer != nullptr)
        note (&Counts::deallocations);

    __libc_free (pointer);
}

// A test binary that runs out of memory has nothing better to do.
void* orAbort (void* pointer)
{
    // The throwing operator new forms end the process here instead of throwing std::bad_alloc.
    if (pointer == nullptr)
        std::abort();

    return pointer;
}
} // namespace

extern "C"
{
    // Each replacement counts before it forwards, so a call counts even when the real function
    // fails.
    void* malloc (std::size_t size) noexcept
    {
        note (&Counts::allocations);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        note (&Counts::allocations);
        return __libc_calloc (count, size);
    }

    // Every realloc counts as one allocation, whether or not the pointer is null and whatever size
    // is asked for.
    void* realloc (void* pointer, std::size_t size) noexcept
    {
        note (&Counts::allocations);
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer) noexcept { release (pointer); }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        note (&Counts::allocations);
        return __libc_memalign (alignment, size);
    }

    // aligned_alloc is served by the same glibc memalign as memalign itself.
    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        note (&Counts::allocations);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        note (&Counts::allocations);

        // An alignment that is not a power of two, or not a multiple of the pointer size, gets
        // EINVAL and leaves *result untouched. With 8-byte pointers, 24 is a multiple of 8 but 24
        // & 23 is 16, and 4 is a power of two but 4 % 8 is 4. Either way the call has already been
        // counted.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        // Failure is reported in the return value, as posix_memalign's contract requires, not
        // through errno.
        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }
}

// The throwing forms abort through orAbort on a null result; the nothrow forms return null to
// their caller.
void* operator new (std::size_t size) { return orAbort (allocate (size)); }
void* operator new[] (std::size_t size) { return orAbort (allocate (size)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return orAbort (allocateAligned (size, alignment)); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return orAbort (allocateAligned (size, alignment)); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }

// Every delete form ignores its size and alignment arguments: all of these blocks come from
// glibc's heap, and __libc_free releases memalign blocks as well as malloc ones.
void operator delete (void* pointer) noexcept { release (pointer); }
void operator delete[] (void* pointer) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }

//==============================================================================
// Locks, waits, sleeps and exceptions: forwarded to the next definition, looked up once before main.
namespace
{
// RTLD_NEXT finds the definition that comes after this object in the search order, so the result
// is the library's function and not the counting replacement in this file. A versioned name is
// tried first, the plain name is the fallback, and a symbol found neither way aborts the process.
template <typename Function>
Function lookUp (const char* name, const char* version = nullptr)
{
    void* symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : nullptr;

    if (symbol == nullptr)
        symbol = dlsym (RTLD_NEXT, name);

    if (symbol == nullptr)
        std::abort();

    return reinterpret_cast<Function> (symbol);
}

// Holds one cached pointer per forwarded function. Each type is taken from the library's
// declaration, so the call sites need no casts; allocateException is the exception, with its type
// written out by hand.
struct Real
{
    decltype (&pthread_mutex_lock) mutexLock;
    decltype (&pthread_mutex_trylock) mutexTrylock;
    decltype (&pthread_mutex_timedlock) mutexTimedlock;
    decltype (&pthread_rwlock_rdlock) rwlockRead;
    decltype (&pthread_rwlock_wrlock) rwlockWrite;
    decltype (&pthread_cond_wait) condWait;
    decltype (&pthread_cond_timedwait) condTimedwait;
    decltype (&pthread_cond_clockwait) condClockwait;
    decltype (&sem_wait) semWait;
    decltype (&sem_timedwait) semTimedwait;
    decltype (&sem_clockwait) semClockwait;
    decltype (&::nanosleep) nanosleepFor;
    decltype (&::clock_nanosleep) clockNanosleep;
    decltype (&::usleep) usleepFor;
    decltype (&::sleep) sleepFor;
    void* (*allocateException) (std::size_t) noexcept;
};

Real& real()
{
    // Filled on first use, which the constructor below makes happen before main; no guard variable, no lock.
    static Real functions {};

    // allocateException is looked up last and lookUp never returns null, so a non-null value means
    // the whole table is filled.
    if (functions.allocateException == nullptr)
    {
        // Old condition-variable entry points still exist beside the current ones; ask for the current ones.
        functions.mutexLock = lookUp<decltype (functions.mutexLock)> ("pthread_mutex_lock");
        functions.mutexTrylock = lookUp<decltype (functions.mutexTrylock)> ("pthread_mutex_trylock");
        functions.mutexTimedlock = lookUp<decltype (functions.mutexTimedlock)> ("pthread_mutex_timedlock");
        functions.rwlockRead = lookUp<decltype (functions.rwlockRead)> ("pthread_rwlock_rdlock");
        functions.rwlockWrite = lookUp<decltype (functions.rwlockWrite)> ("pthread_rwlock_wrlock");
        functions.condWait = lookUp<decltype (functions.condWait)> ("pthread_cond_wait", "GLIBC_2.3.2");
        functions.condTimedwait = lookUp<decltype (functions.condTimedwait)> ("pthread_cond_timedwait", "GLIBC_2.3.2");
        functions.condClockwait = lookUp<decltype (functions.condClockwait)> ("pthread_cond_clockwait");
        functions.semWait = lookUp<decltype (functions.semWait)> ("sem_wait");
        functions.semTimedwait = lookUp<decltype (functions.semTimedwait)> ("sem_timedwait");
        functions.semClockwait = lookUp<decltype (functions.semClockwait)> ("sem_clockwait");
        functions.nanosleepFor = lookUp<decltype (functions.nanosleepFor)> ("nanosleep");
        functions.clockNanosleep = lookUp<decltype (functions.clockNanosleep)> ("clock_nanosleep");
        functions.usleepFor = lookUp<decltype (functions.usleepFor)> ("usleep");
        functions.sleepFor = lookUp<decltype (functions.sleepFor)> ("sleep");
        functions.allocateException = lookUp<decltype (functions.allocateException)> ("__cxa_allocate_exception");
    }

    return functions;
}

// Constructor priority 101 runs this before constructors with a larger priority number or with
// none. Static initialisers that lock or sleep therefore already find the table filled, and no
// guarded call ever triggers a lookup.
[[maybe_unused]] __attribute__ ((constructor (101))) void lookUpBeforeMain() { real(); }
} // namespace

extern "C"
{
    // Every lock call counts, including a trylock that fails or a timedlock that times out.
    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        note (&Counts::locks);
        return real().mutexLock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
    {
        note (&Counts::locks);
        return real().mutexTrylock (mutex);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* mutex, const timespec* deadline) noexcept
    {
        note (&Counts::locks);
        return real().mutexTimedlock (mutex, deadline);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
    {
        note (&Counts::locks);
        return real().rwlockRead (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
    {
        note (&Counts::locks);
        return real().rwlockWrite (lock);
    }

    // Condition-variable and semaphore waits count under waits, whether or not they block.
    int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        note (&Counts::waits);
        return real().condWait (condition, mutex);
    }

    int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline)
    {
        note (&Counts::waits);
        return real().condTimedwait (condition, mutex, deadline);
    }

    int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
    {
        note (&Counts::waits);
        return real().condClockwait (condition, mutex, clock, deadline);
    }

    int sem_wait (sem_t* semaphore)
    {
        note (&Counts::waits);
        return real().semWait (semaphore);
    }

    int sem_timedwait (sem_t* semaphore, const timespec* deadline)
    {
        note (&Counts::waits);
        return real().semTimedwait (semaphore, deadline);
    }

    int sem_clockwait (sem_t* semaphore, clockid_t clock, const timespec* deadline)
    {
        note (&Counts::waits);
        return real().semClockwait (semaphore, clock, deadline);
    }

    // All four sleep forms count under sleeps and hand back the real function's result, such as
    // the unslept seconds from sleep.
    int nanosleep (const timespec* duration, timespec* remaining)
    {
        note (&Counts::sleeps);
        return real().nanosleepFor (duration, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const timespec* duration, timespec* remaining)
    {
        note (&Counts::sleeps);
        return real().clockNanosleep (clock, flags, duration, remaining);
    }

    int usleep (useconds_t microseconds)
    {
        note (&Counts::sleeps);
        return real().usleepFor (microseconds);
    }

    unsigned int sleep (unsigned int seconds)
    {
        note (&Counts::sleeps);
        return real().sleepFor (seconds);
    }

    // Each throw expression calls this to get memory for its exception object, so a throw counts
    // here once, before any catch runs.
    void* __cxa_allocate_exception (std::size_t size) noexcept
    {
        note (&Counts::throws);
        return real().allocateException (size);
    }
}

#endif
