#include "BuiltBundle.h"

#include <gtest/gtest.h>

using namespace kov::test;
using kov::vst3host::ParameterChange;

namespace
{
struct Edit
{
    const char* identifier;
    const char* typed;
    const char* shown;
};

// Every parameter away from its default, as a user would type them into the host.
const Edit edits[] = {
    { "rate", "6", "6.00 Hz" },
    { "depth", "5", "5.0 ms" },
    { "feedback", "95", "95%" },
    { "mix", "100", "100%" },
    { "bypass", "on", "On" },
};
} // namespace

TEST (HostedState, SavedStateRestoresAnotherInstanceAndItsController)
{
    auto original = insertPlugin();
    ASSERT_NE (original, nullptr);

    std::vector<ParameterChange> changes;

    for (auto& edit : edits)
    {
        const auto normalised = original->getParamValueByString (hostParamId (edit.identifier), edit.typed);
        ASSERT_TRUE (normalised.has_value()) << edit.identifier;
        changes.push_back ({ hostParamId (edit.identifier), *normalised });
    }

    // The edits reach the processor the way automation does: as the changes of a block.
    ASSERT_TRUE (original->startProcessing (48000.0, 64));
    std::vector<float> left (64), right (64);
    const float* ins[] = { left.data(), right.data() };
    float* outs[] = { left.data(), right.data() };
    ASSERT_TRUE (original->process (ins, outs, 64, changes));
    original->stopProcessing();

    const auto saved = original->getComponentState();
    ASSERT_TRUE (saved.has_value());
    ASSERT_FALSE (saved->empty());

    auto restored = insertPlugin();
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (restored->setComponentState (*saved));

    for (auto& edit : edits)
    {
        const auto id = hostParamId (edit.identifier);
        EXPECT_EQ (restored->getParamStringByValue (id, restored->getParamNormalized (id)), edit.shown) << edit.identifier;
    }

    EXPECT_EQ (restored->getComponentState(), saved);
}
