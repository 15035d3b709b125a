#include "AudioHarness.h"
#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;

namespace
{
struct ProgramTexts
{
    const char* name;
    const char* rate;
    const char* depth;
    const char* feedback;
    const char* mix;
};

const ProgramTexts programTexts[] = {
    { "Jet", "0.30 Hz", "3.0 ms", "80%", "50%" },
    { "Soft", "0.50 Hz", "2.0 ms", "40%", "40%" },
    { "Metallic", "0.20 Hz", "4.0 ms", "90%", "55%" },
    { "Fast", "2.50 Hz", "2.0 ms", "50%", "45%" },
    { "Wide", "0.40 Hz", "3.5 ms", "60%", "50%" },
};

// The program parameter has four steps between its five programs.
double programValue (int index) { return index / 4.0; }

std::string shown (const HostedPlugin& plugin, Steinberg::Vst::ParamID id)
{
    return plugin.getParamStringByValue (id, plugin.getParamNormalized (id)).value_or ("<no text>");
}

/** One thing the host does at the first block that starts at or after a sample. */
struct Step
{
    int atSample;
    int program;  // selected through the program parameter, or -1
    float bypass; // the processor's own "bypass" sent as automation, or -1
};

// Every program once, Jet after another so that it is a change; one selected while "bypass" is on.
const Step steps[] = {
    { 9600, 2, -1.0f },
    { 19200, 0, -1.0f },
    { 38400, 4, -1.0f },
    { 52800, -1, 1.0f },
    { 62400, 1, -1.0f },
    { 72000, -1, 0.0f },
    { 81600, 3, -1.0f },
};
} // namespace

TEST (HostedPrograms, ProgramParameterSelectsEachPresetWhatTheControllerShowsAndWhatPlays)
{
    constexpr double sampleRate = 48000.0;

    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    const auto bypassId = hostParamId ("bypass");
    const auto input = makeTestSignal (sampleRate, 2);

    std::size_t next = 0;
    int program = -1;
    auto bypassOn = false;
    std::optional<std::size_t> toCheck;

    const auto checkController = [&] (const Step& step)
    {
        SCOPED_TRACE ("after the step at sample " + std::to_string (step.atSample));
        const auto& expected = programTexts[program];

        EXPECT_EQ (shown (*plugin, hostParamId ("rate")), expected.rate);
        EXPECT_EQ (shown (*plugin, hostParamId ("depth")), expected.depth);
        EXPECT_EQ (shown (*plugin, hostParamId ("feedback")), expected.feedback);
        EXPECT_EQ (shown (*plugin, hostParamId ("mix")), expected.mix);
        EXPECT_EQ (shown (*plugin, bypassId), bypassOn ? "On" : "Off");
        EXPECT_EQ (shown (*plugin, programParamId), expected.name);
        EXPECT_EQ (plugin->getParamNormalized (programParamId), programValue (program));
        EXPECT_EQ (plugin->getParamNormalized (hostBypassParamId), 0.0);
    };

    // As hosts do: the controller is told on the UI thread, the processor in the next block.
    const auto hostSteps = [&] (int start)
    {
        // The previous block has run and its values have reached the controller.
        if (toCheck.has_value())
            checkController (steps[*toCheck]);

        toCheck.reset();
        std::vector<ParameterChange> changes;

        for (; next < std::size (steps) && steps[next].atSample <= start; ++next)
        {
            const auto& step = steps[next];

            if (step.program >= 0)
            {
                program = step.program;
                EXPECT_TRUE (plugin->setParamNormalized (programParamId, programValue (step.program)));
                changes.push_back ({ programParamId, programValue (step.program) });
            }

            if (step.bypass >= 0.0f)
            {
                bypassOn = step.bypass >= 0.5f;
                changes.push_back ({ bypassId, (double) step.bypass });
            }

            toCheck = next;
        }

        return changes;
    };

    const auto hosted = processHosted (*plugin, input, hostSteps);
    plugin->stopProcessing();

    next = 0;
    const auto sameStepsInProcess = [&] (FlangerProcessor& processor, int start)
    {
        for (; next < std::size (steps) && steps[next].atSample <= start; ++next)
        {
            if (steps[next].program >= 0)
                processor.setCurrentProgram (steps[next].program);

            if (steps[next].bypass >= 0.0f)
                processor.apvts.getParameter ("bypass")->setValueNotifyingHost (steps[next].bypass);
        }
    };

    const auto expected = processInProcess (sampleRate, input, sameStepsInProcess);

    ASSERT_FALSE (compareExactly (expected, input).empty());
    EXPECT_EQ (compareExactly (hosted, expected), "");
}
