/*
 * Checks that the realtime guard catches each kind of forbidden call, and that it sees only the
 * thread it guards. It then runs the flanger's processBlock under a guard for thousands of blocks
 * and expects nothing to be counted. Each probe runs one action under a fresh guard and looks at
 * one counter. The processor test varies block sizes, toggles bypass, switches from stereo to mono
 * and moves parameters from a second, unguarded thread. All three tests skip when the guard is
 * inactive.
 */
#include "RealtimeGuard.h"
#include "plugin/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <vector>

using kov::test::RealtimeCounts;
using kov::test::ScopedRealtimeGuard;

namespace
{
// Escaping through volatile stops the optimiser from removing an allocation the probe relies on.
void* volatile escape = nullptr;

// One action serves two probes: the "new" probe checks the allocation it makes and the "delete"
// probe checks the release.
void newAndDelete()
{
    escape = new int (1);
    delete static_cast<int*> (escape);
}

void mallocAndFree()
{
    escape = std::malloc (32);
    std::free (escape);
}

// The align_val_t argument selects the aligned operator new and delete overloads, which reach
// allocateAligned and release.
void alignedNew()
{
    escape = ::operator new (64, std::align_val_t { 64 });
    ::operator delete (escape, std::align_val_t { 64 });
}

void growVector()
{
    std::vector<float> v (100);
    escape = v.data();
}

void buildString()
{
    juce::String text ("rate ");
    text << 0.4f;
    escape = (void*) text.toRawUTF8();
}

void lockStdMutex()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
}

void lockCriticalSection()
{
    static juce::CriticalSection section;
    const juce::ScopedLock lock (section);
}

void waitForEvent()
{
    static juce::WaitableEvent event;
    event.wait (1);
}

// The semaphore starts at 1, so sem_wait returns at once, yet it must still count as a wait.
void waitOnSemaphore()
{
    sem_t semaphore;
    sem_init (&semaphore, 0, 1);
    sem_wait (&semaphore);
    sem_destroy (&semaphore);
}

void juceSleep() { juce::Thread::sleep (1); }

void stdSleep() { std::this_thread::sleep_for (std::chrono::microseconds (10)); }

void throwAndCatch()
{
    try
    {
        throw 1;
    }
    catch (int)
    {
    }
}

// A named action, plus a pointer to the one counter that must reach at least 1 when the action
// runs.
struct Probe
{
    const char* name;
    void (*action)();
    long RealtimeCounts::*counter;
};

// Only the named counter is checked, so a probe may make other calls too; for example, "vector
// growth" also frees.
const Probe probes[] = {
    { "new", newAndDelete, &RealtimeCounts::allocations },
    { "delete", newAndDelete, &RealtimeCounts::deallocations },
    { "malloc", mallocAndFree, &RealtimeCounts::allocations },
    { "free", mallocAndFree, &RealtimeCounts::deallocations },
    { "aligned new", alignedNew, &RealtimeCounts::allocations },
    { "vector growth", growVector, &RealtimeCounts::allocations },
    { "string building", buildString, &RealtimeCounts::allocations },
    { "std::mutex", lockStdMutex, &RealtimeCounts::locks },
    { "juce::CriticalSection", lockCriticalSection, &RealtimeCounts::locks },
    { "juce::WaitableEvent with a timeout", waitForEvent, &RealtimeCounts::waits },
    { "semaphore", waitOnSemaphore, &RealtimeCounts::waits },
    { "juce::Thread::sleep", juceSleep, &RealtimeCounts::sleeps },
    { "std::this_thread::sleep_for", stdSleep, &RealtimeCounts::sleeps },
    { "throw", throwAndCatch, &RealtimeCounts::throws },
};
} // namespace

TEST (RealtimeGuard, CatchesEachKindOfForbiddenCall)
{
    if (! ScopedRealtimeGuard::isActive())
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks in this build";

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.name);
        RealtimeCounts counts;
        {
            // Each probe gets its own guard because the constructor zeroes the counts; they are
            // copied out before the destructor stops counting.
            const ScopedRealtimeGuard guard;
            probe.action();
            counts = guard.counts();
        }

        EXPECT_GE (counts.*probe.counter, 1) << counts.describe();
    }
}

