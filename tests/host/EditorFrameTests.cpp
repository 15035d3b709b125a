#include "vst3host/EditorFrame.h"

#include <gtest/gtest.h>

#include <unistd.h>

using kov::vst3host::EditorFrame;
using namespace std::chrono_literals;

// The host's run loop that the editor tests rely on: if it dropped a readable descriptor or a due timer,
// a plug-in's editor would freeze in those tests for reasons of the test's own making.
namespace
{
class Pipe
{
public:
    Pipe() { EXPECT_EQ (::pipe (fds), 0); }

    ~Pipe()
    {
        ::close (fds[0]);
        ::close (fds[1]);
    }

    int readEnd() const { return fds[0]; }
    void writeByte() { EXPECT_EQ (::write (fds[1], "x", 1), 1); }

    void readByte()
    {
        char c;
        EXPECT_EQ (::read (fds[0], &c, 1), 1);
    }

private:
    int fds[2] {};
};

/** Reads what arrives, and unregisters itself after a given number of calls, as plug-ins may do from inside a callback. */
class Reader final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Linux::IEventHandler>>
{
public:
    Reader (EditorFrame& f, Pipe& p, int stopAfter)
        : frame (f)
        , pipe (p)
        , limit (stopAfter)
    {
    }

    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor) override
    {
        pipe.readByte();

        if (++calls == limit)
            frame.unregisterEventHandler (this);
    }

    int calls = 0;

private:
    EditorFrame& frame;
    Pipe& pipe;
    int limit;
};

class Ticker final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Linux::ITimerHandler>>
{
public:
    Ticker (EditorFrame& f, int stopAfter)
        : frame (f)
        , limit (stopAfter)
    {
    }

    void PLUGIN_API onTimer() override
    {
        if (++calls == limit)
            frame.unregisterTimer (this);
    }

    int calls = 0;

private:
    EditorFrame& frame;
    int limit;
};
} // namespace

TEST (HostRunLoop, CallsTheHandlerOfEachReadableDescriptorUntilItUnregisters)
{
    EditorFrame frame;
    Pipe pipe;
    Reader reader (frame, pipe, 2);
    ASSERT_EQ (frame.registerEventHandler (&reader, pipe.readEnd()), Steinberg::kResultTrue);

    frame.runFor (20ms);
    EXPECT_EQ (reader.calls, 0) << "called with nothing to read";

    pipe.writeByte();
    EXPECT_TRUE (frame.runUntil ([&]
                                 { return reader.calls == 1; },
                                 1s));

    pipe.writeByte();
    EXPECT_TRUE (frame.runUntil ([&]
                                 { return reader.calls == 2; },
                                 1s));
    EXPECT_EQ (frame.getNumEventHandlers(), 0u);

    // Unregistered from inside its callback: a third byte stays unread.
    pipe.writeByte();
    frame.runFor (20ms);
    EXPECT_EQ (reader.calls, 2);
}

TEST (HostRunLoop, FiresTimersNoSoonerThanTheirIntervalUntilTheyUnregister)
{
    EditorFrame frame;
    Ticker fast (frame, 5), slow (frame, 1000);
    ASSERT_EQ (frame.registerTimer (&fast, 10), Steinberg::kResultTrue);
    ASSERT_EQ (frame.registerTimer (&slow, 40), Steinberg::kResultTrue);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (frame.runUntil ([&]
                                 { return fast.calls == 5; },
                                 2s));
    EXPECT_GE (std::chrono::steady_clock::now() - start, 50ms);

    // The fast one unregistered itself at its fifth call; the slow one goes on.
    EXPECT_TRUE (frame.runUntil ([&]
                                 { return slow.calls >= 3; },
                                 2s));
    EXPECT_EQ (fast.calls, 5);
    EXPECT_EQ (frame.getNumTimers(), 1u);
    EXPECT_EQ (frame.unregisterTimer (&slow), Steinberg::kResultTrue);
    EXPECT_EQ (frame.getNumTimers(), 0u);
}
