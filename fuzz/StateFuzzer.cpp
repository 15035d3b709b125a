// Raw bytes into FlangerProcessor::setStateInformation, as a host restoring a damaged or foreign project does.
// Whatever it makes of them, every parameter must stay finite and in range, and what it kept must save and
// load, and save and load again, with the same values.

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
struct Processors
{
    FlangerProcessor fuzzed;
    FlangerProcessor reloaded;
    juce::MemoryBlock defaults;

    Processors() { fuzzed.getStateInformation (defaults); }

    // Each input starts from a new processor's state, so that a crash reproduces from its input alone.
    void reset (FlangerProcessor& processor) const
    {
        processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
    }
};

std::unique_ptr<Processors> fixture;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    kov::fuzz::initialise();
    fixture = std::make_unique<Processors>();
    kov::fuzz::shutDownAtExit ([] { fixture.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = *fixture;
    p.reset (p.fuzzed);

    p.fuzzed.setStateInformation (data, (int) size);
    kov::fuzz::checkParameters (p.fuzzed, "restoring the input");

    juce::MemoryBlock saved;
    p.fuzzed.getStateInformation (saved);

    p.reset (p.reloaded);
    p.reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    kov::fuzz::checkParameters (p.reloaded, "restoring what the input left saved");

    if (kov::fuzz::parameterValues (p.reloaded) != kov::fuzz::parameterValues (p.fuzzed))
        kov::fuzz::fail ("the saved state loads with other parameter values: " + kov::fuzz::describe (kov::fuzz::parameterValues (p.reloaded))
                         + " instead of " + kov::fuzz::describe (kov::fuzz::parameterValues (p.fuzzed)));

    // Compared by value, not by bytes: JUCE writes a parameter's value back into the state lazily, so a
    // saved "value" may still hold what the block said (1e300, say) rather than what the parameter took (6).
    juce::MemoryBlock savedAgain;
    p.reloaded.getStateInformation (savedAgain);
    p.reset (p.fuzzed);
    p.fuzzed.setStateInformation (savedAgain.getData(), (int) savedAgain.getSize());

    if (kov::fuzz::parameterValues (p.fuzzed) != kov::fuzz::parameterValues (p.reloaded))
        kov::fuzz::fail ("the saved state, loaded and saved again, loads with other parameter values");

    kov::fuzz::runPendingMessages();
    return 0;
}
