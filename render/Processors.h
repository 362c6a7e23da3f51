#pragma once

// How many renders a batch starts at once by default: the processors this process may actually use,
// which in a container or a systemd slice is often far fewer than the machine has. Free of the
// framework.

#include <optional>
#include <string>

namespace render
{
/** The processors this process may keep busy: those its CPU affinity allows (taskset, cpusets), fewer
    where a cgroup CPU quota allows less (cgroup v2's cpu.max, v1's cpu.cfs_quota_us), a quota of 1.5
    processors counting as 2; at least 1. */
int usableProcessors();

/** The processors' worth of time per period that the cgroups of this process allow (quota / period,
    e.g. 1.5): the smallest quota on the way from its own cgroup up to the root of its hierarchy, over
    both cgroup versions; nothing where no quota is set or no cgroup file can be read.
    `root` prefixes every path read (/proc/self/mountinfo, /proc/self/cgroup and the cgroup files), so a
    test can lay out a system of its own; empty for this process. */
std::optional<double> cgroupCpuQuota (const std::string& root = {});
} // namespace render
