#pragma once

/** The flanger's per-sample algorithm, steps 1 to 11, run over a block in place a chunk of frames at a time, each
    step as a loop over the chunk. Its output is bit for bit that of running the steps one sample at a time.
*/
namespace FlangerKernel
{
/** One channel's delay line while the engine steps it. */
struct Line
{
    float* cells;
    int length;     // at least 4; both lines of the engine have the same length
    int writeIndex; // the cell the next input value goes to
    float lastWet;  // the feedback memory: the wet value of the last sample processed
};

/** The block's parameter snapshot and the engine's constants. */
struct Settings
{
    double increment; // LFO cycles per sample
    float depthMs;
    double baseDelayMs;
    double sampleRate;
    float feedbackGain;
    float wetMix;
};

/** Runs numSamples frames of both channels in place; the phase and both lines carry on to the next block.
    Never allocates, locks or throws. */
void run (const Settings& settings, double& phase, Line& left, Line& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;
} // namespace FlangerKernel
