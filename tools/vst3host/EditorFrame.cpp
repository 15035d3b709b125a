/*
 * Acts as a plug-in editor's frame and run loop, with one mutex over all shared lists. resizeView
 * records each requested size, calls the resize callback and then passes the size to the view. The
 * register and unregister calls add and remove descriptor watches and timers. Nothing is
 * dispatched until runFor or runUntil repeats dispatchOnce up to a deadline. Each pass snapshots
 * the watches, polls them with a timeout cut short by the earliest timer, calls the handlers whose
 * descriptors are ready, and then calls each due timer that is still registered.
 */
#include "vst3host/EditorFrame.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

// The SDK declares the GUI interface identifiers but defines them nowhere that this library compiles.
namespace Steinberg
{
// DEF_CLASS_IID gives each interface identifier a definition in this file, so that queries and
// casts against these interfaces link.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)

namespace Linux
{
    DEF_CLASS_IID (IEventHandler)
    DEF_CLASS_IID (ITimerHandler)
    DEF_CLASS_IID (IRunLoop)
} // namespace Linux
} // namespace Steinberg

namespace kov::vst3host
{
using Steinberg::kInvalidArgument;
using Steinberg::kResultTrue;

EditorFrame::EditorFrame (std::function<void (int, int)> resized)
    : onResize (std::move (resized))
{
}

Steinberg::tresult PLUGIN_API EditorFrame::resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return kInvalidArgument;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The rectangle is copied under the lock, because getResizeRequests reads the same list
        // under it.
        resizeRequests.push_back (*newSize);
    }

    // The callback runs outside the lock, so it may call back into the frame without blocking on
    // the non-recursive mutex.
    if (onResize)
        onResize (newSize->getWidth(), newSize->getHeight());

    // The host resizes its window first, then tells the view the size it now has.
    return view->onSize (newSize);
}

Steinberg::tresult PLUGIN_API EditorFrame::registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    // A handler may be added more than once, with the same or different descriptors.
    // unregisterEventHandler removes every entry for that handler at once.
    watches.push_back ({ handler, fd });
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API EditorFrame::unregisterEventHandler (Steinberg::Linux::IEventHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    watches.erase (std::remove_if (watches.begin(), watches.end(), [handler] (const Watch& w)
                                   { return w.handler == handler; }),
                   watches.end());
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API EditorFrame::registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds)
{
    // A zero interval would leave the timer always due, so dispatchOnce would never wait; such a
    // timer is refused.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    const auto interval = std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (milliseconds));
    // The first call comes one interval after registration, not at once. A 16 ms timer registered
    // at t is first due at t + 16 ms.
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API EditorFrame::unregisterTimer (Steinberg::Linux::ITimerHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    // Removes every timer entry for this handler, whatever its interval.
    timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const Timer& t)
                                  { return t.handler == handler; }),
                  timers.end());
    return kResultTrue;
}

//==============================================================================
void EditorFrame::runFor (std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;

    // A single pass may return after one event, long before the deadline, so the loop keeps
    // dispatching until the deadline itself has passed.
    while (Clock::now() < deadline)
        dispatchOnce (deadline);
}

bool EditorFrame::runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;

    while (! done())
    {
        // done() is asked once more at the deadline, so a condition met by the last dispatch still
        // counts as success.
        if (Clock::now() >= deadline)
            return done();

        // Wake at least every 10 ms: done() may depend on things that no descriptor announces.
        dispatchOnce (std::min (deadline, Clock::now() + std::chrono::milliseconds (10)));
    }

    return true;
}

bool EditorFrame::isWatched (const Watch& watch) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Matches both handler and descriptor, so a handler that moved to another descriptor during
    // this pass is not called for its old one.
    return std::any_of (watches.begin(), watches.end(), [&] (const Watch& w)
                        { return w.handler == watch.handler && w.fd == watch.fd; });
}

void EditorFrame::dispatchOnce (Clock::time_point deadline)
{
    std::vector<Watch> watched;
    auto wakeAt = deadline;

    {
        const std::lock_guard<std::mutex> guard (lock);
        watched = watches;

        // The wait is cut short at the earliest due timer, so no timer waits for a whole poll
        // timeout.
        for (auto& timer : timers)
            wakeAt = std::min (wakeAt, timer.due);
    }

    std::vector<pollfd> fds;

    for (auto& watch : watched)
        fds.push_back ({ watch.fd, POLLIN, 0 });

    const auto now = Clock::now();
    // Adding 1 rounds up the truncated milliseconds, so poll does not wake just before wakeAt and
    // spin: with 2.4 ms left, the timeout is 2 + 1 = 3 ms. A time already past gives 0, which
    // polls without waiting.
    const auto timeoutMs = wakeAt > now ? std::chrono::duration_cast<std::chrono::milliseconds> (wakeAt - now).count() + 1 : 0;

    // With no watches, poll gets zero descriptors and only sleeps. An error or a signal returns -1
    // and goes straight to the timers.
    if (::poll (fds.data(), (nfds_t) fds.size(), (int) timeoutMs) > 0)
    {
        // POLLERR and POLLHUP also reach the handler, so a broken or closed descriptor is reported
        // through the same call.
        for (std::size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && isWatched (watched[i]))
                watched[i].handler->onFDIsSet (watched[i].fd);
    }

    std::vector<Steinberg::Linux::ITimerHandler*> due;

    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto time = Clock::now();

        for (auto& timer : timers)
        {
            // The next due time counts from now, not from the old due time, so a late timer fires
            // once instead of catching up with several calls.
            if (timer.due <= time)
            {
                due.push_back (timer.handler);
                timer.due = time + timer.interval;
            }
        }
    }

    for (auto* handler : due)
    {
        // A handler removed by an earlier callback in this pass is skipped. One removed and
        // registered again is still called.
        bool stillRegistered = false;

        {
            const std::lock_guard<std::mutex> guard (lock);
            stillRegistered = std::any_of (timers.begin(), timers.end(), [handler] (const Timer& t)
                                           { return t.handler == handler; });
        }

        if (stillRegistered)
            handler->onTimer();
    }
}

std::size_t EditorFrame::getNumEventHandlers() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return watches.size();
}

std::size_t EditorFrame::getNumTimers() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return timers.size();
}

std::vector<Steinberg::ViewRect> EditorFrame::getResizeRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // A copy is returned, so the caller never reads the list after the lock is released.
    return resizeRequests;
}
} // namespace kov::vst3host
