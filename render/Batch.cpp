/*
 * Runs a list of renders on a pool of worker threads while the calling thread reports on them.
 * Each worker takes the next unclaimed index from a shared atomic counter, renders it, and pushes
 * what the render says onto an EventQueue. It writes progress straight into a per-render atomic
 * slot instead. The calling thread drains the queue in batches, passes each event to the
 * BatchListener, and runs any call a worker hands it while that worker blocks. After each batch it
 * reports the mean progress, and once every worker has ended it joins them and returns the number
 * of renders that failed or were skipped.
 */
#include "render/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kov::render
{
namespace
{
    /** Something a render said, kept for the calling thread to pass on. */
    struct Event
    {
        // Only the call kind uses function and done, and only finished carries a meaningful
        // summary.
        enum class Kind
        {
            settings,
            warning,
            finished,
            failed,
            call
        };

        Kind kind;
        int index;
        juce::String text;
        RenderSummary summary;
        std::function<void()> function = {}; // a call, run by the calling thread
        // Points at a promise on the waiting worker's stack. It stays valid because that worker
        // blocks until the calling thread sets it.
        std::promise<void>* done = nullptr;
    };

    class EventQueue final
    {
    public:
        explicit EventQueue (int workers)
            : workersRunning (workers)
        {
        }

        void push (Event event)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                events.push_back (std::move (event));
            }

            changed.notify_one();
        }

        // A worker calls this after its last push, so once take() sees no workers running, every
        // event they pushed is already queued.
        void workerEnded()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                --workersRunning;
            }

            changed.notify_one();
        }

        /** Waits for events, or at most the time between two redraws of a progress bar; false once every
            worker has ended and every event has been taken. */
        bool take (std::deque<Event>& taken)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait_for (lock, std::chrono::milliseconds (50), [this]
                              { return ! events.empty() || workersRunning == 0; });
            // Swapping hands over the whole batch under one lock. taken must be empty on entry, or
            // its old events would go back into the queue.
            taken.swap (events);
            return ! taken.empty() || workersRunning > 0;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Event> events;
        int workersRunning;
    };
} // namespace

int renderAll (const std::vector<RenderOptions>& renders, int numJobs, const std::function<bool()>& shouldStop, const BatchListener& listener)
{
    const auto numRenders = (int) renders.size();
    // At least one worker, and never more than there are renders: 8 jobs for 3 renders gives 3
    // workers. With no renders, one worker starts and ends at once.
    const auto numWorkers = std::clamp (numJobs, 1, std::max (1, numRenders));
    // Each slot starts at zero. Sized at least one so the array is never empty.
    const auto fractions = std::make_unique<std::atomic<double>[]> ((size_t) std::max (1, numRenders));
    std::atomic<int> next { 0 };
    EventQueue queue (numWorkers);

    const auto work = [&]
    {
        // The post-increment claims each index exactly once across all workers.
        for (int index; (index = next++) < numRenders;)
        {
            const auto& options = renders[(size_t) index];

            if (shouldStop && shouldStop())
            {
                // A render skipped after a stop counts as failed, and its progress slot stays at
                // zero.
                queue.push ({ Event::Kind::failed, index, "stopped before the end; " + options.output.getFullPathName() + " was not written", {} });
                continue;
            }

            RenderListener single;
            single.settingsApplied = [&, index] (const juce::String& settings)
            { queue.push ({ Event::Kind::settings, index, settings, {} }); };
            single.warning = [&, index] (const juce::String& warning)
            { queue.push ({ Event::Kind::warning, index, warning, {} }); };
            single.progress = [&, index] (double fraction)
            { fractions[(size_t) index].store (fraction, std::memory_order_relaxed); };
            single.shouldStop = shouldStop;
            // Plug-ins from bundles are made and released on the calling thread, JUCE's message thread.
            single.onMessageThread = [&, index] (const std::function<void()>& function)
            {
                // The worker blocks here until the calling thread has run the function. The
                // calling thread must therefore keep draining the queue while workers run.
                std::promise<void> done;
                auto finished = done.get_future();
                queue.push ({ Event::Kind::call, index, {}, {}, function, &done });
                finished.wait();
            };

            RenderSummary summary;
            const auto result = render (options, single, summary);
            // Set whether the render succeeded or failed, so a failed render still counts as done
            // in the mean.
            fractions[(size_t) index].store (1.0, std::memory_order_relaxed);

            if (result.wasOk())
                queue.push ({ Event::Kind::finished, index, {}, summary });
            else
                queue.push ({ Event::Kind::failed, index, result.getErrorMessage(), {} });
        }

        queue.workerEnded();
    };

    std::vector<std::thread> workers;

    for (int i = 0; i < numWorkers; ++i)
        workers.emplace_back (work);

    auto numFailed = 0;
    auto settingsShown = false;
    std::deque<Event> events;

    while (queue.take (events))
    {
        for (const auto& event : events)
        {
            switch (event.kind)
            {
                case Event::Kind::settings:
                    // Settings are shown once for the whole batch: only the first settings event
                    // from any render reaches the listener.
                    if (! std::exchange (settingsShown, true) && listener.settingsApplied)
                        listener.settingsApplied (event.text);
                    break;

                case Event::Kind::warning:
                    if (listener.warning)
                        listener.warning (event.index, event.text);
                    break;

                case Event::Kind::finished:
                    if (listener.finished)
                        listener.finished (event.index, event.summary);
                    break;

                case Event::Kind::call:
                    event.function();
                    event.done->set_value();
                    break;

                case Event::Kind::failed:
                    ++numFailed;

                    if (listener.failed)
                        listener.failed (event.index, event.text);
                    break;
            }
        }

        // take() requires an empty deque.
        events.clear();

        if (listener.progress && numRenders > 0)
        {
            auto sum = 0.0;

            for (int i = 0; i < numRenders; ++i)
                sum += fractions[(size_t) i].load (std::memory_order_relaxed);

            listener.progress (sum / numRenders);
        }
    }

    // The loop above ends only after every worker has called workerEnded(), so these joins do not
    // wait on rendering.
    for (auto& worker : workers)
        worker.join();

    return numFailed;
}
} // namespace kov::render
