// Handing freed heap memory back to the system; freeing JSON values.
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

/// Levels below a released value that are emptied by `release_value`; deeper ones are freed
/// by the JSON library.
constexpr int kReleaseDepth = 16;

void empty_containers(Value& v, int depth) noexcept {
    if (v.is_array()) {
        auto& items = v.get_ref<Value::array_t&>();
        if (depth < kReleaseDepth)
            for (Value& item : items)
                if (item.is_structured()) empty_containers(item, depth + 1);
        items.clear();
    } else if (v.is_object()) {
        auto& members = v.get_ref<Value::object_t&>();
        if (depth < kReleaseDepth)
            for (auto& member : members)
                if (member.second.is_structured()) empty_containers(member.second, depth + 1);
        members.clear();
    }
}

}  // namespace

void release_value(Value& v) noexcept {
    empty_containers(v, 0);
    v = nullptr;
}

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
