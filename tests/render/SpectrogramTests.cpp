/*
 * Tests Spectrogram, which is given a sample rate, a total length, a column count and optionally a
 * window order, is pushed audio and then finished. One test checks every level against a
 * Hann-windowed transform computed directly in doubles, another checks that a full-scale sine
 * reads 0 dB in its bin. The rest check that the block sizes used for pushing never change a
 * column, and that a signal shorter than a window still reaches every column.
 */
#include "render/Spectrogram.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using kov::render::Spectrogram;

TEST (Spectrogram, LevelsAreThoseOfTheWindowedTransformWrittenOutInFull)
{
    // Noise, and windows of 64 samples: every column's levels against the Hann-windowed transform in doubles.
    constexpr int order = 6, size = 1 << order, columns = 5;
    // With 1000 samples and 5 columns, each column covers 200 samples and its window has 64 of
    // them, leaving room between windows.
    constexpr juce::int64 total = 1000;
    std::vector<float> noise ((std::size_t) total);
    juce::Random random (11);

    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;

    // The fourth argument sets the window to 2^6 = 64 samples, giving 33 bins.
    Spectrogram spectrogram (48000.0, total, columns, order);
    spectrogram.push (noise.data(), (int) total);
    spectrogram.finish();
    ASSERT_EQ (spectrogram.getNumBins(), size / 2 + 1);

    const auto twoPi = juce::MathConstants<double>::twoPi;
    auto windowSum = 0.0;

    // The Hann window's sum; half of it is the magnitude a full-scale sine at a bin's centre
    // gives, which is what 0 dB is scaled to.
    for (int n = 0; n < size; ++n)
        windowSum += 0.5 - 0.5 * std::cos (twoPi * n / size);

    auto worst = 0.0;

    for (int column = 0; column < columns; ++column)
    {
        // Centred on the middle of the column's slice of time.
        const auto start = (juce::int64) ((column + 0.5) * (double) total / columns) - size / 2;

        for (int bin = 0; bin < spectrogram.getNumBins(); ++bin)
        {
            std::complex<double> sum;

            for (int n = 0; n < size; ++n)
                if (const auto at = start + n; at >= 0 && at < total)
                    sum += (double) noise[(std::size_t) at] * (0.5 - 0.5 * std::cos (twoPi * n / size)) * std::polar (1.0, -twoPi * bin * n / size);

            // The 1e-10 keeps the logarithm finite for an empty bin, which reads -200 dB.
            const auto expected = 20.0 * std::log10 (std::abs (sum) / (windowSum / 2.0) + 1.0e-10);
            worst = std::max (worst, std::abs (expected - (double) spectrogram.getLevelDb (column, bin)));
        }
    }

    // Float rounding moves a level by thousandths of a dB; a wrong bin, window or scale by far more.
    EXPECT_LT (worst, 0.01) << "largest difference " << worst << " dB";
}

TEST (Spectrogram, FullScaleSineReadsZeroDbInItsBinAndLittleElsewhere)
{
    constexpr double sampleRate = 48000.0;
    // The default window gives bins of sampleRate/2048, here 23.4375 Hz, so the sine at 100 bins
    // (2343.75 Hz) sits on bin 100's centre.
    const auto binHz = sampleRate / 2048.0;
    std::vector<float> sine (48000);

    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * binHz * (double) i / sampleRate);

    // 40 columns over 48000 samples are 1200 samples apart; columns 0 and 39 have windows that
    // reach past the signal's ends.
    Spectrogram spectrogram (sampleRate, (juce::int64) sine.size(), 40);
    spectrogram.push (sine.data(), (int) sine.size());
    spectrogram.finish();

    EXPECT_DOUBLE_EQ (spectrogram.getBinHz(), binHz);

    // Columns whose windows lie wholly inside the signal.
    for (int column = 2; column < 38; ++column)
    {
        EXPECT_NEAR (spectrogram.getLevelDb (column, 100), 0.0f, 0.01f) << "column " << column;
        // Bins 140 and 20 lie 40 and 80 bins from the tone, so these check how little the window
        // leaks that far.
        EXPECT_LT (spectrogram.getLevelDb (column, 140), -60.0f) << "column " << column;
        EXPECT_LT (spectrogram.getLevelDb (column, 20), -60.0f) << "column " << column;
    }

    EXPECT_NEAR (spectrogram.getPeakDb(), 0.0f, 0.01f);
}

TEST (Spectrogram, ColumnsAreTheSameHoweverTheAudioArrivesInBlocks)
{
    constexpr juce::int64 total = 20000;
    std::vector<float> noise ((std::size_t) total);
    juce::Random random (3);

    for (auto& x : noise)
        x = random.nextFloat() - 0.5f;

    // A column count that makes windows overlap, and one that spaces them wider than a window.
    for (auto columns : { 50, 7 })
    {
        // With the default 2048-sample window, 50 columns are 400 samples apart and overlap, while
        // 7 are about 2857 apart and leave gaps.
        Spectrogram whole (44100.0, total, columns);
        whole.push (noise.data(), (int) total);
        whole.finish();

        for (auto blockSize : { 1, 7, 333, 4096 })
        {
            SCOPED_TRACE (std::to_string (columns) + " columns, blocks of " + std::to_string (blockSize));
            Spectrogram blocked (44100.0, total, columns);

            for (juce::int64 start = 0; start < total; start += blockSize)
                blocked.push (noise.data() + start, (int) std::min ((juce::int64) blockSize, total - start));

            blocked.finish();
            int differing = 0;

            for (int column = 0; column < columns; ++column)
                for (int bin = 0; bin < whole.getNumBins(); ++bin)
                    differing += whole.getLevelDb (column, bin) != blocked.getLevelDb (column, bin) ? 1 : 0;

            EXPECT_EQ (differing, 0);
        }
    }
}

TEST (Spectrogram, SignalShorterThanAWindowFillsEveryColumn)
{
    const std::vector<float> click (100, 0.5f);
    // 100 samples of 0.5 are shorter than the 2048-sample window, so each column's window holds
    // the whole click, and bin 0 must show its level in all 10 columns.
    Spectrogram spectrogram (48000.0, (juce::int64) click.size(), 10);
    spectrogram.push (click.data(), (int) click.size());
    spectrogram.finish();

    for (int column = 0; column < 10; ++column)
        EXPECT_GT (spectrogram.getLevelDb (column, 0), -60.0f) << "column " << column;
}
