/*
 * Sets JUCE up once for the fuzz targets, runs its message queue by hand, and turns a broken check
 * into an abort with a message. The file-scope instance and fixture callback are shared:
 * initialise creates the instance, and shutDownAtExit registers a handler that releases the
 * fixtures first and destroys the instance last. checkParameters and parameterValues both walk
 * only the ranged parameters, in the processor's order.
 */
#include "FuzzSupport.h"

#include "JuceAssertions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>

// Modal loops are off in this build, so this one-message step is how a message loop is run.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace kov::fuzz
{
namespace
{
    // Null until initialise; owned here so that the exit handler can destroy it.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInstance;
    std::function<void()> fixturesToRelease;
} // namespace

void initialise()
{
    kov::test::failOnJuceAssertions();
    juceInstance = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void shutDownAtExit (std::function<void()> releaseFixtures)
{
    // Exit handlers run in reverse order of registration, interleaved with static destructors: this one runs
    // before the leak detector's counters made while the fixtures were built.
    fixturesToRelease = std::move (releaseFixtures);
    std::atexit ([]
                 {
                     if (fixturesToRelease)
                         fixturesToRelease();

                     juceInstance.reset();
                 });
}

void fail (const std::string& what)
{
    std::fprintf (stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    // Flushed by hand because abort does not flush stdio buffers.
    std::fflush (stderr);
    std::abort();
}

void runPendingMessages()
{
    // Passing true makes a step return false once the queue is empty, so this ends when nothing is
    // pending, including messages posted while dispatching.
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

void checkParameters (FlangerProcessor& processor, const char* after)
{
    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr)
            continue;

        const auto normalised = ranged->getValue();
        const auto real = processor.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();

        // A NaN fails std::isfinite, so it reaches the failure even though every comparison with
        // it is false.
        if (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f && std::isfinite (real)
            && real >= range.start && real <= range.end)
            continue;

        std::ostringstream text;
        // Nine significant digits tell any two floats apart in the message.
        text << std::setprecision (9) << "after " << after << ", " << ranged->paramID << " is " << real
             << " (normalised " << normalised << "), outside " << range.start << " .. " << range.end;
        fail (text.str());
    }
}

std::vector<float> parameterValues (FlangerProcessor& processor)
{
    std::vector<float> values;

    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values.push_back (processor.apvts.getRawParameterValue (ranged->paramID)->load());

    return values;
}
std::string describe (const std::vector<float>& values)
{
    std::string text;

    // The separator goes only before the second and later values; an empty vector gives an empty
    // string.
    for (auto v : values)
        text += (text.empty() ? "" : ", ") + juce::String (v, 9).toStdString();

    return text;
}
} // namespace kov::fuzz
