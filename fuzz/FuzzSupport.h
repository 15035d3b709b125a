#pragma once

#include "plugin/PluginProcessor.h"

#include <functional>
#include <string>
#include <vector>

/** What every fuzz target shares: JUCE set up once, and checks that stop the run on the input that broke them. */
namespace kov::fuzz
{
/** JUCE's message manager on the calling thread, and JUCE's assertions turned into crashes. Call once. */
void initialise();

/** When the fuzzer exits, releases what releaseFixtures owns, then shuts JUCE down. Call at the end of
    LLVMFuzzerInitialize: libFuzzer ends with exit(), and JUCE's leak detector, which reports from static
    destructors, must find everything gone by then. */
void shutDownAtExit (std::function<void()> releaseFixtures);

/** Prints what went wrong and aborts, so that libFuzzer reports the input and keeps it. */
[[noreturn]] void fail (const std::string& what);

/** Delivers the messages JUCE has posted (timers, async updates), as a host's message loop would. */
void runPendingMessages();

/** Fails unless every parameter's normalised value lies in 0..1 and its real value in its range, finite. */
void checkParameters (FlangerProcessor& processor, const char* after);

/** The real values of the processor's parameters, in their order. */
std::vector<float> parameterValues (FlangerProcessor& processor);

/** Values as text, exactly, for a failure message. */
std::string describe (const std::vector<float>& values);
} // namespace kov::fuzz
