#pragma once

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/gui/iplugview.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace kov::vst3host
{
/** The host's side of an open editor on Linux: the IPlugFrame that the view reports size requests to,
    which is also the IRunLoop through which the plug-in has its file descriptors watched and its timers
    called on the host's UI thread.

    Nothing runs by itself: the UI thread calls runFor() or runUntil(), which wait on the registered
    descriptors and call each handler whose descriptor is readable and each timer that is due. The frame
    must outlive every view that it was given to.
*/
class EditorFrame final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::IPlugFrame, Steinberg::Linux::IRunLoop>>
{
public:
    /** onResize is called with the size a view asks for, before the view is told its new size. */
    explicit EditorFrame (std::function<void (int width, int height)> onResize = {});

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    /** Dispatches descriptor events and timers for the given time. */
    void runFor (std::chrono::milliseconds duration);

    /** Dispatches until done() holds, checked after every wake-up, or the timeout passes; returns done(). */
    bool runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout);

    std::size_t getNumEventHandlers() const;
    std::size_t getNumTimers() const;

    /** Every size that a view has asked for through resizeView, oldest first. */
    std::vector<Steinberg::ViewRect> getResizeRequests() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point due;
    };

    /** Waits until something is readable, a timer is due or the deadline passes, and dispatches it. */
    void dispatchOnce (Clock::time_point deadline);
    bool isWatched (const Watch& watch) const;

    std::function<void (int, int)> onResize;

    // Handlers may register and unregister from inside their own callbacks: the lists are copied
    // before dispatching, and each entry is checked again just before it is called.
    mutable std::mutex lock;
    std::vector<Watch> watches;
    std::vector<Timer> timers;
    std::vector<Steinberg::ViewRect> resizeRequests;
};
} // namespace kov::vst3host