TEST (RealtimeGuard, CountsOnlyTheGuardedThread)
{
    if (! ScopedRealtimeGuard::isActive())
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks in this build";

    // Handshake: stage 0 holds the other thread back, 1 releases it inside the guard, and 2 says
    // it has allocated and locked.
    std::atomic<int> stage { 0 };
    auto allocateAndLockWhenAsked = [&stage]
    {
        while (stage.load() == 0)
            std::this_thread::yield();

        std::vector<int> grown (1000);
        static std::mutex mutex;
        const std::lock_guard<std::mutex> lock (mutex);
        escape = grown.data();
        stage = 2;
    };
    // The thread is started before the guard, so the main thread's allocations for starting it are
    // not counted.
    std::thread other (allocateAndLockWhenAsked);

    RealtimeCounts counts;
    {
        const ScopedRealtimeGuard guard;
        stage = 1;
        // The main thread only spins on an atomic load while guarded, which makes no counted call.
        while (stage.load() != 2)
        {
        }
        counts = guard.counts();
    }
    other.join();

    EXPECT_TRUE (counts.none()) << counts.describe();

    // Outside a guard nothing is counted either.
    escape = new int (2);
    delete static_cast<int*> (escape);
    const ScopedRealtimeGuard guard;
    EXPECT_TRUE (guard.counts().none()) << guard.counts().describe();
}

//==============================================================================
TEST (RealtimeSafety, ProcessBlockNeverAllocatesLocksWaitsOrThrows)
{
    if (! ScopedRealtimeGuard::isActive())
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks in this build";

    // Every size in blockSizes is at most this, so prepareToPlay has sized the processor for all
    // of them.
    constexpr int maxBlockSize = 2048;
    FlangerProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, maxBlockSize);
    processor.prepareToPlay (48000.0, maxBlockSize);

    const auto source = kov::test::makeNoise (2, maxBlockSize, 1);
    // Allocated here, outside any guard; each block only copies into it and wraps it.
    juce::AudioBuffer<float> storage (2, maxBlockSize);
    juce::MidiBuffer midi;

    // A host or the editor moves the knobs while audio runs; the setters run on their own thread, unguarded.
    std::atomic<bool> stop { false };
    // Writes random parameter values from an unguarded thread, so any allocation or locking they
    // cause on the audio path would show up in the guarded counts.
    auto moveTheKnobs = [&]
    {
        juce::Random random (2);

        while (! stop.load())
        {
            for (const auto* id : { "rate", "depth", "feedback", "mix" })
                processor.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());

            std::this_thread::yield();
        }
    };
    std::thread automation (moveTheKnobs);

    // Indexed by block % 8, so the sizes repeat: block 10 gets 0 samples, block 12 gets 2048 and
    // block 13 gets 13.
    const int blockSizes[] = { 512, 1, 0, 64, maxBlockSize, 13, 1000, 256 };
    RealtimeCounts total;

    auto runBlocks = [&] (int numChannels, int numBlocks)
    {
        for (int block = 0; block < numBlocks; ++block)
        {
            // Both paths of the engine, switched at block boundaries as a host would.
            if (block % 40 == 20)
                kov::test::setParameter (processor.apvts, "bypass", (block / 40) % 2 == 0 ? 1.0f : 0.0f);

            const auto numSamples = blockSizes[(size_t) block % std::size (blockSizes)];
            for (int channel = 0; channel < numChannels; ++channel)
                storage.copyFrom (channel, 0, source, channel, 0, numSamples);

            // Built before the guard, and it refers to storage's channels instead of copying them.
            juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), numChannels, numSamples);
            {
                const ScopedRealtimeGuard guard;
                processor.processBlock (view, midi);
                // Adding to total only touches plain longs, so it adds nothing to the guard's
                // counts.
                total += guard.counts();
            }
        }
    };

    runBlocks (2, 4000);

    // The layout change and the new prepareToPlay run between the guarded loops, where allocating
    // is allowed.
    kov::test::setParameter (processor.apvts, "bypass", 0.0f);
    ASSERT_TRUE (processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    processor.prepareToPlay (44100.0, maxBlockSize);
    runBlocks (1, 1000);

    stop = true;
    automation.join();

    // 5000 guarded blocks in all, 4000 stereo and 1000 mono, must add up to no call of any counted
    // kind.
    EXPECT_TRUE (total.none()) << total.describe();
}
