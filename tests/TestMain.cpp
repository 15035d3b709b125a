#include "JuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    kov::test::failOnJuceAssertions();
    kov::test::catchBundleAssertionLines(); // a line that no test allows fails the test run's output check
    ::testing::InitGoogleTest (&argc, argv);

    // Parameter state, timers and components expect a message manager on the calling thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
