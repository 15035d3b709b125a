// Starts the Standalone app as a user does and looks at its windows on the X server, for the Standalone's tests.
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;


namespace standalone
{
using namespace std::chrono_literals;

constexpr auto generousTimeout = 60s;

inline bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout = generousTimeout)
{
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;;)
    {
        if (condition())
            return true;

        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (50ms);
    }
}

/** Starts a program with this environment's variables, some of them replaced, its output and errors appended to
    a log file; returns its process id, or 0 when it could not be started. */
inline pid_t spawnWithLog (std::vector<std::string> args, const std::map<std::string, std::string>& replaced, const juce::File& log)
{
    std::vector<std::string> environment;

    for (const auto& [name, value] : replaced)
        environment.push_back (name + "=" + value);

    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);

        if (replaced.count (entry.substr (0, entry.find ('='))) == 0)
            environment.push_back (entry);
    }

    std::vector<char*> argv, envp;

    for (auto& arg : args)
        argv.push_back (arg.data());

    for (auto& variable : environment)
        envp.push_back (variable.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    pid_t pid = 0;

    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;

    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

/** The Standalone app started as a user starts it, in a home folder of its own, with ALSA configured to find
    no device at all, as on a machine without a sound card or sound server. It looks for the JACK server that
    jackServer names; by default one that does not run, so that a server on the developer's desktop is not found. */
class AppRun final
{
public:
    explicit AppRun (const juce::File& home, const std::string& jackServer = "kov-test-no-server")
    {
        const auto alsaConfig = home.getChildFile ("no-devices.conf");
        alsaConfig.replaceWithText ("");

        // Its messages go to a file that a failing test prints.
        log = home.getChildFile ("app.log");
        pid = spawnWithLog ({ KOV_STANDALONE_APP },
                            { { "HOME", home.getFullPathName().toStdString() },
                              { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() },
                              { "JACK_DEFAULT_SERVER", jackServer },
                              { "JACK_NO_AUDIO_RESERVATION", "1" } },
                            log);
    }

    ~AppRun()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t getPid() const noexcept { return pid; }

    bool isRunning()
    {
        if (pid == 0 || status)
            return false;

        int s = 0;

        if (::waitpid (pid, &s, WNOHANG) == pid)
            status = s;

        return ! status;
    }

    void signal (int number) const { ::kill (pid, number); }

    /** How the app ended: "exit code N" or "killed by signal N"; empty when it did not end in time. */
    std::string waitForExit()
    {
        if (! waitFor ([this]
                       { return ! isRunning(); }))
            return {};

        if (WIFEXITED (*status))
            return "exit code " + std::to_string (WEXITSTATUS (*status));

        return "killed by signal " + std::to_string (WTERMSIG (*status));
    }

    std::string getLog() const { return log.loadFileAsString().toStdString(); }

private:
    pid_t pid = 0;
    std::optional<int> status;
    juce::File log;
};

/** A connection to the X server that DISPLAY names, to look for the app's windows as a window manager would. */
class Screen final
{
public:
    Screen()
    {
        // A bare X server resets when its last client leaves, and refuses connections meanwhile.
        if (std::getenv ("DISPLAY") == nullptr || ! waitFor ([this]
                                                             { return (display = XOpenDisplay (nullptr)) != nullptr; },
                                                             10s))
            return;

        // Windows may vanish between listing and reading them; that must not end the test process.
        previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                            { return 0; });

        // A window manager makes these; JUCE only looks them up, so on a bare X server they must exist first.
        wmProtocols = XInternAtom (display, "WM_PROTOCOLS", False);
        wmDeleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
        netWmPid = XInternAtom (display, "_NET_WM_PID", False);
        netWmName = XInternAtom (display, "_NET_WM_NAME", False);
        XSync (display, False);
    }

    ~Screen()
    {
        if (display != nullptr)
        {
            XSetErrorHandler (previousHandler);
            XCloseDisplay (display);
        }
    }

    bool isOpen() const noexcept { return display != nullptr; }

    /** The window of a process, shown on screen, with this title; 0 when there is none. */
    Window findWindow (pid_t pid, const std::string& title)
    {
        return search (DefaultRootWindow (display), pid, title);
    }

    /** What a window manager sends when the user clicks a window's close button. */
    void requestClose (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wmProtocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) wmDeleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    /** The pixels a window shows now; empty when it cannot be read. */
    std::vector<unsigned long> capture (Window window)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return {};

        auto* image = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        std::vector<unsigned long> pixels;

        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                pixels.push_back (XGetPixel (image, x, y));

        XDestroyImage (image);
        return pixels;
    }

private:
    Window search (Window parent, pid_t pid, const std::string& title)
    {
        Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return 0;

        Window found = 0;

        // A window manager may have put each top-level window into a frame of its own: look below them too.
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            const auto child = children[i];

            if (pidOf (child) == pid && titleOf (child) == title && isShown (child))
                found = child;
            else
                found = search (child, pid, title);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    std::optional<long> pidOf (Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<long> pid;

        if (XGetWindowProperty (display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data) == Success
            && data != nullptr && items == 1 && format == 32)
            pid = *reinterpret_cast<long*> (data);

        if (data != nullptr)
            XFree (data);

        return pid;
    }

    /** The title in UTF-8, from where window managers read it: _NET_WM_NAME, or WM_NAME without it. */
    std::string titleOf (Window window)
    {
        for (const auto property : { netWmName, (Atom) XA_WM_NAME })
        {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            std::string title;

            if (XGetWindowProperty (display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items, &remaining, &data) == Success
                && data != nullptr && format == 8)
                title.assign (reinterpret_cast<const char*> (data), items);

            if (data != nullptr)
                XFree (data);

            if (! title.empty())
                return title;
        }

        return {};
    }

    bool isShown (Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
    Atom wmProtocols = 0, wmDeleteWindow = 0, netWmPid = 0, netWmName = 0;
};

inline const juce::String appTitle = "KOV FLANGER";

class StandaloneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen()) << "no X server; run the tests under xvfb-run";
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override { home.deleteRecursively(); }

    /** Where JUCE's Standalone keeps its settings: ~/.config/<plug-in name>.settings */
    juce::File settingsFile() const { return home.getChildFile (".config/" + appTitle + ".settings"); }

    /** The plug-in state that the settings file holds, base64 as JUCE writes it; empty when there is none. */
    juce::MemoryBlock savedPluginState() const
    {
        juce::MemoryBlock state;

        if (auto xml = juce::parseXML (settingsFile()))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "filterState")
                    state.fromBase64Encoding (value->getStringAttribute ("val"));

        return state;
    }

    Window waitForWindow (AppRun& app, const juce::String& title)
    {
        Window window = 0;
        waitFor ([&]
                 { return ! app.isRunning() || (window = screen.findWindow (app.getPid(), title.toStdString())) != 0; });
        return window;
    }

    Screen screen;
    const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kov-standalone-home", "");
};
} // namespace standalone
