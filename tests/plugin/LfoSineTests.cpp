#include "plugin/LfoSine.h"
#include "plugin/Vectorisation.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Vectorisation::InstructionSet;

float stdSine (double phase)
{
    return (float) std::sin (LfoSine::twoPi * phase);
}

std::string phaseText (double phase)
{
    std::ostringstream text;
    text << std::setprecision (17) << phase;
    return text.str();
}

std::vector<InstructionSet> instructionSetsHere()
{
    std::vector<InstructionSet> sets { InstructionSet::baseline };

    if (Vectorisation::widestSupported() == InstructionSet::avx2)
        sets.push_back (InstructionSet::avx2);

    return sets;
}

/** Puts the widest instruction set back when a test that restricted it ends. */
struct ScopedInstructionSet
{
    explicit ScopedInstructionSet (InstructionSet set) { Vectorisation::restrictTo (set); }
    ~ScopedInstructionSet() { Vectorisation::restrictTo (InstructionSet::avx2); }
};

/** Phases with their std::sin floats, and how each instruction set's compute() and the bare polynomial fare. */
struct Sweep
{
    std::vector<double> phases;
    std::vector<float> expected;

    void add (double phase) { phases.push_back (phase); }

    void computeExpected()
    {
        expected.resize (phases.size());
        for (size_t i = 0; i < phases.size(); ++i)
            expected[i] = stdSine (phases[i]);
    }

    /** Runs compute() in engine-sized runs of varied length and fails on the first differing bit pattern. */
    ::testing::AssertionResult matchesStdSin() const
    {
        std::vector<float> actual (phases.size());
        const int runLengths[] = { 256, 1, 7, 32, 255, 3 };

        for (size_t start = 0, run = 0; start < phases.size(); ++run)
        {
            const auto count = std::min<size_t> ((size_t) runLengths[run % std::size (runLengths)], phases.size() - start);
            LfoSine::compute (phases.data() + start, actual.data() + start, (int) count);
            start += count;
        }

        for (size_t i = 0; i < phases.size(); ++i)
            if (std::memcmp (&actual[i], &expected[i], sizeof (float)) != 0)
                return ::testing::AssertionFailure()
                       << "phase " << phaseText (phases[i]) << ": std::sin gives " << std::setprecision (9) << expected[i]
                       << ", compute() " << actual[i] << " (" << phases.size() << " phases)";

        return ::testing::AssertionSuccess() << phases.size() << " phases";
    }

    /** How many phases have a sine within 2^-40 of a rounding boundary of the float: the ones that the
        polynomial's margin leaves to std::sin, so a sweep without any never tries that path. */
    int nearRoundingBoundaries() const
    {
        int near = 0;

        for (const auto phase : phases)
        {
            const auto sine = std::sin (LfoSine::twoPi * phase);
            const auto width = std::abs (sine) * 0x1p-40;
            near += (float) (sine - width) < (float) (sine + width) ? 1 : 0;
        }

        return near;
    }
};

/** Every phase the engine's recurrence visits over the given number of frames, left and right. */
void addRecurrence (Sweep& sweep, double rateHz, double sampleRate, int frames)
{
    const auto increment = rateHz / sampleRate;
    auto p = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        auto q = p + increment;
        if (q >= 1.0)
            q -= 1.0;

        auto r = q + 0.25;
        if (r >= 1.0)
            r -= 1.0;

        sweep.add (p);
        sweep.add (r);
        p = q;
    }
}

/** A dense grid over [0, 1), the phases next to the quarter turns, where the reduction switches, and the powers
    of two down to the smallest double, where the sine is tiny and its correction underflows. */
void addGrid (Sweep& sweep, int steps)
{
    for (int i = 0; i < steps; ++i)
        sweep.add ((i + 0.5) / steps);

    for (const auto quarter : { 0.25, 0.5, 0.75, 1.0 })
    {
        auto below = quarter, above = quarter;

        for (int i = 0; i < 2000; ++i)
        {
            below = std::nextafter (below, 0.0);
            above = std::nextafter (above, 2.0);
            sweep.add (below);

            if (above < 1.0)
                sweep.add (above);
        }

        if (quarter < 1.0)
            sweep.add (quarter);
    }

    sweep.add (0.0);

    for (int exponent = -1; exponent >= -1074; --exponent)
    {
        const auto power = std::ldexp (1.0, exponent);
        sweep.add (power);
        sweep.add (std::nextafter (power, 1.0));
    }
}
} // namespace

