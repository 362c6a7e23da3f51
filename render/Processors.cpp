#include "Processors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
/** Where a cgroup hierarchy is mounted: the part of the hierarchy it shows (`root`) at `point`. */
struct Mount
{
    std::string root, point;
};

/** A path in /proc/self/mountinfo, where the kernel writes a space, tab, newline or backslash as \ooo. */
std::string unescaped (const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i)
    {
        const auto octal = [&] (size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal (i + 1) && octal (i + 2) && octal (i + 3))
        {
            out += (char) ((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        }
        else
        {
            out += field[i];
        }
    }
    return out;
}

bool listHas (const std::string& commaSeparated, const std::string& item)
{
    std::istringstream items (commaSeparated);
    for (std::string each; std::getline (items, each, ',');)
        if (each == item)
            return true;
    return false;
}

/** The folder of the cgroup at `path` (as /proc/self/cgroup names it) under `mount`; nothing where the
    mount does not show it (a container that sees only its own part of the hierarchy). */
std::optional<std::string> folderOf (const Mount& mount, const std::string& path)
{
    if (mount.root == "/")
        return mount.point + (path == "/" ? "" : path);
    if (path == mount.root)
        return mount.point;
    if (path.rfind (mount.root + "/", 0) == 0)
        return mount.point + path.substr (mount.root.size());
    return std::nullopt;
}

std::optional<double> quotaOf (const std::string& quotaText, const std::string& periodText)
{
    try
    {
        size_t quotaEnd = 0, periodEnd = 0;
        const double quota = std::stod (quotaText, &quotaEnd), period = std::stod (periodText, &periodEnd);
        if (quotaEnd == quotaText.size() && periodEnd == periodText.size() && quota > 0.0 && period > 0.0)
            return quota / period;
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt; // "max", v1's -1, or nothing readable: no limit here
}

/** cgroup v2: "max 100000" or "150000 100000" in cpu.max. */
std::optional<double> quotaV2 (const std::string& folder)
{
    std::ifstream file (folder + "/cpu.max");
    std::string quota, period;
    if (! (file >> quota >> period))
        return std::nullopt;
    return quotaOf (quota, period);
}

/** cgroup v1: microseconds per period in cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us. */
std::optional<double> quotaV1 (const std::string& folder)
{
    std::ifstream quotaFile (folder + "/cpu.cfs_quota_us"), periodFile (folder + "/cpu.cfs_period_us");
    std::string quota, period;
    if (! (quotaFile >> quota) || ! (periodFile >> period))
        return std::nullopt;
    return quotaOf (quota, period);
}

/** The smallest quota from the cgroup's own folder up to the mount's: a parent's limit holds for every
    cgroup under it (a container's pod, a user's slice). */
template <typename Read>
std::optional<double> smallestUpwards (const std::string& root, const Mount& mount, const std::string& path, Read&& read)
{
    const auto own = folderOf (mount, path);
    if (! own)
        return std::nullopt;

    std::optional<double> smallest;
    for (auto folder = *own;;)
    {
        if (const auto q = read (root + folder); q && (! smallest || *q < *smallest))
            smallest = q;
        if (folder.size() <= mount.point.size())
            break;
        folder = folder.substr (0, folder.rfind ('/'));
        if (folder.size() < mount.point.size())
            folder = mount.point;
    }
    return smallest;
}
} // namespace

std::optional<double> cgroupCpuQuota (const std::string& root)
{
    // Where the hierarchies are mounted: cgroup2, and the v1 hierarchy that holds the cpu controller.
    std::optional<Mount> v2, v1;
    std::ifstream mountinfo (root + "/proc/self/mountinfo");
    for (std::string line; std::getline (mountinfo, line);)
    {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::istringstream fields (line);
        std::vector<std::string> f;
        for (std::string each; fields >> each;)
            f.push_back (each);
        const auto dash = std::find (f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4)
            continue;
        const Mount mount { unescaped (f[3]), unescaped (f[4]) };
        if (dash[1] == "cgroup2" && ! v2)
            v2 = mount;
        else if (dash[1] == "cgroup" && listHas (dash[3], "cpu") && ! v1)
            v1 = mount;
    }

    // Where this process is in each: "0::/path" for v2, "N:cpu,cpuacct:/path" for v1.
    std::optional<std::string> v2Path, v1Path;
    std::ifstream cgroups (root + "/proc/self/cgroup");
    for (std::string line; std::getline (cgroups, line);)
    {
        const auto first = line.find (':'), second = first == std::string::npos ? first : line.find (':', first + 1);
        if (second == std::string::npos)
            continue;
        const auto controllers = line.substr (first + 1, second - first - 1);
        const auto path = line.substr (second + 1);
        if (line.compare (0, first, "0") == 0 && controllers.empty())
            v2Path = path;
        else if (listHas (controllers, "cpu"))
            v1Path = path;
    }

    std::optional<double> smallest;
    for (const auto& q : { v2 && v2Path ? smallestUpwards (root, *v2, *v2Path, quotaV2) : std::nullopt,
                           v1 && v1Path ? smallestUpwards (root, *v1, *v1Path, quotaV1) : std::nullopt })
        if (q && (! smallest || *q < *smallest))
            smallest = q;
    return smallest;
}

int usableProcessors()
{
    // The affinity mask, in a set large enough for the machine (the fixed cpu_set_t holds 1024).
    int allowed = 0;
    for (int size = 1024; size <= (1 << 20); size *= 2)
    {
        cpu_set_t* set = CPU_ALLOC ((size_t) size);
        if (set == nullptr)
            break;
        const auto bytes = CPU_ALLOC_SIZE ((size_t) size);
        const int result = ::sched_getaffinity (0, bytes, set);
        const int cause = errno;
        if (result == 0)
            allowed = CPU_COUNT_S (bytes, set);
        CPU_FREE (set);
        if (result == 0 || cause != EINVAL)
            break;
    }
    if (allowed <= 0)
        allowed = (int) std::max (1L, ::sysconf (_SC_NPROCESSORS_ONLN));

    if (const auto quota = cgroupCpuQuota())
        allowed = (int) std::ceil (std::min (*quota, (double) allowed));
    return std::max (1, allowed);
}
} // namespace render
