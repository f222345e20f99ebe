#pragma once
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/** Things other than a regular file put at the name of one, the way a user's tools or another program
    can leave them there. */
namespace vntest::special
{
enum class What { nothing, fifo, socket, linkLoop, danglingLink, folder, device, unreachable };

inline const char* describe (What w)
{
    const char* names[] = { "nothing", "a FIFO", "a socket", "a link loop", "a dangling link", "a folder",
                            "a link to a device", "a link to an unreachable path" };
    return names[(int) w];
}

/** A path below folder that no one can reach, root included: one of its names is longer than any
    file system allows. */
inline juce::File unreachableBelow (const juce::File& folder)
{
    return folder.getChildFile (juce::String::repeatedString ("n", 300)).getChildFile ("file");
}

/** Puts w at file (its folder made first); true when it is there. */
inline bool make (What w, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName();
    const auto* p = path.toRawUTF8();

    switch (w)
    {
        case What::nothing:       return ! file.exists();
        case What::fifo:          return ::mkfifo (p, 0600) == 0;
        case What::linkLoop:      return ::symlink (p, p) == 0;
        case What::danglingLink:  return ::symlink ((path + ".gone").toRawUTF8(), p) == 0;
        case What::folder:        return file.createDirectory().wasOk();
        case What::device:        return ::symlink ("/dev/null", p) == 0;
        case What::unreachable:   return ::symlink (unreachableBelow (file.getParentDirectory()).getFullPathName().toRawUTF8(), p) == 0;
        case What::socket:
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (std::strlen (p) >= sizeof (address.sun_path))
                return false;
            std::strcpy (address.sun_path, p);
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
            if (fd >= 0)
                ::close (fd);   // the socket file stays
            return bound;
        }
    }

    return false;
}
/** Puts at file a regular file that cannot be opened for reading; false when this machine has none
    to offer. A file without permissions, unless its reader passes over them (root does): then a
    link to a write-only kernel attribute (a bus's "uevent"), which refuses every reader. */
inline bool makeUnopenable (const juce::File& file)
{
    const auto refused = [] (const juce::String& path)
    {
        struct stat info {};
        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return false;

        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        return fd < 0;
    };

    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName();

    if (file.replaceWithText ("PK") && ::chmod (path.toRawUTF8(), 0) == 0 && refused (path))
        return true;

    file.deleteFile();

    for (const auto& bus : juce::File ("/sys/bus").findChildFiles (juce::File::findDirectories, false))
        if (const auto attribute = bus.getChildFile ("uevent").getFullPathName(); refused (attribute))
            return ::symlink (attribute.toRawUTF8(), path.toRawUTF8()) == 0;

    return false;
}


/** Removes the special files it names when it goes (a folder's recursive removal takes a socket for
    a folder and leaves it, and with it the folder). */
struct RemovedAfter
{
    ~RemovedAfter()
    {
        // The thing itself (unlink never follows a link); a folder or a regular file stays.
        for (const auto& f : files)
        {
            struct stat info {};
            const auto path = f.getFullPathName();
            if (::lstat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode) && ! S_ISREG (info.st_mode))
                ::unlink (path.toRawUTF8());
        }
    }

    juce::Array<juce::File> files;
};
} // namespace vntest::special
