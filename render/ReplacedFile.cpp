#include "render/ReplacedFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov::render
{
namespace
{
    constexpr int maxLinks = 40; // as the kernel allows in one path

    juce::String errorText (int error) { return juce::String (std::strerror (error)); }

    juce::Result fail (const juce::String& message) { return juce::Result::fail (message); }

    /** The folder with every link in it resolved, so that a link's relative target can be joined to it. */
    juce::File physicalFolder (const juce::File& folder)
    {
        char resolved[PATH_MAX];

        if (realpath (folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return folder;

        return juce::File (juce::CharPointer_UTF8 (resolved));
    }

    /** A hidden name beside target that nothing has yet, opened for writing with this mode. */
    int createHiddenFile (const juce::File& target, mode_t mode, juce::File& created)
    {
        const auto folder = target.getParentDirectory();
        const auto name = target.getFileName();
        // One per thread: renders run side by side, and JUCE's system Random is not for sharing between threads.
        thread_local juce::Random random;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto suffix = "." + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8);

            // A name near the system's limit leaves no room for the suffix.
            const auto fits = (int) std::strlen (name.toRawUTF8()) + 1 + suffix.length() <= NAME_MAX;
            const auto stem = fits ? name : juce::String ("kov-flanger-render");
            const auto candidate = folder.getChildFile ("." + stem + suffix);
            const auto fd = open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);

            if (fd >= 0 || errno != EEXIST)
            {
                created = candidate;
                return fd;
            }
        }

        errno = EEXIST;
        return -1;
    }
} // namespace

juce::File resolveLinks (const juce::File& file)
{
    auto path = file;

    for (int i = 0; i < maxLinks; ++i)
    {
        // Empty when the name is no link; an absolute target replaces the folder it is taken against.
        const auto linked = path.getNativeLinkedTarget();

        if (linked.isEmpty())
            return path;

        path = physicalFolder (path.getParentDirectory()).getChildFile (linked);
    }

    return path;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == juce::File() || b == juce::File())
        return false;

    struct stat first, second;

    return stat (a.getFullPathName().toRawUTF8(), &first) == 0 && stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

ReplacedFile::ReplacedFile (const juce::File& targetName)
    : named (targetName)
    , target (resolveLinks (targetName))
{
    status = prepare();
}

ReplacedFile::~ReplacedFile()
{
    if (! committed && temporary != juce::File())
        temporary.deleteFile();
}

juce::Result ReplacedFile::prepare()
{
    const auto path = named.getFullPathName();

    if (target.isDirectory())
        return fail (path + " is a folder; give a file name to write");

    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        return fail ("cannot write " + path + ": the folder " + folder.getFullPathName() + " does not exist");

    struct stat existing;
    const auto exists = lstat (target.getFullPathName().toRawUTF8(), &existing) == 0;

    if (! exists && errno != ENOENT)
        return fail ("cannot write " + path + ": " + errorText (errno));

    if (exists && S_ISLNK (existing.st_mode))
        return fail ("cannot write " + path + ": too many levels of symbolic links");

    if (exists)
    {
        const auto writable = access (target.getFullPathName().toRawUTF8(), W_OK) == 0;

        if (! writable && errno == EROFS)
            return fail ("cannot replace " + path + ": " + errorText (errno));

        // Root may write anything, so the mode bits decide too: a file that nobody may write was protected on purpose.
        if (! writable || (existing.st_mode & 0222) == 0)
            return fail ("cannot replace " + path + ": it is write-protected; make it writable or give another name");
    }

    const auto mode = exists ? (mode_t) (existing.st_mode & 0777) : (mode_t) 0666;
    const auto fd = createHiddenFile (target, mode, temporary);

    if (fd < 0)
    {
        const auto error = errno;
        temporary = juce::File();
        return fail ("cannot write " + path + ": " + errorText (error));
    }

    // The replacement belongs to whoever owned the file, and is as private as it was, before any audio is in it.
    if (exists)
    {
        // Another user's file stays theirs where the process may give it away (as root); a user keeps at
        // least its group where they belong to it. Neither is an error: the file is then theirs, as a new one.
        if (fchown (fd, existing.st_uid, existing.st_gid) != 0)
            juce::ignoreUnused (fchown (fd, (uid_t) -1, existing.st_gid));

        // The mode is set after the owner, which may clear some of its bits.
        if (fchmod (fd, mode) != 0)
        {
            const auto error = errno;
            close (fd);
            return fail ("cannot write " + path + ": " + errorText (error));
        }
    }

    close (fd);
    return juce::Result::ok();
}

juce::Result ReplacedFile::commit (std::initializer_list<ReplacedFile*> files)
{
    for (auto* file : files)
    {
        if (file == nullptr)
            continue;

        jassert (file->status.wasOk());

        if (std::rename (file->temporary.getFullPathName().toRawUTF8(), file->target.getFullPathName().toRawUTF8()) != 0)
            return fail ("could not replace " + file->named.getFullPathName() + ": " + errorText (errno));

        file->committed = true;
    }

    return juce::Result::ok();
}
} // namespace kov::render
