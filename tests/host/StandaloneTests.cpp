#include "plugin/PluginProcessor.h"

#include "StandaloneHarness.h"

using namespace standalone;

TEST_F (StandaloneApp, StartsWithoutAnAudioDeviceShowsItsWindowAndSaysSo)
{
    AppRun app (home);
    ASSERT_NE (app.getPid(), 0);

    EXPECT_NE (waitForWindow (app, appTitle), 0u) << app.getLog();
    EXPECT_NE (waitForWindow (app, "No audio device"), 0u) << app.getLog();
    EXPECT_TRUE (app.isRunning()) << app.getLog();

    app.signal (SIGTERM);
    EXPECT_EQ (app.waitForExit(), "exit code 0") << app.getLog();
}

namespace
{
enum class Quit
{
    closeButton,
    terminate, // as a session ends
    interrupt  // Ctrl+C in the terminal it was started from
};

const char* nameOf (Quit way)
{
    switch (way)
    {
        case Quit::closeButton:
            return "CloseButton";
        case Quit::terminate:
            return "Sigterm";
        case Quit::interrupt:
            return "Sigint";
    }

    return "Unknown";
}

std::ostream& operator<< (std::ostream& os, Quit way) { return os << nameOf (way); }

class StandaloneQuit : public StandaloneApp, public ::testing::WithParamInterface<Quit>
{
};
} // namespace

TEST_P (StandaloneQuit, QuitsCleanlyAndKeepsTheStateForTheNextRun)
{
    // The state a previous run left: a block that holds the rate alone, as an older version might have saved it.
    juce::MemoryBlock previous;
    {
        FlangerProcessor processor;
        auto* rate = processor.apvts.getParameter ("rate");
        rate->setValueNotifyingHost (rate->convertTo0to1 (2.0f));
        processor.getStateInformation (previous);

        auto tree = juce::ValueTree::readFromData (previous.getData(), previous.getSize());

        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).getProperty ("id") != "rate")
                tree.removeChild (i, nullptr);

        ASSERT_EQ (tree.getNumChildren(), 1);
        previous.reset();
        juce::MemoryOutputStream out (previous, false);
        tree.writeToStream (out);
    }

    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\""
                                                 + previous.toBase64Encoding() + "\"/>\n</PROPERTIES>\n"));

    AppRun app (home);
    ASSERT_NE (app.getPid(), 0);
    const auto window = waitForWindow (app, appTitle);
    ASSERT_NE (window, 0u) << app.getLog();

    switch (GetParam())
    {
        case Quit::closeButton:
        {
            // JUCE's event loop may leave an X event in Xlib's queue until the next one arrives; on a bare
            // server nothing else arrives, so click again, as a user would, until the app has gone.
            auto lastClick = std::chrono::steady_clock::now() - 1h;
            waitFor ([&]
                     {
                if (std::chrono::steady_clock::now() - lastClick > 1s)
                {
                    screen.requestClose (window);
                    lastClick = std::chrono::steady_clock::now();
                }

                return ! app.isRunning(); });
            break;
        }
        case Quit::terminate:
            app.signal (SIGTERM);
            break;
        case Quit::interrupt:
            app.signal (SIGINT);
            break;
    }

    ASSERT_EQ (app.waitForExit(), "exit code 0") << app.getLog();

    // The app saved its whole state, with the rate it had loaded from the previous run.
    const auto saved = savedPluginState();
    ASSERT_GT (saved.getSize(), 0u) << settingsFile().loadFileAsString();
    EXPECT_TRUE (saved != previous) << "the settings file still holds the block of the previous run";

    FlangerProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    FlangerProcessor fresh;

    for (auto* p : reloaded.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (parameter, nullptr);
        const auto id = parameter->getParameterID();
        const auto expected = id == "rate" ? 2.0f : fresh.apvts.getParameter (id)->convertFrom0to1 (fresh.apvts.getParameter (id)->getValue());
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), expected) << id;
    }
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          StandaloneQuit,
                          ::testing::Values (Quit::closeButton, Quit::terminate, Quit::interrupt),
                          [] (const auto& info)
                          { return nameOf (info.param); });
