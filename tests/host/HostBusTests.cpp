/*
 * Checks the audio bus layout that a hosted build of the plug-in reports, and which speaker
 * arrangements it agrees to. Each test inserts a fresh plug-in through insertPlugin and reads back
 * its bus infos. The parameterised suite sends one input/output arrangement pair per case. After a
 * refusal, it checks that the layout the plug-in is left with is still one it would accept.
 */
#include "BuiltBundle.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

using namespace kov::test;
using namespace Steinberg::Vst;

TEST (HostedBuses, OneStereoMainInputAndOutputActiveByDefault)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    struct Expected
    {
        BusDirection direction;
        const char* name;
    };

    // Both directions run the same checks, and SCOPED_TRACE tags any failure with the bus name so
    // the two passes can be told apart.
    for (auto [direction, name] : { Expected { kInput, "Input" }, Expected { kOutput, "Output" } })
    {
        SCOPED_TRACE (name);

        const auto buses = plugin->getBusInfos (kAudio, direction);
        // Exactly one audio bus per direction; the ASSERT stops the test before buses[0] is read
        // from an empty list.
        ASSERT_EQ (buses.size(), 1u);

        EXPECT_EQ (buses[0].name, name);
        EXPECT_EQ (buses[0].channelCount, 2);
        EXPECT_EQ (buses[0].arrangement, SpeakerArr::kStereo);
        EXPECT_EQ (buses[0].busType, kMain);
        EXPECT_TRUE (buses[0].isDefaultActive());
    }
}

TEST (HostedBuses, NoEventBusInEitherDirection)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_TRUE (plugin->getBusInfos (kEvent, kInput).empty());
    EXPECT_TRUE (plugin->getBusInfos (kEvent, kOutput).empty());
}

namespace
{
// One parameter set: an input and an output arrangement sent together, and whether
// setBusArrangements must return true for them.
struct ArrangementCase
{
    const char* name;
    SpeakerArrangement input;
    SpeakerArrangement output;
    bool accepted;
};

// Prints only the case name, so gtest failure messages show, for example, MonoToStereo rather than
// the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const ArrangementCase& c) { return os << c.name; }

class HostedBusArrangements : public ::testing::TestWithParam<ArrangementCase>
{
};

// The layouts the plug-in accepts: the same on both sides, and either mono or stereo. So
// kMono/kMono passes, while kStereo/kMono or k51/k51 fails.
bool isAcceptedPair (SpeakerArrangement input, SpeakerArrangement output)
{
    return input == output && (output == SpeakerArr::kMono || output == SpeakerArr::kStereo);
}
} // namespace

TEST_P (HostedBusArrangements, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto& c = GetParam();

    // Each case on a new instance: a refusal may move the plug-in to the nearest layout it supports.
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->setBusArrangements ({ c.input }, { c.output }), c.accepted);

    // at(0) throws rather than reading past the end if no bus is reported after the request.
    const auto input = plugin->getBusInfos (kAudio, kInput).at (0);
    const auto output = plugin->getBusInfos (kAudio, kOutput).at (0);

    if (c.accepted)
    {
        EXPECT_EQ (input.arrangement, c.input);
        EXPECT_EQ (output.arrangement, c.output);
        // Channel counts must follow the accepted arrangement: 1 for kMono, 2 for kStereo.
        EXPECT_EQ (input.channelCount, SpeakerArr::getChannelCount (c.input));
        EXPECT_EQ (output.channelCount, SpeakerArr::getChannelCount (c.output));
    }
    else
    {
        // Whatever the plug-in falls back to, a host must still be able to run it.
        EXPECT_TRUE (isAcceptedPair (input.arrangement, output.arrangement))
            << "reported input 0x" << std::hex << input.arrangement << ", output 0x" << output.arrangement;
    }
}

// SurroundToSurround matches on both sides but is still refused, because only mono and stereo
// pass. NoInputToStereo fails because kEmpty differs from kStereo. The last lambda names each test
// after its case.
INSTANTIATE_TEST_SUITE_P (Layouts,
                          HostedBusArrangements,
                          ::testing::Values (ArrangementCase { "MonoToMono", SpeakerArr::kMono, SpeakerArr::kMono, true },
                                             ArrangementCase { "StereoToStereo", SpeakerArr::kStereo, SpeakerArr::kStereo, true },
                                             ArrangementCase { "MonoToStereo", SpeakerArr::kMono, SpeakerArr::kStereo, false },
                                             ArrangementCase { "StereoToMono", SpeakerArr::kStereo, SpeakerArr::kMono, false },
                                             ArrangementCase { "StereoTo51", SpeakerArr::kStereo, SpeakerArr::k51, false },
                                             ArrangementCase { "SurroundToSurround", SpeakerArr::k51, SpeakerArr::k51, false },
                                             ArrangementCase { "NoInputToStereo", SpeakerArr::kEmpty, SpeakerArr::kStereo, false }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
