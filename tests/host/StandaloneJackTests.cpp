// The Standalone app in a JACK session: a real jackd on its dummy backend (no sound card, no real-time rights),
// two JACK clients of the test's own that play a known signal into the app and record what it plays, and the
// recording held against the processor in process, sample for sample.
// JUCE's headers first: X11's macros (KeyPress, ...) would break them.
#include "plugin/PluginProcessor.h"

#include "ProcessAfterSilence.h"
#include "StandaloneHarness.h"

#include <jack/jack.h>

#include <atomic>
#include <random>

using namespace standalone;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int period = 256;

/** jackd with the dummy backend, under a server name of its own, stopped when it goes out of scope. */
class JackServer final
{
public:
    JackServer (std::string serverName, juce::File logFile)
        : name (std::move (serverName))
        , log (std::move (logFile))
    {
    }

    ~JackServer() { stop(); }

    /** Starts the server and waits until a client can connect; false when it cannot be started. */
    bool start()
    {
        const auto program = juce::File ("/usr/bin/jackd");

        if (! program.existsAsFile())
            return false;

        // Synchronous: each cycle waits for every client, so that a busy machine delays the audio but never drops it.
        pid = spawnWithLog ({ program.getFullPathName().toStdString(), "--no-realtime", "--sync", "--name", name, "-d", "dummy", "-r", std::to_string ((int) sampleRate), "-p", std::to_string (period) },
                            { { "JACK_NO_AUDIO_RESERVATION", "1" } },
                            log);

        if (pid == 0)
            return false;

        return waitFor ([this]
                        { return frameTime().has_value(); },
                        20s);
    }

    void stop()
    {
        if (pid == 0)
            return;

        ::kill (pid, SIGTERM);

        if (! waitFor ([this]
                       { return ::waitpid (pid, nullptr, WNOHANG) == pid; },
                       10s))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        pid = 0;
    }

    jack_client_t* openClient (const char* clientName) const
    {
        jack_status_t status {};
        return jack_client_open (clientName, (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName), &status, name.c_str());
    }

    /** The server's frame time now; none when no client can connect. */
    std::optional<jack_nframes_t> frameTime() const
    {
        auto* clock = openClient ("kov-test-clock");

        if (clock == nullptr)
            return std::nullopt;

        const auto now = jack_frame_time (clock);
        jack_client_close (clock);
        return now;
    }

    const std::string& getName() const noexcept { return name; }
    std::string getLog() const { return log.loadFileAsString().toStdString(); }

private:
    std::string name;
    juce::File log;
    pid_t pid = 0;
};

/** Two clients: one plays a stereo signal into the app's inputs, the other records the app's outputs. Both begin
    in the same JACK cycle, the first whose start is at or after the frame the test asks for, so that recorded
    frame i and played frame i belong to the same cycle. The process callbacks only copy preallocated memory. */
class SignalLoop final
{
public:
    SignalLoop (const JackServer& server, const juce::AudioBuffer<float>& signalToPlay, int framesToRecord)
        : signal (signalToPlay)
        , recording (2, framesToRecord)
    {
        recording.clear();
        player = server.openClient ("kov-test-player");
        recorder = server.openClient ("kov-test-recorder");

        if (player == nullptr || recorder == nullptr)
            return;

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto side = std::string (channel == 0 ? "L" : "R");
            playerPorts[channel] = jack_port_register (player, ("out " + side).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            recorderPorts[channel] = jack_port_register (recorder, ("in " + side).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (
            player,
            [] (jack_nframes_t frames, void* self)
            { return static_cast<SignalLoop*> (self)->play (frames); },
            this);
        jack_set_process_callback (
            recorder,
            [] (jack_nframes_t frames, void* self)
            { return static_cast<SignalLoop*> (self)->record (frames); },
            this);
        ready = jack_activate (player) == 0 && jack_activate (recorder) == 0;
    }

    ~SignalLoop()
    {
        for (auto* client : { player, recorder })
            if (client != nullptr)
                jack_client_close (client);
    }

    bool isReady() const noexcept { return ready; }

    /** Connects the player to the app's inputs and the app's outputs to the recorder. */
    bool connectTo (const std::string& app)
    {
        bool connected = true;

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto side = std::string (channel == 0 ? " L" : " R");
            connected = connected && jack_connect (player, jack_port_name (playerPorts[channel]), (app + ":Input" + side).c_str()) == 0;
            connected = connected && jack_connect (recorder, (app + ":Output" + side).c_str(), jack_port_name (recorderPorts[channel])) == 0;
        }

        return connected;
    }

    jack_nframes_t now() const { return jack_frame_time (player); }

    /** Starts playing and recording at the first cycle that begins at or after frame. */
    void startAt (jack_nframes_t frame)
    {
        startFrame.store (frame);
        armed.store (true);
    }

    bool isDone() const noexcept { return recorded.load() >= recording.getNumSamples(); }
    jack_nframes_t getFirstCycle() const noexcept { return firstCycle.load(); }
    const juce::AudioBuffer<float>& getRecording() const noexcept { return recording; }
    int getRecordedFrames() const noexcept { return recorded.load(); }

private:
    // Frame times wrap around: compare them as JACK does, by their difference.
    bool hasStarted (jack_client_t* client) const
    {
        return armed.load() && (int32_t) (jack_last_frame_time (client) - startFrame.load()) >= 0;
    }

    int play (jack_nframes_t frames)
    {
        const auto start = hasStarted (player);

        if (start && played == 0)
            firstCycle.store (jack_last_frame_time (player));

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (playerPorts[channel], frames));
            const auto available = start ? juce::jlimit (0, (int) frames, signal.getNumSamples() - played) : 0;

            if (available > 0)
                std::copy_n (signal.getReadPointer (channel, played), available, out);

            std::fill (out + available, out + frames, 0.0f);
        }

