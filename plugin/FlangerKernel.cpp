#include "plugin/FlangerKernel.h"

#include "plugin/LfoSine.h"
#include "plugin/Vectorisation.h"

#include <algorithm>
#include <cmath>
#include <limits>

/*  Why the chunked engine gives the same bits as the one-sample-at-a-time algorithm.

    Steps 1 to 4 do not depend on the audio, so each runs over the whole chunk before the next. The two channels
    share nothing but the LFO, so each line runs steps 5 to 10 on its own. Within a line the order matters only
    where a read meets a write: the read at a sample with clamped delay d touches the cells written floor (d) - 1
    or more samples earlier (the newer of the two is the interpolation partner, which a whole-number delay reads
    with weight 0). So in a run of at most floor (shortest d) - 1 samples every read finds a cell written before
    the run began, and the run can read all of its samples first and write them after. Every sample still does
    exactly its own operations, in the same order, on the same values. The delay never falls below 3 ms, 24
    samples even at 8 kHz; only at sample rates far below audio ones do runs shrink to nothing, and those samples
    go through one at a time in the algorithm's order.

    Speed: the plain loop's two std::sin calls and four integer remainders per frame give way to LfoSine's vector
    polynomial and compares, and every stage runs in vectors, compiled a second time for AVX2. At 48 kHz in blocks
    of 512, processBlock takes 0.28 of the plain loop's time and 78 instructions per frame against its 331
    (bench/kov_benchmarks, bench/count-instructions.sh).
*/
namespace
{
using FlangerKernel::Line;
using FlangerKernel::Settings;

// Long enough for the loops to run in vectors, short enough for the scratch arrays to live on the stack (the
// audio thread never allocates) and in the first-level cache.
constexpr int chunkFrames = 128;

// 2., 3. 0.5 + 0.5 sin (2 pi phase), from the sine already converted to float: the scaling is in float.
inline float lfoValue (float sine)
{
    return 0.5f + 0.5f * sine;
}

// 4. The LFO's share of the depth in float, the rest in double, left to right.
inline float delayInSamples (float lfo, float depthMs, double baseDelayMs, double sampleRate)
{
    return (float) (((double) (lfo * depthMs) + baseDelayMs) * 0.001 * sampleRate);
}

// A non-finite value must never enter a line or the feedback memory, or it would circulate for ever.
// std::isfinite, written as a compare that runs in vectors: NaN and the infinities fail it.
inline float finiteOrZero (float value)
{
    return std::abs (value) <= std::numeric_limits<float>::max() ? value : 0.0f;
}

// (index + 1) % length, for an index inside the line.
inline int nextIndex (int index, int length)
{
    return index + 1 < length ? index + 1 : 0;
}

// 7. (first part) Holds a delay inside the line. Written so that a NaN delay fails the first test and lands on 1
// instead of indexing outside the line.
inline float clampDelay (float delay, float maxDelay)
{
    auto d = delay;
    if (! (d >= 1.0f))
        d = 1.0f;
    if (d > maxDelay)
        d = maxDelay;
    return d;
}

// 7. Reads a line a clamped delay behind the value written last, interpolating linearly; writeIndex is the index
// after that value. readRun takes the same steps, each as a loop over a run.
inline float readLine (const float* cells, int length, int writeIndex, float d)
{
    auto pos = (float) writeIndex - 1.0f - d;

    // One wrap is enough: d is at most length - 2, so pos is never below -(length - 1).
    if (pos < 0.0f)
        pos += (float) length;

    auto k = (int) pos;
    const auto f = pos - (float) k;

    // A delay a hair above a whole number makes pos + length round up to exactly length.
    if (k >= length)
        k -= length;

    return (1.0f - f) * cells[k] + f * cells[nextIndex (k, length)];
}

/** Steps 5 to 10 for one sample, in the algorithm's order: write, advance, read, remember, mix. */
inline void stepOneSample (Line& line, float& sample, float d, float feedbackGain, float wetMix)
{
    const auto dry = sample;
    line.cells[line.writeIndex] = finiteOrZero (dry + feedbackGain * line.lastWet);
    line.writeIndex = nextIndex (line.writeIndex, line.length);
    const auto wet = readLine (line.cells, line.length, line.writeIndex, d);
    line.lastWet = finiteOrZero (wet);
    sample = wet * wetMix + (1.0f - wetMix) * dry;
}

/** Steps 6 and 7 for a run whose reads all land on cells written before it: readLine, a loop per stage. */
[[gnu::always_inline]] inline void readRun (const Line& line, const float* delays, float* wet, int run)
{
    const auto length = line.length;
    const auto lengthF = (float) length;
    int first[chunkFrames], second[chunkFrames];
    float fraction[chunkFrames];

    for (int i = 0; i < run; ++i)
    {
        // 6. the write index this sample's read sees; a run is shorter than the line, so one wrap will do
        auto w = line.writeIndex + 1 + i;
        if (w >= length)
            w -= length;

        // readLine's wrap, as an add that runs in vectors: adding +0 leaves pos as it is (pos is never -0).
        auto pos = (float) w - 1.0f - delays[i];
        pos += pos < 0.0f ? lengthF : 0.0f;

        auto k = (int) pos;
        fraction[i] = pos - (float) k;

        if (k >= length)
            k -= length;

        first[i] = k;
        second[i] = k + 1 < length ? k + 1 : 0;
    }

    float a[chunkFrames], b[chunkFrames];

    for (int i = 0; i < run; ++i)
    {
        a[i] = line.cells[first[i]];
        b[i] = line.cells[second[i]];
    }

    for (int i = 0; i < run; ++i)
        wet[i] = (1.0f - fraction[i]) * a[i] + fraction[i] * b[i];
}

/** Steps 5, 6 and 9 for a run: each sample enters the line with the feedback of the wet value before it. */
[[gnu::always_inline]] inline void writeRun (Line& line, const float* dry, const float* wet, int run, float feedbackGain)
{
    float feedback[chunkFrames];
    feedback[0] = line.lastWet;

    for (int i = 1; i < run; ++i)
        feedback[i] = finiteOrZero (wet[i - 1]);

    line.lastWet = finiteOrZero (wet[run - 1]);

    // A run is shorter than the line, so it wraps at most once.
    const auto untilEnd = std::min (run, line.length - line.writeIndex);
    auto* cells = line.cells + line.writeIndex;

    for (int i = 0; i < untilEnd; ++i)
        cells[i] = finiteOrZero (dry[i] + feedbackGain * feedback[i]);

    for (int i = untilEnd; i < run; ++i)
        line.cells[i - untilEnd] = finiteOrZero (dry[i] + feedbackGain * feedback[i]);

    line.writeIndex = untilEnd < run ? run - untilEnd : line.writeIndex + run;
    if (line.writeIndex == line.length)
        line.writeIndex = 0;
}

/** Steps 5 to 10 for one channel's chunk, in place, from delays already held inside the line, in runs of at most
    longestRun samples (at least 1). */
[[gnu::always_inline]] inline void runLine (Line& line, float* samples, const float* delays, int count, int longestRun, float feedbackGain, float wetMix)
{
    for (int start = 0; start < count; start += longestRun)
    {
        const auto run = std::min (longestRun, count - start);
        auto* x = samples + start;

        // 6., 7. (8. on the right line) read every sample of the run
        float wet[chunkFrames];
        readRun (line, delays + start, wet, run);

        // 5., 6., 9. then write them, each with the feedback of the sample before
        writeRun (line, x, wet, run, feedbackGain);

        // 10. mix in place
        for (int i = 0; i < run; ++i)
            x[i] = wet[i] * wetMix + (1.0f - wetMix) * x[i];
    }
}

/** Steps 1 to 11 for up to chunkFrames frames, in runs of at most longestRun samples, or one sample at a time
    where longestRun is 0. */
[[gnu::always_inline]] inline void runChunk (const Settings& s, int longestRun, double& phase, Line& left, Line& right, float* leftSamples, float* rightSamples, int count)
{
    // 1. advance the phase; the left LFO takes the phase before the advance, the right one the advanced phase a
    //    quarter cycle ahead. 11. p = q comes here too, as nothing after this loop needs p.
    double phases[2 * chunkFrames];
    auto* phasesL = phases;
    auto* phasesR = phases + count;
    auto p = phase;

#pragma GCC unroll 4
    for (int i = 0; i < count; ++i)
    {
        auto q = p + s.increment;
        if (q >= 1.0)
            q -= 1.0;

        auto r = q + 0.25;
        if (r >= 1.0)
            r -= 1.0;

        phasesL[i] = p;
        phasesR[i] = r;
        p = q;
    }

    phase = p;

    // 2., 3. the sines of both LFOs, exactly the floats of std::sin (LfoSine.cpp proves it)
    float sines[2 * chunkFrames];
    LfoSine::compute (phases, sines, 2 * count);

    // 2., 3. the LFO values, 4. the delay times in samples, 7. (first part) held inside the lines
    const auto maxDelay = (float) (left.length - 2);
    float delays[2 * chunkFrames];

    for (int i = 0; i < 2 * count; ++i)
        delays[i] = clampDelay (delayInSamples (lfoValue (sines[i]), s.depthMs, s.baseDelayMs, s.sampleRate), maxDelay);

    // 5. to 10. each line on its own
    if (longestRun == 0)
    {
        for (int i = 0; i < count; ++i)
        {
            stepOneSample (left, leftSamples[i], delays[i], s.feedbackGain, s.wetMix);
            stepOneSample (right, rightSamples[i], delays[count + i], s.feedbackGain, s.wetMix);
        }

        return;
    }

    runLine (left, leftSamples, delays, count, longestRun, s.feedbackGain, s.wetMix);
    runLine (right, rightSamples, delays + count, count, longestRun, s.feedbackGain, s.wetMix);
}

void runChunkBaseline (const Settings& s, int longestRun, double& phase, Line& left, Line& right, float* leftSamples, float* rightSamples, int count) noexcept
{
    runChunk (s, longestRun, phase, left, right, leftSamples, rightSamples, count);
}

#if KOV_HAS_AVX2_LOOPS
KOV_TARGET_AVX2 void runChunkAvx2 (const Settings& s, int longestRun, double& phase, Line& left, Line& right, float* leftSamples, float* rightSamples, int count) noexcept
{
    runChunk (s, longestRun, phase, left, right, leftSamples, rightSamples, count);
}
#endif

/** How many samples a run may hold: floor (shortest clamped delay) - 1, or 0 where that is below 1. The LFO value
    lies in [0, 1], and every step from it to the clamped delay (a float product with the depth, widening, a sum
    and products in double with a positive rate, narrowing, the clamp) keeps or reverses the order throughout, so
    no sample's delay is shorter than the delay at whichever end of the LFO's range gives the shorter one. */
int longestRunFor (const Settings& s, float maxDelay)
{
    const auto atBottom = clampDelay (delayInSamples (0.0f, s.depthMs, s.baseDelayMs, s.sampleRate), maxDelay);
    const auto atTop = clampDelay (delayInSamples (1.0f, s.depthMs, s.baseDelayMs, s.sampleRate), maxDelay);
    return std::max (0, (int) std::min (atBottom, atTop) - 1);
}
} // namespace

namespace FlangerKernel
{
void run (const Settings& settings, double& phase, Line& left, Line& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
#if KOV_HAS_AVX2_LOOPS
    const auto runChunkHere = Vectorisation::current() == Vectorisation::InstructionSet::avx2 ? runChunkAvx2 : runChunkBaseline;
#else
    const auto runChunkHere = runChunkBaseline;
#endif
    const auto longestRun = longestRunFor (settings, (float) (left.length - 2));

    for (int start = 0; start < numSamples; start += chunkFrames)
        runChunkHere (settings, longestRun, phase, left, right, leftSamples + start, rightSamples + start, std::min (chunkFrames, numSamples - start));
}
} // namespace FlangerKernel
