#pragma once

#include "render/BundleEffect.h"
#include "render/EffectSettings.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace kov::render
{
/** Everything one render needs to know. */
struct RenderOptions
{
    juce::File input;  // none: the built-in demo signal
    juce::File output; // written as WAV, or as FLAC when its name ends in .flac
    EffectSettings settings;
    int blockSize = 512;
    bool floatOutput = false; // 32-bit float instead of the input's bit depth; WAV only
    bool monoOutput = false;  // the left channel alone
    juce::File plot;          // none: no picture
    int plotWidth = 1280;
    int plotHeight = 800;
    juce::File plugin; // none: the flanger built into this program

    /** After the input the effect is fed silence, and its output written: for tailSeconds, or with autoTail
        until the output has died away, for at most maxTailSeconds. */
    double tailSeconds = 0.0;
    bool autoTail = false;
    static constexpr double maxTailSeconds = 30.0;
};

/** What a render tells its caller while it runs. Every member may be left empty. */
struct RenderListener
{
    std::function<void (const juce::String& settings)> settingsApplied;
    std::function<void (double fraction)> progress;
    std::function<bool()> shouldStop; // asked once per block
    std::function<void (const juce::String& warning)> warning;
    MessageThreadCall onMessageThread; // reaches JUCE's message thread for --plugin; empty: render runs on it
};

/** What was written. */
struct RenderSummary
{
    double sampleRate = 0.0;
    int inputChannels = 0;
    int numChannels = 0;        // written
    juce::int64 numSamples = 0; // written, the tail included
    juce::int64 tailSamples = 0;
    int bitsPerSample = 0;
    juce::int64 clippedSamples = 0; // beyond full scale in an integer file
};

/** Whether this output name asks for FLAC rather than WAV. */
bool isFlacOutput (const juce::File& output);

/** Runs the input, then any tail of silence, through the flanger, in stereo, into the output file, and draws the
    picture if asked.
    A file is only ever replaced whole: each is written beside its target under another name, and both are
    renamed once both are complete, or removed when anything fails. */
juce::Result render (const RenderOptions& options, const RenderListener& listener, RenderSummary& summary);
} // namespace kov::render
