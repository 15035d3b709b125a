/*
 * Draws a render's picture: a title and settings header, the input's spectrogram above the
 * output's with frequency and time axes, and a dB colour bar to their right. The constructor
 * derives both panels' size from the image size, and getColumnsNeeded hands the panel width back
 * so each spectrogram carries one column per pixel. draw picks one top dB from both spectrograms'
 * peaks and passes it to drawPanel and drawColourBar, which quantise levels through the same
 * colourIndex and colourSteps, so the bar's colours match the panels'.
 */
#include "render/SpectrogramPlot.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace kov::render
{
namespace
{
    constexpr int leftMargin = 72, rightMargin = 104;
    constexpr int headerHeight = 66, panelTitleHeight = 26, tickLabelHeight = 18, panelGap = 12, axisTitleHeight = 24;
    // 90 dB shown in 3 dB steps gives 30 colours.
    constexpr float rangeDb = 90.0f, stepDb = 3.0f;

    // The inferno colour map: dark for quiet, bright for loud, and even in perceived steps.
    const juce::uint32 infernoStops[] = { 0xff000004, 0xff160b39, 0xff420a68, 0xff6a176e, 0xff932667, 0xffbc3754, 0xffdd513a, 0xfff37819, 0xfffca50a, 0xfff6d746, 0xfffcffa4 };

    juce::Colour inferno (float t)
    {
        // t is spread over the 10 segments between the 11 stops; capping i at 9 lets t = 1 land on
        // the last stop (scaled 10, i 9, fraction 1), and t = 0.55 gives scaled 5.5, halfway
        // between stops 5 and 6.
        const auto scaled = juce::jlimit (0.0f, 1.0f, t) * (float) (std::size (infernoStops) - 1);
        const auto i = std::min ((int) scaled, (int) std::size (infernoStops) - 2);
        return juce::Colour (infernoStops[i]).interpolatedWith (juce::Colour (infernoStops[i + 1]), scaled - (float) i);
    }

    /** A step of 1, 2 or 5 times a power of ten that puts at most maxTicks ticks over the span. */
    double niceStep (double span, int maxTicks)
    {
        // Steps are tried from small to large, so the first that fits is the finest: a 16 kHz span
        // with 5 ticks rejects 1 (16 ticks) and 2 (8) and returns 5 (3.2).
        for (auto decade = 0.001;; decade *= 10.0)
            for (auto factor : { 1.0, 2.0, 5.0 })
                if (span / (factor * decade) <= maxTicks)
                    return factor * decade;
    }

    juce::String tickText (double value, double step)
    {
        // One decimal once steps fall below a whole unit, so half-second ticks read "0.5" and
        // "1.0" rather than both rounding.
        return juce::String (value, step < 1.0 ? 1 : 0);
    }

    /** The highest frequency shown. About 32 Hz a row keeps the notches of the longest delay (8 ms, so
        125 Hz apart) four rows apart, where the eye still separates them. */
    double maxHzFor (int panelHeight, double sampleRate)
    {
        // A 300 row panel gives 300 * 32 / 1000 = 9.6, rounded to 10 kHz; short panels still show
        // 4 kHz, and nothing passes Nyquist.
        const auto wanted = std::max (4000.0, std::round (panelHeight * 32.0 / 1000.0) * 1000.0);
        return std::min (wanted, sampleRate / 2.0);
    }

    /** The colour map in steps of stepDb: finer than the eye reads through a spectrogram's speckle, and
        a picture of few distinct colours compresses to a third of its size. */
    int colourIndex (float db, float topDb)
    {
        const auto steps = (int) (rangeDb / stepDb);
        // The index counts 3 dB steps up from the floor at topDb - 90; with topDb 0, -45 dB gives
        // (−45 + 90) / 3 = 15, and anything below the floor or above the top clamps to the first
        // or last colour.
        return juce::jlimit (0, steps - 1, (int) std::floor ((db - (topDb - rangeDb)) / stepDb));
    }

    std::vector<juce::Colour> colourSteps()
    {
        const auto steps = (int) (rangeDb / stepDb);
        std::vector<juce::Colour> colours;

        // Each step takes the colour at its middle, (i + 0.5) / 30, so neither extreme of the map
        // is used exactly.
        for (int i = 0; i < steps; ++i)
            colours.push_back (inferno (((float) i + 0.5f) / (float) steps));

        return colours;
    }

    // The plug-in's own palette, so that the picture looks like the window it comes from.
    const kov::ui::Theme& theme() { return kov::ui::mutableTheme(); }
} // namespace

SpectrogramPlot::SpectrogramPlot (int w, int h)
    : width (w)
    , height (h)
    , panelWidth (w - leftMargin - rightMargin)
    , panelHeight ((h - headerHeight - 2 * (panelTitleHeight + tickLabelHeight) - panelGap - axisTitleHeight) / 2)
{
    jassert (w >= minWidth && h >= minHeight);
}

juce::Image SpectrogramPlot::draw (const Spectrogram& input, const Spectrogram& output, const Text& text) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (theme().background);

    g.setColour (theme().text);
    g.setFont (kov::ui::sansFont (22.0f, true));
    g.drawText (text.title, leftMargin, 10, width - leftMargin - rightMargin, 26, juce::Justification::centredLeft);
    g.setColour (theme().textMuted);
    g.setFont (kov::ui::sansFont (15.0f, false));
    g.drawText (text.settings, leftMargin, 38, width - leftMargin - rightMargin, 20, juce::Justification::centredLeft);

    // One scale for both, from the louder of the two, so that what the flanger adds or takes away shows;
    // never lower than -40 dB at the top, so that near silence stays dark.
    const auto topDb = std::max (-40.0f, std::ceil (std::max (input.getPeakDb(), output.getPeakDb()) / 10.0f) * 10.0f);

    auto top = headerHeight;

    for (auto [spectrogram, title] : { std::pair { &input, "Input" }, std::pair { &output, "Output" } })
    {
        g.setColour (theme().accent);
        g.setFont (kov::ui::sansFont (17.0f, true));
        g.drawText (title, leftMargin, top, panelWidth, panelTitleHeight - 4, juce::Justification::bottomLeft);
        g.setColour (theme().textDim);
        g.setFont (kov::ui::sansFont (13.0f, false));
        g.drawText (text.channel, leftMargin, top, panelWidth, panelTitleHeight - 4, juce::Justification::bottomRight);

        const juce::Rectangle<int> panel (leftMargin, top + panelTitleHeight, panelWidth, panelHeight);
        drawPanel (g, image, *spectrogram, panel, topDb);
        drawFrequencyAxis (g, panel, spectrogram->getSampleRate());
        drawTimeAxis (g, panel, spectrogram->getLengthSeconds());
        // Moves below this panel's time labels and the gap, so the output panel starts there.
        top = panel.getBottom() + tickLabelHeight + panelGap;
    }

    g.setColour (theme().textMuted);
    g.setFont (kov::ui::sansFont (14.0f, false));
    g.drawText ("time (s)", leftMargin, height - axisTitleHeight, panelWidth, axisTitleHeight - 4, juce::Justification::centred);

    const auto panelsTop = headerHeight + panelTitleHeight;
    // Undoes the last advance of top to find the bottom of the output panel, so the bar spans both
    // panels.
    const auto panelsBottom = top - panelGap - tickLabelHeight;
    drawColourBar (g, { leftMargin + panelWidth + 22, panelsTop, 14, panelsBottom - panelsTop }, topDb);

    return image;
}

