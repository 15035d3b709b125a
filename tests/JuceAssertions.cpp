#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #include <sanitizer/common_interface_defs.h>
        #define KOV_HAS_SANITIZER_STACKS 1
    #endif
#endif

namespace kov::test
{
namespace
{
// What juce::logAssertion writes, followed by "<file name>:<line>".
constexpr const char* assertionPrefix = "JUCE Assertion failure in ";

std::mutex allowedMutex;
std::vector<ScopedAllowedJuceAssertions*> allowedScopes;

void printStack()
{
#if KOV_HAS_SANITIZER_STACKS
    __sanitizer_print_stack_trace();
#else
    std::fputs (juce::SystemStats::getStackBacktrace().toRawUTF8(), stderr);
#endif
}
} // namespace

/** Receives every message of juce::Logger::writeToLog; logged assertions among them fail the process. */
class AssertionLogger final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith (assertionPrefix))
        {
            juce::Logger::outputDebugString (message);
            return;
        }

        const auto location = message.fromFirstOccurrenceOf (assertionPrefix, false, false);

        if (countAllowedJuceAssertion (location.toStdString()))
            return;

        // Abort rather than record: the hit may come from any thread, or from a leak found at exit.
        std::fprintf (stderr, "\n*** JUCE assertion hit at %s\n", location.toRawUTF8());
        printStack();
        std::fflush (stderr);
        std::abort();
    }
};

bool countAllowedJuceAssertion (const std::string& location)
{
    const auto fileName = location.substr (0, location.rfind (':'));
    const std::lock_guard<std::mutex> lock (allowedMutex);

    for (auto* scope : allowedScopes)
    {
        if (scope->where == location || scope->where == fileName)
        {
            ++scope->hits;
            return true;
        }
    }

    return false;
}

namespace
{
/** Sits between std::cerr and its buffer and looks at every line. */
class AssertionLineCatcher final : public std::streambuf
{
public:
    explicit AssertionLineCatcher (std::streambuf* original)
        : forward (original)
    {
    }

    void setOnHit (std::function<void (const std::string&)> f)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        onHit = std::move (f);
    }

protected:
    int overflow (int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof (c);

        std::function<void (const std::string&)> hit;
        std::string hitLine;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (c != '\n')
            {
                line += (char) c;
                return c;
            }

            if (line.rfind (assertionPrefix, 0) != 0)
            {
                forwardLine();
            }
            else if (countAllowedJuceAssertion (line.substr (std::char_traits<char>::length (assertionPrefix))))
            {
                line.clear(); // expected, and counted: keep the log quiet
            }
            else
            {
                hitLine = line;
                hit = onHit;
                forwardLine();
            }
        }

        if (hit)
            hit (hitLine);

        return c;
    }

    // std::cerr flushes after every insertion, so a line may arrive in parts: hold back any part that could
    // still become an assertion line.
    int sync() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const std::string prefix (assertionPrefix);
        const auto mayBeAssertion = prefix.rfind (line, 0) == 0 || line.rfind (prefix, 0) == 0;

        if (! mayBeAssertion)
        {
            forward->sputn (line.data(), (std::streamsize) line.size());
            line.clear();
        }

        return forward->pubsync();
    }

private:
    void forwardLine()
    {
        line += '\n';
        forward->sputn (line.data(), (std::streamsize) line.size());
        line.clear();
    }

    std::streambuf* forward;
    std::mutex mutex;
    std::string line;
    std::function<void (const std::string&)> onHit;
};
} // namespace

void catchBundleAssertionLines (std::function<void (const std::string& line)> onHit)
{
    // Never destroyed: the bundle may still print while statics go.
    static auto* const catcher = [] {
        auto* c = new AssertionLineCatcher (std::cerr.rdbuf());
        std::cerr.rdbuf (c);
        return c;
    }();

    catcher->setOnHit (std::move (onHit));
}

bool juceAssertionsAreLogged() { return JUCE_LOG_ASSERTIONS != 0; }

void failOnJuceAssertions()
{
    // Never destroyed: the leak detector reports from static destructors, after main has returned.
    static auto* const logger = new AssertionLogger();
    juce::Logger::setCurrentLogger (logger);
}

ScopedAllowedJuceAssertions::ScopedAllowedJuceAssertions (std::string place)
    : where (std::move (place))
{
    const std::lock_guard<std::mutex> lock (allowedMutex);
    allowedScopes.push_back (this);
}

ScopedAllowedJuceAssertions::~ScopedAllowedJuceAssertions()
{
    const std::lock_guard<std::mutex> lock (allowedMutex);
    allowedScopes.erase (std::remove (allowedScopes.begin(), allowedScopes.end(), this), allowedScopes.end());
}
} // namespace kov::test