//==============================================================================
TEST (LfoSine, EstimateStaysWithinItsProvenBound)
{
    // The proof in LfoSine.cpp rests on this figure: 2^-44 of the sine, relative. long double carries 11 more
    // bits than the estimate and its sine errs by about 2^-63, far below what is measured here.
    const juce::ScopedNoDenormals noDenormals;
    const auto bound = std::ldexp (1.0L, -44);
    long double worst = 0.0L;
    double worstPhase = 0.0;

    Sweep sweep;
    addGrid (sweep, 1 << 22);

    for (const auto phase : sweep.phases)
    {
        const auto x = (long double) (LfoSine::twoPi * phase);
        const auto exact = std::sin (x);

        if (exact == 0.0L)
        {
            EXPECT_EQ (LfoSine::estimate (phase), 0.0) << "phase " << phaseText (phase);
            continue;
        }

        const auto error = std::abs (((long double) LfoSine::estimate (phase) - exact) / exact);

        if (error > worst)
        {
            worst = error;
            worstPhase = phase;
        }
    }

    EXPECT_LT (worst, bound) << "worst at phase " << phaseText (worstPhase);
    std::cout << "largest relative error: 2^" << std::log2 ((double) worst) << " at phase " << phaseText (worstPhase) << "\n";
}

TEST (LfoSine, MatchesStdSinBitForBitOverADenseSweep)
{
    const juce::ScopedNoDenormals noDenormals;

    Sweep sweep;
    addGrid (sweep, 1 << 24);
    sweep.computeExpected();

    EXPECT_GT (sweep.nearRoundingBoundaries(), 0);

    for (const auto set : instructionSetsHere())
    {
        SCOPED_TRACE (set == InstructionSet::avx2 ? "AVX2" : "baseline");
        const ScopedInstructionSet restricted (set);
        EXPECT_TRUE (sweep.matchesStdSin());
    }
}

TEST (LfoSine, MatchesStdSinOnEveryPhaseTheEngineVisits)
{
    // Long runs of the engine's own phase recurrence, at rates and sample rates from the slowest to the fastest.
    struct Case
    {
        double rateHz, sampleRate;
        int frames;
    };

    const Case cases[] = {
        { 6.0, 44100.0, 1 << 20 },    // 142 cycles
        { 6.0, 8000.0, 1 << 19 },     // 393 cycles
        { 5.99, 1000.0, 1 << 16 },    // 392 cycles of 167 frames
        { 0.4, 48000.0, 1 << 20 },    // 8.7 cycles
        { 3.3, 96000.0, 1 << 20 },    // 36 cycles
        { 1.1, 48000.005, 1 << 20 },  // 24 cycles
        { 0.05, 192000.0, 1 << 20 },  // a quarter of a cycle, in the smallest steps
        { 2.0, 384000.0, 1 << 20 },   // 5.5 cycles
        { 0.05, 1536000.0, 1 << 19 }, // the smallest increment the engine accepts
    };

    const juce::ScopedNoDenormals noDenormals;
    Sweep sweep;
    int near = 0;

    for (const auto& c : cases)
    {
        Sweep one;
        addRecurrence (one, c.rateHz, c.sampleRate, c.frames);
        one.computeExpected();
        near += one.nearRoundingBoundaries();
        sweep.phases.insert (sweep.phases.end(), one.phases.begin(), one.phases.end());
        sweep.expected.insert (sweep.expected.end(), one.expected.begin(), one.expected.end());
    }

    EXPECT_GT (near, 0);

    for (const auto set : instructionSetsHere())
    {
        SCOPED_TRACE (set == InstructionSet::avx2 ? "AVX2" : "baseline");
        const ScopedInstructionSet restricted (set);
        EXPECT_TRUE (sweep.matchesStdSin());
    }
}
