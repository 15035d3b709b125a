#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace kov::render
{
/** Where a name really leads: the end of any chain of symbolic links, which need not exist yet. */
juce::File resolveLinks (const juce::File& file);

/** Whether two names reach the same file on disk, by device and inode, links followed; false when
    either does not exist. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** A file that is only ever replaced whole: written under a hidden name beside the file a name really
    leads to (so a symbolic link stays a link), with the mode and, where the process may set it, the owner
    of the file it replaces, then renamed over it on commit. Until then the hidden file is removed when
    this goes. */
class ReplacedFile final
{
public:
    /** Checks that the target can be replaced and creates the hidden file; see getStatus(). */
    explicit ReplacedFile (const juce::File& target);
    ~ReplacedFile();

    /** Why the target cannot be written, in a sentence naming it; ok when it can. */
    const juce::Result& getStatus() const noexcept { return status; }

    /** The hidden file to write, empty and already there. */
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** Renames every hidden file over its target, once all of them are complete. */
    static juce::Result commit (std::initializer_list<ReplacedFile*> files);

private:
    juce::Result prepare();

    juce::File named, target, temporary;
    juce::Result status { juce::Result::ok() };
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (ReplacedFile)
};
} // namespace kov::render
