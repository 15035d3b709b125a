// The Standalone app: JUCE's own plug-in window and settings file, plus a notice when no audio device opened,
// JACK first when a server runs, a return to JACK when its server comes back, and a quit on SIGTERM or Ctrl+C
// that keeps the settings, as the window's close button does.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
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

const juce::String jackTypeName = "JACK";

/** On a desktop where JACK or PipeWire's JACK holds the sound card, ALSA finds nothing that works: start on JACK
    when a server runs and the user has chosen no device yet. What the user chooses later is kept as JUCE keeps
    it, and a saved JACK setup falls back to the default device while no server runs. */
void preferJackWhenAServerRuns (juce::PropertiesFile& settings)
{
    if (settings.containsKey ("audioSetup"))
        return;

    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return;

    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    const auto inputs = jack->getDeviceNames (true);

    if (outputs.isEmpty())
        return;

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", jackTypeName);
    setup.setAttribute ("audioOutputDeviceName", outputs[jack->getDefaultDeviceIndex (false)]);
    setup.setAttribute ("audioInputDeviceName", inputs[jack->getDefaultDeviceIndex (true)]);
    settings.setValue ("audioSetup", &setup);
}
} // namespace

class KovStandaloneApp final : public juce::JUCEApplication,
                               private juce::ChangeListener,
                               private juce::Timer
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
        preferJackWhenAServerRuns (*appProperties.getUserSettings());

        // Without a display the plug-in still runs, unseen, as in JUCE's own app.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            holder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);
            holder->deviceManager.addChangeListener (this);
            return;
        }

        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (
            juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<KovStandaloneWindow> (getApplicationName(), background, appProperties.getUserSettings(), false);
        window->setVisible (true);
        window->getDeviceManager().addChangeListener (this);

        // JUCE's window says nothing when no device opened; the user would only hear silence.
        if (window->getDeviceManager().getCurrentAudioDevice() == nullptr)
            showNoDeviceNotice();
    }

    void shutdown() override
    {
        stopTimer();

        if (auto* h = getHolder())
            h->deviceManager.removeChangeListener (this);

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

    // JUCE's device manager keeps a JACK device whose server has stopped as the current one, closed: say so, and
    // open it again once a server answers.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (waitingForJack || ! isJackDeviceLost())
            return;

        waitingForJack = true;
        std::cerr << JucePlugin_Name ": the JACK server has stopped; playing again once it is back" << std::endl;
        showJackStoppedNotice();
        startTimer (1000);
    }

    bool isJackDeviceLost() const
    {
        auto* h = getHolder();
        auto* device = h != nullptr ? h->deviceManager.getCurrentAudioDevice() : nullptr;
        return device != nullptr && device->getTypeName() == jackTypeName && ! device->isOpen();
    }

    void timerCallback() override
    {
        auto* h = getHolder();

        // The user chose another device meanwhile, or JUCE opened one again itself.
        if (h == nullptr || ! isJackDeviceLost())
        {
            stopWaitingForJack();
            return;
        }

        auto& manager = h->deviceManager;
        auto* jack = manager.getCurrentDeviceTypeObject();
        jack->scanForDevices();

        if (jack->getDeviceNames (false).isEmpty())
            return;

        const auto setup = manager.getAudioDeviceSetup();
        manager.closeAudioDevice();
        const auto error = manager.setAudioDeviceSetup (setup, false);

        if (auto* device = manager.getCurrentAudioDevice(); error.isEmpty() && device != nullptr && device->isOpen())
        {
            std::cerr << JucePlugin_Name ": the JACK server is back; playing again" << std::endl;
            stopWaitingForJack();
        }
    }

    void stopWaitingForJack()
    {
        stopTimer();
        waitingForJack = false;
        notice.close();
    }

    void showJackStoppedNotice()
    {
        showNotice ("JACK server stopped",
                    "The JACK server has stopped, so KOV FLANGER can neither hear nor play anything.\n"
                    "It plays again as soon as a JACK server is back, or choose another device under Options > Audio/MIDI Settings.");
    }

    void showNoDeviceNotice()
    {
        showNotice ("No audio device",
                    "No audio device is open, so KOV FLANGER can neither hear nor play anything.\n"
                    "Choose a device under Options > Audio/MIDI Settings.");
    }

    void showNotice (const juce::String& title, const juce::String& message)
    {
        if (window == nullptr)
            return;

        const auto options = juce::MessageBoxOptions::makeOptionsOkCancel (
            juce::MessageBoxIconType::WarningIcon, title, message, "Settings...", "Later", window.get());

        notice = juce::AlertWindow::showScopedAsync (options, [this] (int result)
                                                     {
            if (result == 1 && window != nullptr)
                window->getPluginHolder()->showAudioSettingsDialog(); });
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<KovStandaloneWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    juce::ScopedMessageBox notice;
    bool waitingForJack = false;
};

START_JUCE_APPLICATION (KovStandaloneApp)