        if (start)
            played += (int) frames;

        return 0;
    }

    int record (jack_nframes_t frames)
    {
        if (! hasStarted (recorder))
            return 0;

        const auto done = recorded.load();
        const auto count = std::min ((int) frames, recording.getNumSamples() - done);

        for (int channel = 0; channel < 2 && count > 0; ++channel)
            std::copy_n (static_cast<const float*> (jack_port_get_buffer (recorderPorts[channel], frames)), count, recording.getWritePointer (channel, done));

        recorded.store (done + std::max (count, 0));
        return 0;
    }

    const juce::AudioBuffer<float>& signal;
    juce::AudioBuffer<float> recording;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* playerPorts[2] {};
    jack_port_t* recorderPorts[2] {};
    bool ready = false;
    std::atomic<bool> armed { false };
    std::atomic<jack_nframes_t> startFrame { 0 }, firstCycle { 0 };
    int played = 0;
    std::atomic<int> recorded { 0 };
};

/** Seeded noise whose first frame is not silent, so that the dry part of the mix marks where the signal begins. */
juce::AudioBuffer<float> makeSignal (int frames)
{
    juce::AudioBuffer<float> signal (2, frames);
    std::mt19937 random (20261213);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            signal.setSample (channel, i, noise (random));

    signal.setSample (0, 0, 0.5f);
    signal.setSample (1, 0, -0.5f);
    return signal;
}

/** Where the app's output of the signal begins in the recording: the first frame that is not silent. */
std::optional<int> findLatency (const juce::AudioBuffer<float>& recording, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (recording.getSample (0, i) != 0.0f || recording.getSample (1, i) != 0.0f)
            return i;

    return std::nullopt;
}

class StandaloneOnJack : public StandaloneApp
{
protected:
    void SetUp() override
    {
        StandaloneApp::SetUp();

        // libjack prints each refused connection while the test waits for a server; the test says what failed.
        jack_set_error_function ([] (const char*) {});
        jack_set_info_function ([] (const char*) {});

        ASSERT_TRUE (juce::File ("/usr/bin/jackd").existsAsFile()) << "jackd is missing: apt-get install jackd2 (scripts/install-deps.sh --with-tests does)";
        ASSERT_TRUE (server.start()) << "jackd did not start:\n"
                                     << server.getLog();
    }

