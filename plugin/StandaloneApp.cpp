// The Standalone app: JUCE's own plug-in window and settings file, plus a notice when no audio device opened
// and a quit on SIGTERM or Ctrl+C that keeps the settings, as the window's close button does.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// A signal handler may do next to nothing: it wakes the message thread through this pipe.
int quitPipe[2] { -1, -1 };

void requestQuitFromSignal (int)
{
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
}

// JUCE's window quits at once on its close button, under any dialog still open; quit the way a system request
// does instead, so that the dialogs close first and nothing is torn down beneath them.
class KovStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};
} // namespace

class KovStandaloneApp final : public juce::JUCEApplication
{
public:
    KovStandaloneApp()
    {
        // The same file as JUCE's own Standalone app: ~/.config/KOV FLANGER.settings
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        quitOnSignals();

        // Without a display the plug-in still runs, unseen, as in JUCE's own app.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            holder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);
            return;
        }

        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (
            juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<KovStandaloneWindow> (getApplicationName(), background, appProperties.getUserSettings(), false);
        window->setVisible (true);

        // JUCE's window says nothing when no device opened; the user would only hear silence.
        if (window->getDeviceManager().getCurrentAudioDevice() == nullptr)
            showNoDeviceNotice();
    }

    void shutdown() override
    {
        notice.close();
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        holder = nullptr;
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (auto* h = getHolder())
            h->savePluginState();

        // Open dialogs close first; they need a moment to go.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit(); });
            return;
        }

        quit();
    }

private:
    juce::StandalonePluginHolder* getHolder() const
    {
        return window != nullptr ? window->getPluginHolder() : holder.get();
    }

    void quitOnSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [this] (int fd)
                                                  {
            char bytes[16];

            while (::read (fd, bytes, sizeof (bytes)) > 0)
                continue;

            systemRequestedQuit(); });

        struct sigaction action = {};
        action.sa_handler = requestQuitFromSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
    }

    void showNoDeviceNotice()
    {
        const auto options = juce::MessageBoxOptions::makeOptionsOkCancel (
            juce::MessageBoxIconType::WarningIcon,
            "No audio device",
            "No audio device is open, so KOV FLANGER can neither hear nor play anything.\n"
            "Choose a device under Options > Audio/MIDI Settings.",
            "Settings...",
            "Later",
            window.get());

        notice = juce::AlertWindow::showScopedAsync (options, [this] (int result)
                                                     {
            if (result == 1 && window != nullptr)
                window->getPluginHolder()->showAudioSettingsDialog(); });
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<KovStandaloneWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    juce::ScopedMessageBox notice;
};

START_JUCE_APPLICATION (KovStandaloneApp)
