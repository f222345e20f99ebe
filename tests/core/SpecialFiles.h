#pragma once
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/** Things other than a regular file put at the name of one, the way a user's tools or another program
    can leave them there. */
namespace vntest::special
{
enum class What { nothing, fifo, socket, linkLoop, danglingLink, folder };

inline const char* describe (What w)
{
    const char* names[] = { "nothing", "a FIFO", "a socket", "a link loop", "a dangling link", "a folder" };
    return names[(int) w];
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
