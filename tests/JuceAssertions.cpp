#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
