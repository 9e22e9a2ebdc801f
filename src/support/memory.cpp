// Handing freed heap memory back to the system.
#include "support/memory.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qavo::support {
namespace {

std::atomic<void*> g_reserve{nullptr};
std::new_handler g_previous = nullptr;

void on_allocation_failure() {
    if (void* block = g_reserve.exchange(nullptr)) {
        std::free(block);
        throw std::bad_alloc();
    }
    if (g_previous != nullptr) {
        g_previous();  // it may free memory and return, and the allocation is tried again
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keep_out_of_memory_reserve(std::size_t bytes) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previous = std::set_new_handler(&on_allocation_failure); });
    if (g_reserve.load() != nullptr) return;
    void* block = std::malloc(bytes);
    if (block == nullptr) return;  // too little memory even for this: nothing is set aside
    void* expected = nullptr;
    if (!g_reserve.compare_exchange_strong(expected, block)) std::free(block);
}

}  // namespace qavo::support
