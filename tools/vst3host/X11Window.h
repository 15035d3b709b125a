#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kov::vst3host
{
/** A top-level X11 window on a connection of its own, as a host makes one to embed a plug-in's editor in.
    All calls belong on one thread, the host's UI thread. */
class X11Window final
{
public:
    using WindowId = unsigned long;

    /** The window's pixels, each 0xffRRGGBB, row by row from the top left. */
    struct Snapshot
    {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;

        std::uint32_t at (int x, int y) const { return pixels[(std::size_t) (y * width + x)]; }
    };

    /** Opens the display named by DISPLAY and maps a window of the given size on it; on failure returns
        nullptr and says why in error.

        The first call also installs the process's X error handler, as hosts do: it counts errors instead
        of exiting. A plug-in shares the process, so errors of the plug-in's own connection arrive there too. */
    static std::unique_ptr<X11Window> open (int width, int height, std::string& error);

    /** The X errors that the host's handler has received so far. BadAtom is counted apart: without a
        window manager, as under a bare Xvfb, JUCE passes None for the window manager's atoms that it
        looks up "only if they exist". */
    struct ErrorRecord
    {
        int badAtoms = 0;
        int others = 0;
        int lastOtherErrorCode = 0;
        int lastOtherRequestCode = 0;
    };

    static ErrorRecord getErrorRecord();

    ~X11Window();

    X11Window (const X11Window&) = delete;
    X11Window& operator= (const X11Window&) = delete;

    /** What a host passes to IPlugView::attached as kPlatformTypeX11EmbedWindowID. */
    void* getParentHandle() const noexcept { return reinterpret_cast<void*> (window); }
    WindowId getId() const noexcept { return window; }

    void resize (int width, int height);

    /** The windows that are children of this one right now, as the X server knows them. */
    std::vector<WindowId> getChildren() const;

    /** Whether a window (a child, usually) is mapped and all its ancestors are. */
    bool isViewable (WindowId other) const;

    /** The pixels of the window, children included, even where other windows cover it; nullopt if they
        cannot be read. */
    std::optional<Snapshot> capture() const;

    /** The same for a rectangle of the window, which must lie inside it. */
    std::optional<Snapshot> capture (int x, int y, int width, int height) const;

private:
    X11Window (_XDisplay* display, WindowId window);

    /** Waits for the server to have handled every request, and throws away the window's events. */
    void sync() const;

    _XDisplay* display = nullptr;
    WindowId window = 0;
};
} // namespace kov::vst3host
