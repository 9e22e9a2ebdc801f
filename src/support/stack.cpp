#include "support/stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace qavo::support {

namespace {

/// The lowest address of the calling thread's stack, 0 where it cannot be read.
std::uintptr_t stack_low_end() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    size_t size = 0;
    std::uintptr_t low = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<std::uintptr_t>(addr);
    pthread_attr_destroy(&attr);
    return low;
}

}  // namespace

bool stack_has_room(size_t reserve) {
    thread_local const std::uintptr_t low = stack_low_end();
    if (low == 0) return true;
    // The frame address is the real stack even where a sanitizer moves locals elsewhere.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low && here - low > reserve;
}

}  // namespace qavo::support
