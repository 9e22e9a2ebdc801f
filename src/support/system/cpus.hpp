// How many CPUs this process may keep busy: the processors it may run on, fewer when a
// cgroup CPU quota allows less time than they offer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qavo::support::cpus {

/// CPUs the process may use, at least 1: the processors of its affinity mask, capped by the
/// CPU quota of its cgroup (rounded up) when one is set. Read once, on first use.
size_t usable_cpus();

/// The CPUs a quota in `cpu.max` form ("max 100000" or "<quota> <period>") allows; none
/// when the text sets no quota or cannot be read.
std::optional<double> quota_from_cpu_max(std::string_view text);

/// The CPUs a cgroup v1 quota allows ("-1" for none, else microseconds per period).
std::optional<double> quota_from_cfs(std::string_view quota_us, std::string_view period_us);

/// `processors` capped by `quota` CPUs (rounded up), at least 1.
size_t cpus_within(size_t processors, std::optional<double> quota);

}  // namespace qavo::support::cpus