    /** Settings as a user leaves them: the flanger at settings of their own, and the input unmuted (the box
        "Mute audio input" unticked in Options > Audio/MIDI Settings). */
    void writeSettings()
    {
        FlangerProcessor processor;

        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> { { "rate", 2.5f }, { "depth", 4.0f }, { "feedback", 70.0f }, { "mix", 60.0f } })
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        processor.getStateInformation (state);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                     "  <VALUE name=\"filterState\" val=\""
                                                     + state.toBase64Encoding() + "\"/>\n  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n"));
    }

    bool appPortsAreUp()
    {
        auto* probe = server.openClient ("kov-test-ports");

        if (probe == nullptr)
            return false;

        bool up = true;

        for (const auto* port : { "KOV FLANGER:Input L", "KOV FLANGER:Input R", "KOV FLANGER:Output L", "KOV FLANGER:Output R" })
        {
            auto* p = jack_port_by_name (probe, port);
            up = up && p != nullptr && jack_port_connected (p) > 0;
        }

        jack_client_close (probe);
        return up;
    }

    /** Plays the signal through the app and checks the recording against the processor in process. The app
        prepared its processor (the LFO at phase 0) at a cycle boundary after `earliestStart`, the frame time of an
        event before the app opened its device; the signal begins at a later cycle boundary, so the frames the app
        ran before it are a whole number of periods, found by trying each. */
    void playAndCompare (AppRun& app, Window window, jack_nframes_t earliestStart)
    {
        const auto signal = makeSignal ((int) sampleRate * 3 / 2);
        const auto frames = signal.getNumSamples();
        SignalLoop loop (server, signal, frames + 4 * period);
        ASSERT_TRUE (loop.isReady());
        ASSERT_TRUE (loop.connectTo (appTitle.toStdString()));

        const auto silentScreen = screen.capture (window);
        loop.startAt (loop.now() + (jack_nframes_t) sampleRate / 4);

        // Halfway through, the meters show the signal.
        ASSERT_TRUE (waitFor ([&]
                              { return loop.getRecordedFrames() > frames / 2; },
                              30s));
        std::this_thread::sleep_for (100ms);
        const auto playingScreen = screen.capture (window);
        ASSERT_TRUE (waitFor ([&]
                              { return loop.isDone(); },
                              30s));
        ASSERT_TRUE (app.isRunning()) << app.getLog();

        EXPECT_FALSE (silentScreen.empty());
        EXPECT_NE (silentScreen, playingScreen) << "the window looked the same while the signal played: the meters did not move";

        const auto& recording = loop.getRecording();
        const auto latency = findLatency (recording, 4 * period);
        ASSERT_TRUE (latency.has_value()) << "the app played nothing back";

        const auto maxSilentPeriods = (int) ((loop.getFirstCycle() - earliestStart) / period) + 1;
        std::optional<int> silentPeriods;

        for (int periods = 0; periods <= maxSilentPeriods && ! silentPeriods; ++periods)
            if (kov::test::matchesExactly (recording, *latency, kov::test::processAfterSilence (state, sampleRate, period, periods * period, signal, 4 * period), 4 * period))
                silentPeriods = periods;

        ASSERT_TRUE (silentPeriods.has_value()) << "no LFO phase within " << maxSilentPeriods << " periods gives the recording";

        // The app prepared its processor and then ran it on silence, in blocks of one JACK period.
        const auto expected = kov::test::processAfterSilence (state, sampleRate, period, *silentPeriods * period, signal, frames);
        EXPECT_TRUE (kov::test::matchesExactly (recording, *latency, expected, frames))
            << "the start matched with the app running " << *silentPeriods << " periods before the signal, but not all of it";
        std::cout << "[          ] " << frames << " frames matched, " << *latency << " frames of latency, the app had run "
                  << *silentPeriods << " periods of " << period << " before the signal" << std::endl;
    }

    JackServer server { "kov-test-" + std::to_string (::getpid()), home.getChildFile ("jackd.log") };
    juce::MemoryBlock state;
};
} // namespace

TEST_F (StandaloneOnJack, PlaysThroughJackAsTheProcessorDoesAndComesBackWithTheServer)
{
    writeSettings();

    const auto beforeStart = server.frameTime();
    ASSERT_TRUE (beforeStart.has_value());

    AppRun app (home, server.getName());
    ASSERT_NE (app.getPid(), 0);
    const auto window = waitForWindow (app, appTitle);
    ASSERT_NE (window, 0u) << app.getLog();

    // No device chosen yet and a JACK server running: the app joined it.
    ASSERT_TRUE (waitFor ([&]
                          { return appPortsAreUp(); }))
        << app.getLog();
    playAndCompare (app, window, *beforeStart);

    // The server goes away under the app: it keeps running and says so.
    server.stop();
    EXPECT_NE (waitForWindow (app, "JACK server stopped"), 0u) << app.getLog();
    EXPECT_TRUE (app.isRunning()) << app.getLog();
    EXPECT_NE (app.getLog().find ("the JACK server has stopped"), std::string::npos) << app.getLog();

    // A server is back: the app joins it again and plays as before, its processor prepared afresh.
    ASSERT_TRUE (server.start()) << server.getLog();
    const auto serverBack = server.frameTime();
    ASSERT_TRUE (serverBack.has_value());

    ASSERT_TRUE (waitFor ([&]
                          { return appPortsAreUp(); }))
        << app.getLog();
    EXPECT_TRUE (waitFor ([&]
                          { return app.getLog().find ("the JACK server is back") != std::string::npos; }))
        << app.getLog();
    playAndCompare (app, window, *serverBack);

    app.signal (SIGTERM);
    EXPECT_EQ (app.waitForExit(), "exit code 0") << app.getLog();
}
