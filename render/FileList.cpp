/*
 * Reads a whole list into memory and then cuts it at the separator into names; separately, it
 * hashes a name to a share number. A read error ends the work before any name is returned.
 */
#include "FileList.h"

#include "Error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace render
{
std::vector<std::string> readFileList (const std::string& path, char separator)
{
    const bool standardInput = path == "-";
    const auto shown = standardInput ? std::string ("the list on standard input") : path;
    const int fd = standardInput ? STDIN_FILENO : ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail ("cannot read " + shown + ": " + systemCause (errno));

    std::string text;
    char buffer[1 << 16];
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        // A signal can interrupt the read before any byte arrives, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            // Closing may overwrite errno, so the cause is saved first.
            const int cause = errno;
            if (! standardInput)
                ::close (fd);
            fail ("cannot read " + shown + ": " + systemCause (cause));
        }
        text.append (buffer, (size_t) got);
    }
    if (! standardInput)
        ::close (fd);

    std::vector<std::string> names;
    for (size_t start = 0; start < text.size();)
    {
        auto end = text.find (separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.push_back (end - start == 1 && text[start] == '-' ? std::string ("./-") : text.substr (start, end - start));
        // Steps over the separator; after a last entry without one, this passes the text's size
        // and ends the loop.
        start = end + 1;
    }
    return names;
}

int shardOf (std::string_view name, int shards)
{
    // The remainder runs from 0 to shards - 1: with 4 shares, a hash of 10 gives 10 % 4 + 1 = 3.
    return (int) (XXH64 (name.data(), name.size(), 0) % (XXH64_hash_t) shards) + 1;
}
} // namespace render
