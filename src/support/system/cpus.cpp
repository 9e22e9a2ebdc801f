// CPUs the process may use (see cpus.hpp).
#include "support/system/cpus.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qavo::support::cpus {
namespace {

// Strips spaces, tabs and newlines at both ends, so a file read as "150000 100000\n" compares and
// parses without its line end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Answers a value only when the whole trimmed text is one decimal integer: "max" fails in
// from_chars and "12x" stops before the end, so both give nullopt.
std::optional<long long> whole_number(std::string_view s) {
    s = trim(s);
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

#if defined(__linux__)
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the CPUs in this thread's affinity mask; if that call fails or finds none, falls back to
// hardware_concurrency, raised to 1 because it may answer 0.
size_t affinity_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The smallest quota on the way from the process's cgroup up to the root: a parent's
// quota bounds its children.
std::optional<double> cgroup_quota() {
    const auto table = read_text("/proc/self/cgroup");
    if (!table) return std::nullopt;
    std::optional<double> best;
    auto keep = [&](std::optional<double> q) {
        if (q && (!best || *q < *best)) best = q;
    };
    std::istringstream lines(*table);
    for (std::string line; std::getline(lines, line);) {
        // "<id>:<controllers>:<path>"
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (path.empty() || path[0] != '/') continue;
        // A cgroup v2 entry has hierarchy id 0 and an empty controller list.
        const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
        bool v1 = false;
        // Splits the controllers on commas and marks v1 only when "cpu" is a whole item:
        // "cpu,cpuacct" matches, "cpuset" does not.
        for (size_t p = 0; p <= controllers.size();) {
            size_t q = controllers.find(',', p);
            if (q == std::string::npos) q = controllers.size();
            if (controllers.compare(p, q - p, "cpu") == 0) v1 = true;
            p = q + 1;
        }
        if (!v2 && !v1) continue;
        // Walks from the process's cgroup up to the root, for example "/a/b", then "/a", then "/",
        // keeping the smallest quota found on the way.
        for (;;) {
            // The root maps to an empty suffix, so the file read is "/sys/fs/cgroup/cpu.max"
            // rather than one with a doubled slash.
            const std::string dir = path == "/" ? std::string() : path;
            if (v2) {
                if (auto t = read_text("/sys/fs/cgroup" + dir + "/cpu.max")) keep(quota_from_cpu_max(*t));
            } else {
                // The first v1 mount that has both files gives the quota; the other mount is then
                // skipped.
                for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
                    auto quota = read_text(std::string(root) + dir + "/cpu.cfs_quota_us");
                    auto period = read_text(std::string(root) + dir + "/cpu.cfs_period_us");
                    if (quota && period) {
                        keep(quota_from_cfs(*quota, *period));
                        break;
                    }
                }
            }
            if (path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return best;
}
#endif

}  // namespace

std::optional<double> quota_from_cpu_max(std::string_view text) {
    text = trim(text);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = whole_number(text.substr(0, space));  // "max": no quota
    const auto period = whole_number(text.substr(space + 1));
    // "150000 100000" gives 1.5; "max 100000" or a zero or negative field gives no quota.
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> quota_from_cfs(std::string_view quota_us, std::string_view period_us) {
    const auto quota = whole_number(quota_us);
    const auto period = whole_number(period_us);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

size_t cpus_within(size_t processors, std::optional<double> quota) {
    size_t n = std::max<size_t>(processors, 1);
    // The quota is rounded up and kept at least 1: with 8 processors and a quota of 1.5 the answer
    // is 2, and a quota of 0.2 gives 1. Subtracting 1e-9 keeps a quota that lands a hair above a
    // whole number, such as 2.0000000001, at 2.
    if (quota && *quota > 0) n = std::min(n, static_cast<size_t>(std::max(1.0, std::ceil(*quota - 1e-9))));
    return n;
}

size_t usable_cpus() {
    // Worked out once, on the first call, and then shared by all threads; a later change to the
    // affinity mask or the cgroup limits is not seen.
    static const size_t cpus = [] {
#if defined(__linux__)
        return cpus_within(affinity_processors(), cgroup_quota());
#else
        return static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()));
#endif
    }();
    return cpus;
}

}  // namespace qavo::support::cpus
