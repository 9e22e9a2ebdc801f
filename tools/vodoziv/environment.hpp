// Settings the host reads from its environment.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vodoziv {

/// The whole number `variable` is set to, or `fallback` when it is unset, empty or not a number.
inline std::uint64_t number_from_environment(const char* variable, std::uint64_t fallback) {
    const char* v = std::getenv(variable);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<std::uint64_t>(n) : fallback;
}

}  // namespace vodoziv
