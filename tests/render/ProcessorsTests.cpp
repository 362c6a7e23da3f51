/*
 * Checks how a processor quota is read from cgroup files, without touching the machine's own. Each
 * case writes a small tree of mount table, cgroup membership and quota files under a temporary
 * folder, then passes that folder to render::cgroupCpuQuota as the root of the file system. The
 * result is compared with the quota in processors, or with none. The cases cover both cgroup
 * versions, alone and mounted together.
 */
#include "render/Processors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace
{
/** A system of its own under a temporary folder: its mount table, its process's cgroups and the files of
    the cgroups, each given by its path and content. */
class FakeSystem
{
public:
    explicit FakeSystem (const std::map<std::string, std::string>& files)
    {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in them;
        // each object gets a folder of its own.
        std::string pattern = (fs::temp_directory_path() / "zi-cgroups-XXXXXX").string();
        root = ::mkdtemp (pattern.data());
        for (const auto& [path, text] : files)
        {
            // Joined as strings because the paths are absolute: the / operator of fs::path would
            // drop the root and lead to the real /proc and /sys.
            fs::create_directories (fs::path (root + path).parent_path());
            // The temporary stream closes at the end of the statement, so the content is on disk
            // before anything reads it.
            std::ofstream (root + path) << text;
        }
    }

    // The tree goes with the object, so the quota must be read while it is in scope.
    ~FakeSystem() { fs::remove_all (root); }

    std::string root;
};

const std::string v2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The memory line is there to be passed over: only the cpu controller's mount leads to quota
// files.
const std::string v1Mounts = "31 23 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                             "32 23 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
} // namespace

TEST (Processors, CgroupQuotaIsTheSmallestOnTheWayToTheRoot)
{
    const struct
    {
        const char* what;
        // Absolute path to content. A quota is time over period: 200000 over 100000 gives 2.0, and
        // "max" or -1 sets none. In the escaped mount point, \040 is the space and the 2 after it
        // belongs to the name, giving "/mnt/cg 2".
        std::map<std::string, std::string> files;
        // In processors; nullopt means no limit, which is not the same as 0.
        std::optional<double> quota;
    } cases[] {
        { "v2: a pod's limit holds for the container under it",
          { { "/proc/self/mountinfo", v2Mount },
            { "/proc/self/cgroup", "0::/kubepods/pod1/c1\n" },
            { "/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "max 100000\n" },
            { "/sys/fs/cgroup/kubepods/pod1/cpu.max", "200000 100000\n" },
            { "/sys/fs/cgroup/kubepods/cpu.max", "max 100000\n" } },
          2.0 },
        { "v2: a fraction of a processor, the own cgroup the tighter",
          { { "/proc/self/mountinfo", v2Mount },
            { "/proc/self/cgroup", "0::/a/b\n" },
            { "/sys/fs/cgroup/a/b/cpu.max", "150000 100000\n" },
            { "/sys/fs/cgroup/a/cpu.max", "400000 100000\n" } },
          1.5 },
        { "v2: no quota anywhere",
          { { "/proc/self/mountinfo", v2Mount },
            { "/proc/self/cgroup", "0::/a\n" },
            { "/sys/fs/cgroup/a/cpu.max", "max 100000\n" } },
          std::nullopt },
        { "v2 in a container's namespace: its own cgroup is the mount's root",
          { { "/proc/self/mountinfo", v2Mount }, { "/proc/self/cgroup", "0::/\n" }, { "/sys/fs/cgroup/cpu.max", "50000 100000\n" } },
          0.5 },
        { "v1: the cpu controller's mount shows only the container's part of the hierarchy",
          { { "/proc/self/mountinfo", "31 23 0:27 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpuacct,cpu\n" },
            { "/proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n" } },
          3.0 },
        { "v1: -1 is no quota, the parent's holds",
          { { "/proc/self/mountinfo", v1Mounts },
            { "/proc/self/cgroup", "4:cpu,cpuacct:/batch/job\n3:memory:/batch/job\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "100000\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "50000\n" } },
          2.0 },
        { "both versions mounted: the tighter of the two",
          { { "/proc/self/mountinfo", v1Mounts + v2Mount },
            { "/proc/self/cgroup", "4:cpu,cpuacct:/\n0::/x\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "400000\n" },
            { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n" },
            { "/sys/fs/cgroup/x/cpu.max", "100000 100000\n" } },
          1.0 },
        { "a mount point whose name holds a space, as the kernel escapes it",
          { { "/proc/self/mountinfo", "30 23 0:26 / /mnt/cg\\0402 rw - cgroup2 cgroup2 rw\n" },
            { "/proc/self/cgroup", "0::/\n" },
            { "/mnt/cg 2/cpu.max", "250000 100000\n" } },
          2.5 },
        { "no cgroup filesystem at all", { { "/proc/self/mountinfo", "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n" } }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        // A new tree for each case, so no quota file is left over from the one before.
        const FakeSystem system (c.files);
        const auto quota = render::cgroupCpuQuota (system.root);
        // Must be an ASSERT: the comparison below dereferences quota, which has to hold a value
        // whenever the case expects one.
        ASSERT_EQ (quota.has_value(), c.quota.has_value()) << c.what;
        if (c.quota)
            EXPECT_DOUBLE_EQ (*quota, *c.quota) << c.what;
    }
}
