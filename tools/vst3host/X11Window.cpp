#include "vst3host/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <atomic>
#include <mutex>

namespace kov::vst3host
{
namespace
{
    // A colour channel of a pixel, scaled to 8 bits, whatever the visual's mask.
    std::uint32_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;

        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto maximum = mask >> shift;
        return (std::uint32_t) (((pixel & mask) >> shift) * 255 / maximum);
    }

    std::atomic<int> badAtoms { 0 };
    std::atomic<int> otherErrors { 0 };
    std::atomic<int> lastErrorCode { 0 };
    std::atomic<int> lastRequestCode { 0 };

    int countError (Display*, XErrorEvent* event)
    {
        if (event->error_code == BadAtom)
        {
            ++badAtoms;
            return 0;
        }

        lastErrorCode = event->error_code;
        lastRequestCode = event->request_code;
        ++otherErrors;
        return 0;
    }

    /** Turns the X errors of the calls made in its scope into a flag instead of the default handler's
        exit. The handler is process-wide, so it is only swapped for the few calls that may fail. */
    class ScopedErrorTrap
    {
    public:
        explicit ScopedErrorTrap (Display* d)
            : display (d)
        {
            XSync (display, False);
            failed() = false;
            previous = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                         {
                                             failed() = true;
                                             return 0; });
        }

        ~ScopedErrorTrap() { XSetErrorHandler (previous); }

        /** Whether any call since construction failed; waits for the server's answers first. */
        bool anyFailed()
        {
            XSync (display, False);
            return failed();
        }

    private:
        static bool& failed()
        {
            static bool flag = false;
            return flag;
        }

        Display* display;
        XErrorHandler previous = nullptr;
    };
} // namespace

std::unique_ptr<X11Window> X11Window::open (int width, int height, std::string& error)
{
    // The plug-in talks to the same server from its own threads.
    XInitThreads();

    // Xlib's default handler exits the process; JUCE installs none inside a plug-in and leaves it to the host.
    static std::once_flag handlerInstalled;
    std::call_once (handlerInstalled, []
                    { XSetErrorHandler (countError); });

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "no X display could be opened (DISPLAY is \"" + std::string (XDisplayName (nullptr)) + "\")";
        return nullptr;
    }

    const auto screen = DefaultScreen (display);
    const auto window = XCreateSimpleWindow (display,
                                             RootWindow (display, screen),
                                             0,
                                             0,
                                             (unsigned int) width,
                                             (unsigned int) height,
                                             0,
                                             BlackPixel (display, screen),
                                             BlackPixel (display, screen));
    XStoreName (display, window, "kov_vst3_host");

    // Rendered off screen, the window keeps its pixels, children included, whatever other windows cover it.
    int compositeEvent = 0, compositeError = 0;

    if (XCompositeQueryExtension (display, &compositeEvent, &compositeError))
        XCompositeRedirectWindow (display, window, CompositeRedirectAutomatic);

    XMapWindow (display, window);

    std::unique_ptr<X11Window> result (new X11Window (display, window));
    result->sync();
    return result;
}

X11Window::ErrorRecord X11Window::getErrorRecord()
{
    return { badAtoms.load(), otherErrors.load(), lastErrorCode.load(), lastRequestCode.load() };
}

X11Window::X11Window (_XDisplay* d, WindowId w)
    : display (d)
    , window (w)
{
}

X11Window::~X11Window()
{
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

void X11Window::sync() const
{
    XSync (display, False);

    XEvent event;
    while (XCheckWindowEvent (display, window, ~0L, &event))
    {
    }
}

void X11Window::resize (int width, int height)
{
    XResizeWindow (display, window, (unsigned int) width, (unsigned int) height);
    sync();
}

std::vector<X11Window::WindowId> X11Window::getChildren() const
{
    sync();

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<WindowId> result;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        result.assign (children, children + count);

    if (children != nullptr)
        XFree (children);

    return result;
}

bool X11Window::isViewable (WindowId other) const
{
    // The window belongs to another client, which may destroy it at any moment.
    ScopedErrorTrap trap (display);
    XWindowAttributes attributes {};
    const auto known = XGetWindowAttributes (display, other, &attributes) != 0;
    return ! trap.anyFailed() && known && attributes.map_state == IsViewable;
}

std::optional<X11Window::Snapshot> X11Window::capture() const
{
    sync();

    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return std::nullopt;

    return capture (0, 0, attributes.width, attributes.height);
}

std::optional<X11Window::Snapshot> X11Window::capture (int x, int y, int width, int height) const
{
    sync();

    // Reading a window that is not viewable is an error, not an empty picture.
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return std::nullopt;

    ScopedErrorTrap trap (display);
    auto* image = XGetImage (display, window, x, y, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);

    if (trap.anyFailed() || image == nullptr)
    {
        if (image != nullptr)
            XDestroyImage (image);

        return std::nullopt;
    }

    Snapshot snapshot;
    snapshot.width = width;
    snapshot.height = height;
    snapshot.pixels.reserve ((std::size_t) (width * height));

    for (int row = 0; row < height; ++row)
    {
        for (int column = 0; column < width; ++column)
        {
            const auto pixel = XGetPixel (image, column, row);
            snapshot.pixels.push_back (0xff000000u
                                       | channel (pixel, image->red_mask) << 16
                                       | channel (pixel, image->green_mask) << 8
                                       | channel (pixel, image->blue_mask));
        }
    }

    XDestroyImage (image);
    return snapshot;
}
} // namespace kov::vst3host
