/*
 * Opens, reads, classifies and replaces files by path through POSIX calls. open gets a checked
 * descriptor from openRegularDescriptor and hands it to a RegularFileStream, which then owns and
 * closes it; read builds on open. whatIsAt works from the path alone, and isFolder and
 * moveInPlaceOf rest on its answer. Such an answer can be out of date by the next call, while a
 * descriptor stays on the file it was checked on.
 */
#include "RegularFiles.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Reads an open descriptor of a regular file; closes it when it goes. */
class RegularFileStream final : public juce::InputStream
{
public:
    // Takes over an open descriptor; totalLength stays the size at opening even if the file grows
    // later.
    RegularFileStream (int fdToUse, juce::int64 size) : fd (fdToUse), totalLength (size) {}
    ~RegularFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override  { return totalLength; }
    bool isExhausted() override            { return position >= totalLength; }
    juce::int64 getPosition() override     { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, totalLength, newPosition);
        return true;
    }

    int read (void* dest, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;

        for (;;)
        {
            // pread takes its offset from position, so setPosition needs no system call and the
            // descriptor's own offset plays no part.
            const auto n = ::pread (fd, dest, (size_t) maxBytes, (off_t) position);

            if (n < 0 && errno == EINTR)
                continue;

            // End of file and a read error both come back as 0; RegularFiles::read notices either
            // by the missing bytes.
            if (n <= 0)
                return 0;

            position += n;
            return (int) n;
        }
    }

private:
    const int fd;
    const juce::int64 totalLength;
    juce::int64 position = 0;
};

/** An open descriptor of the file when it is a regular file, else -1; its size in size. */
int openRegularDescriptor (const juce::File& file, juce::int64& size)
{
    if (file == juce::File())
        return -1;

    // Not waiting: opening a FIFO for reading without a writer would block until one comes.
    int fd = -1;
    do
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return -1;

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return -1;
    }

    // O_NONBLOCK was needed just for the open. On failure fd is closed here, because the caller
    // gets -1 and has nothing to close.
    const auto flags = ::fcntl (fd, F_GETFL);

    if (flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (fd);
        return -1;
    }

    size = (juce::int64) info.st_size;
    return fd;
}
} // namespace

namespace RegularFiles
{
bool isRegular (const juce::File& file)
{
    struct stat info {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> open (const juce::File& file)
{
    juce::int64 size = 0;
    const int fd = openRegularDescriptor (file, size);

    if (fd < 0)
        return {};

    return std::make_unique<RegularFileStream> (fd, size);
}

bool read (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes)
{
    data.reset();
    auto in = open (file);

    if (in == nullptr)
        return false;

    const auto size = in->getTotalLength();

    if (maxBytes >= 0 && size > maxBytes)
        return false;

    // An empty file skips this and succeeds with empty data. A file that shrank since opening
    // yields fewer bytes than size and fails as a whole.
    if (size > 0 && in->readIntoMemoryBlock (data, (ssize_t) size) != (size_t) size)
    {
        data.reset();
        return false;
    }

    // Nothing more than it held when opened: a file that grows meanwhile is read as it was.
    return true;
}

Kind whatIsAt (const juce::File& file)
{
    if (file == juce::File())
        return Kind::nothing;

    const auto name = file.getFullPathName();
    struct stat info {};

    // stat follows links, so a success describes what the link finally names. errno has to be
    // looked at before another call can change it.
    if (::stat (name.toRawUTF8(), &info) != 0)
    {
        if (errno == ELOOP)
            return Kind::linkLoop;

        if (errno == ENOENT || errno == ENOTDIR)
        {
            // Either the name is missing or it is a link whose target is; lstat looks at the link
            // itself and tells the two apart.
            struct stat link {};
            return ::lstat (name.toRawUTF8(), &link) == 0 && S_ISLNK (link.st_mode) ? Kind::danglingLink : Kind::nothing;
        }

        return Kind::unreachable;
    }

    if (S_ISREG (info.st_mode))   return Kind::regular;
    if (S_ISDIR (info.st_mode))   return Kind::folder;
    if (S_ISFIFO (info.st_mode))  return Kind::fifo;
    if (S_ISSOCK (info.st_mode))  return Kind::socket;
    return Kind::device;
}

bool isFolder (const juce::File& file)
{
    return whatIsAt (file) == Kind::folder;
}

bool isSpecial (Kind kind)
{
    return kind != Kind::nothing && kind != Kind::regular && kind != Kind::folder;
}

juce::String describe (Kind kind)
{
    switch (kind)
    {
        case Kind::nothing:       return "does not exist";
        case Kind::regular:       return "is a regular file";
        case Kind::folder:        return "is a folder";
        case Kind::fifo:          return "is a FIFO";
        case Kind::socket:        return "is a socket";
        case Kind::device:        return "is a device";
        case Kind::linkLoop:      return "is a link that leads back to itself";
        case Kind::danglingLink:  return "is a link to nothing";
        case Kind::unreachable:   return "cannot be reached";
    }

    return "is not a regular file";
}

bool moveInPlaceOf (const juce::File& source, const juce::File& target)
{
    // isFolder follows links, so a link to a folder is refused too. rename does not work across
    // file systems, and the result is then false.
    return source != juce::File() && target != juce::File() && ! isFolder (target)
        && ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}
} // namespace RegularFiles
