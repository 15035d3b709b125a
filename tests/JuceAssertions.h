#pragma once

#include <atomic>
#include <functional>
#include <string>

/** Makes a hit of JUCE's assertions (jassert, jassertfalse, the leak detector) fail loudly in builds that log
    them (KOV_JUCE_ASSERTIONS): the hit is printed with its stack and the process aborts, so the running test,
    or the fuzzer, fails on it. Other builds compile the assertions out, so the hook never sees one.
*/
namespace kov::test
{
/** Whether this build logs JUCE's assertions, so that a hit can be caught at all. */
bool juceAssertionsAreLogged();

/** Installs the hook; call once, early in main or LLVMFuzzerInitialize. Safe to call again. */
void failOnJuceAssertions();

/** True, counting the hit, when an allowance alive now covers a JUCE assertion at location ("file:line"). */
bool countAllowedJuceAssertion (const std::string& location);

/** A bundle loaded from disk carries its own copy of JUCE, whose assertions only print "JUCE Assertion
    failure in file:line" to std::cerr. From now on such lines go through the allowances: an allowed hit is
    counted and kept off the log; any other line is printed as it came, for the test run to find, and handed
    to onHit when given. Safe to call again; the last onHit counts. */
void catchBundleAssertionLines (std::function<void (const std::string& line)> onHit = {});

/** While one is alive, hits of JUCE's assertions at the named place ("juce_File.cpp" for all of a JUCE
    source file, "juce_File.cpp:123" for one line), on any thread, are counted instead of failing. For JUCE's
    own checks on input that a test feeds on purpose and that JUCE then handles, such as a host's normalised
    parameter value outside 0..1, which NormalisableRange asserts on and then clamps.
*/
class ScopedAllowedJuceAssertions final
{
public:
    explicit ScopedAllowedJuceAssertions (std::string place);
    ~ScopedAllowedJuceAssertions();

    ScopedAllowedJuceAssertions (const ScopedAllowedJuceAssertions&) = delete;
    ScopedAllowedJuceAssertions& operator= (const ScopedAllowedJuceAssertions&) = delete;

    /** The hits counted so far. */
    int count() const noexcept { return hits.load(); }

private:
    friend bool countAllowedJuceAssertion (const std::string&);

    const std::string where;
    std::atomic<int> hits { 0 };
};
} // namespace kov::test