void SpectrogramPlot::drawPanel (juce::Graphics& g, juce::Image& image, const Spectrogram& spectrogram, juce::Rectangle<int> area, float topDb) const
{
    const auto maxHz = maxHzFor (area.getHeight(), spectrogram.getSampleRate());
    const auto lastBin = spectrogram.getNumBins() - 1;

    // Each row averages the power of the bins it covers, or interpolates where a bin is taller than a row.
    struct Row
    {
        int firstBin, lastBin;
        float fraction;
    };

    std::vector<Row> rows ((std::size_t) area.getHeight());

    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto binAt = [&] (double rowsFromBottom)
        { return rowsFromBottom / area.getHeight() * maxHz / spectrogram.getBinHz(); };

        // Row y covers the frequencies between these two bin positions, counted from the panel's
        // bottom: at 48 kHz with 2048-point windows a bin is 23.4 Hz, so 300 rows up to 10 kHz
        // make each row about 1.42 bins tall.
        const auto low = binAt (area.getHeight() - y - 1.0);
        const auto high = binAt (area.getHeight() - y);
        auto first = (int) std::ceil (low);
        auto last = (int) std::floor (high);

        // At least two whole bins fall inside the row, so their powers are averaged; a fraction of
        // -1 marks such a row.
        if (last - first >= 1)
            rows[(std::size_t) y] = { std::min (first, lastBin), std::min (last, lastBin), -1.0f };
        else
        {
            const auto centre = (low + high) / 2.0;
            // Otherwise the row reads between the two bins around its centre; capping at lastBin -
            // 1 keeps first + 1 a valid bin.
            first = std::min ((int) centre, lastBin - 1);
            rows[(std::size_t) y] = { first, first + 1, (float) (centre - first) };
        }
    }

    const auto colours = colourSteps();

    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);

    for (int x = 0; x < area.getWidth(); ++x)
    {
        // Maps pixel x onto a column; with as many columns as pixels this is x itself, and the min
        // keeps the last pixel in range.
        const auto column = std::min (spectrogram.getNumColumns() - 1, x * spectrogram.getNumColumns() / area.getWidth());

        for (int y = 0; y < area.getHeight(); ++y)
        {
            const auto& row = rows[(std::size_t) y];
            float db;

            if (row.fraction < 0.0f)
            {
                auto power = 0.0;

                for (int bin = row.firstBin; bin <= row.lastBin; ++bin)
                    power += std::pow (10.0, spectrogram.getLevelDb (column, bin) / 10.0);

                // Averaging power rather than dB lets a loud bin dominate: 0 and -10 dB give (1 +
                // 0.1) / 2 = 0.55, about -2.6 dB, not -5.
                db = (float) (10.0 * std::log10 (power / (row.lastBin - row.firstBin + 1)));
            }
            else
            {
                db = spectrogram.getLevelDb (column, row.firstBin) * (1.0f - row.fraction)
                     + spectrogram.getLevelDb (column, row.lastBin) * row.fraction;
            }

            pixels.setPixelColour (x, y, colours[(std::size_t) colourIndex (db, topDb)]);
        }
    }

    g.setColour (theme().outline);
    // Drawn one pixel outside the panel so the outline never covers spectrogram pixels.
    g.drawRect (area.expanded (1), 1);
}

