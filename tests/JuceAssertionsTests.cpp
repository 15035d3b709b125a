// The test harness turns a hit of JUCE's assertions into a failure; these prove that it does.

#include "JuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <thread>

namespace
{
/** A class that JUCE's leak detector watches, as it watches most of JUCE's own. */
struct Watched
{
    JUCE_LEAK_DETECTOR (Watched)
};

class JuceAssertionHook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! kov::test::juceAssertionsAreLogged())
            GTEST_SKIP() << "JUCE's assertions are compiled out of this build";

        // The message thread and JUCE's timer thread are running: fork only into a fresh process.
        GTEST_FLAG_SET (death_test_style, "threadsafe");
    }
};
} // namespace

TEST_F (JuceAssertionHook, AHitFailsTheProcessOnAnyThread)
{
    EXPECT_DEATH (jassertfalse, "JUCE assertion hit at JuceAssertionsTests.cpp:[0-9]+");

    auto failOnAnotherThread = []
    {
        std::thread other ([] { jassertfalse; });
        other.join();
    };
    EXPECT_DEATH (failOnAnotherThread(), "JUCE assertion hit at JuceAssertionsTests.cpp");
}

TEST_F (JuceAssertionHook, ALeakFoundAtExitFailsTheProcess)
{
    auto leakAndExit = []
    {
        // Held by a global, so that LeakSanitizer stays quiet and the finding is JUCE's own.
        static auto* const leaked = new Watched();
        juce::ignoreUnused (leaked);
        std::exit (0);
    };

    EXPECT_DEATH (leakAndExit(), "Leaked objects detected: 1 instance.*Watched.*JUCE assertion hit at juce_LeakedObjectDetector.h");
}

TEST_F (JuceAssertionHook, HitsInAnAllowedFileAreCountedInstead)
{
    const kov::test::ScopedAllowedJuceAssertions allowed ("JuceAssertionsTests.cpp");

    jassertfalse;
    std::thread other ([] { jassertfalse; });
    other.join();

    EXPECT_EQ (allowed.count(), 2);
}
