// Room left on the calling thread's stack (see stack.hpp).
#include "support/system/stack.hpp"

#include <cstdint>

// The bounds of a thread's stack are read through glibc's pthread extension; elsewhere they are
// not read, and walks rely on their depth bounds alone.
#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace qavo::support {

#if defined(__GLIBC__)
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
#else
bool stack_has_room(size_t) { return true; }
#endif

}  // namespace qavo::support
