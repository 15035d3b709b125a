/*
 * Draws and erases a 40 character progress bar on stderr, only when stderr is a terminal.
 */
#include "render/TerminalProgress.h"

#include <algorithm>
#include <string>
#include <unistd.h>

namespace kov::render
{
TerminalProgress::TerminalProgress()
    : shown (isatty (fileno (stderr)) != 0)
{
}

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::update (double fraction)
{
    // Truncates, so 0.999 still shows 99%.
    const auto percent = std::clamp ((int) (fraction * 100.0), 0, 100);

    if (! shown || percent == lastPercent)
        return;

    constexpr int width = 40;
    const auto filled = percent * width / 100;
    const auto bar = std::string ((std::size_t) filled, '#') + std::string ((std::size_t) (width - filled), '-');

    // The carriage return overwrites the previous bar in place.
    std::fprintf (stderr, "\rrendering [%s] %3d%%", bar.c_str(), percent);
    std::fflush (stderr);
    lastPercent = percent;
}

void TerminalProgress::clear()
{
    // A negative lastPercent means nothing has been drawn since the last clear.
    if (! shown || lastPercent < 0)
        return;

    // Erase to the end of the line: works on every terminal that draws the bar.
    std::fprintf (stderr, "\r\033[K");
    std::fflush (stderr);
    lastPercent = -1;
}
} // namespace kov::render