void SpectrogramPlot::drawFrequencyAxis (juce::Graphics& g, juce::Rectangle<int> area, double sampleRate) const
{
    const auto maxKHz = maxHzFor (area.getHeight(), sampleRate) / 1000.0;
    // Uses the same maxHzFor as drawPanel so ticks line up with the rows; about one tick per 40
    // pixels, at least two, so 10 kHz over 300 rows allows 7 and gets a 2 kHz step.
    const auto step = niceStep (maxKHz, std::max (2, area.getHeight() / 40));

    g.setFont (kov::ui::sansFont (12.0f, false));

    // The small tolerance keeps the top tick despite rounding in the repeated additions.
    for (auto kHz = 0.0; kHz <= maxKHz + 1.0e-9; kHz += step)
    {
        const auto y = area.getBottom() - (int) std::lround (kHz / maxKHz * area.getHeight());
        g.setColour (theme().textDim);
        g.drawHorizontalLine (y, (float) area.getX() - 6.0f, (float) area.getX() - 1.0f);
        g.setColour (theme().textMuted);
        g.drawText (tickText (kHz, step), area.getX() - 44, y - 8, 36, 16, juce::Justification::centredRight);
    }

    // The unit, written up the side.
    g.saveState();
    // Rotating by a quarter turn about x = 18 stands the label, centred there (-82 + 100 = 18),
    // upright along the left margin, reading upwards.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 18.0f, (float) area.getCentreY()));
    g.setColour (theme().textMuted);
    g.setFont (kov::ui::sansFont (14.0f, false));
    g.drawText ("frequency (kHz)", -82, area.getCentreY() - 10, 200, 20, juce::Justification::centred);
    g.restoreState();
}

void SpectrogramPlot::drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area, double seconds) const
{
    // Returning early avoids dividing by a zero length below.
    if (seconds <= 0.0)
        return;

    const auto step = niceStep (seconds, std::max (2, area.getWidth() / 90));
    g.setFont (kov::ui::sansFont (12.0f, false));

    for (auto t = 0.0; t <= seconds + 1.0e-9; t += step)
    {
        const auto x = area.getX() + (int) std::lround (t / seconds * area.getWidth());
        g.setColour (theme().textDim);
        g.drawVerticalLine (x, (float) area.getBottom() + 1.0f, (float) area.getBottom() + 6.0f);
        g.setColour (theme().textMuted);
        g.drawText (tickText (t, step), x - 30, area.getBottom() + 5, 60, tickLabelHeight - 4, juce::Justification::centred);
    }
}

void SpectrogramPlot::drawColourBar (juce::Graphics& g, juce::Rectangle<int> area, float topDb) const
{
    const auto colours = colourSteps();

    for (int y = 0; y < area.getHeight(); ++y)
    {
        // Each bar row takes the dB at its centre and goes through colourIndex, so the bar shows
        // the same 3 dB steps as the panels.
        const auto db = topDb - rangeDb * ((float) y + 0.5f) / (float) area.getHeight();
        g.setColour (colours[(std::size_t) colourIndex (db, topDb)]);
        g.drawHorizontalLine (area.getY() + y, (float) area.getX(), (float) area.getRight());
    }

    g.setColour (theme().outline);
    g.drawRect (area.expanded (1), 1);

    g.setFont (kov::ui::sansFont (12.0f, false));

    for (auto db = topDb; db >= topDb - rangeDb - 0.01f; db -= 10.0f)
    {
        // Using height - 1 puts the lowest label, at topDb - 90, on the bar's last row; the loop
        // writes ten labels, 10 dB apart.
        const auto y = area.getY() + (int) std::lround ((topDb - db) / rangeDb * (area.getHeight() - 1));
        g.setColour (theme().textDim);
        g.drawHorizontalLine (y, (float) area.getRight() + 1.0f, (float) area.getRight() + 5.0f);
        g.setColour (theme().textMuted);
        g.drawText (juce::String (juce::roundToInt (db)), area.getRight() + 8, y - 8, 40, 16, juce::Justification::centredLeft);
    }

    g.setColour (theme().textMuted);
    g.setFont (kov::ui::sansFont (14.0f, false));
    g.drawText ("dB", area.getX() - 10, area.getY() - 24, area.getWidth() + 20, 18, juce::Justification::centred);
}
} // namespace kov::render
