#pragma once

#include <cstdio>

namespace kov::render
{
/** A one-line progress bar on stderr, drawn only when stderr is a terminal; silent in pipes and logs. */
class TerminalProgress final
{
public:
    TerminalProgress();
    ~TerminalProgress();

    bool isShown() const noexcept { return shown; }

    /** Redraws the bar when the whole percentage changes; fraction runs from 0 to 1. */
    void update (double fraction);

    /** Clears the bar's line, so that what is printed next starts on a clean line. */
    void clear();

private:
    bool shown;
    int lastPercent = -1;
};
} // namespace kov::render
