/*
 * Decides whether two paths lead to one file, first by comparing resolved names, then by device
 * and inode.
 */
#include "FileNames.h"

#include "Report.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace render
{
std::string resolved (const std::string& path)
{
    char real[PATH_MAX];
    if (::realpath (path.c_str(), real) != nullptr)
        return real;
    // realpath fails when the last component does not exist, so the folder is resolved alone and
    // the name put back after it.
    const auto target = throughLinks (path);
    const auto folder = folderOf (target);
    const auto name = target.substr (target.rfind ('/') == std::string::npos ? 0 : target.rfind ('/') + 1);
    return (::realpath (folder.c_str(), real) != nullptr ? std::string (real) : absolutePath (folder)) + "/" + name;
}

std::optional<FileId> identity (const std::string& path)
{
    struct stat st
    {
    };
    if (::stat (path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId { st.st_dev, st.st_ino };
}

bool sameFile (const std::string& a, const std::string& b)
{
    if (resolved (a) == resolved (b))
        return true;
    // Hard links have different resolved names but share an inode; a path that cannot be examined
    // matches nothing here.
    const auto x = identity (a), y = identity (b);
    return x && y && *x == *y;
}
} // namespace render
