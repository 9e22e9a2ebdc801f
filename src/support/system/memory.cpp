// Handing freed heap memory back to the system; freeing JSON values; memory in huge pages.
#include "support/system/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <exception>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qavo::support {
namespace {

// The reserve, in a few blocks: threads that run out of memory at about the same time each
// find one for their own unwinding.
constexpr int kReserveBlocks = 8;
std::atomic<void*> g_reserve[kReserveBlocks] = {};
std::new_handler g_previous = nullptr;

/// Frees one block of the reserve; false when none is left.
bool spend_reserve_block() {
    for (auto& slot : g_reserve)
        if (void* block = slot.exchange(nullptr)) {
            std::free(block);
            return true;
        }
    return false;
}

// Waits of a thread whose unwinding found no memory and no reserve left (see below).
constexpr int kUnwindingWaits = 200;
constexpr auto kUnwindingWait = std::chrono::milliseconds(10);
thread_local int t_unwinding_waits = 0;

void on_allocation_failure() {
    if (std::uncaught_exceptions() > 0) {
        // A destructor run by an unwinding allocates (the JSON value frees nested values
        // through a list of its own); an exception thrown from it would end the process.
        // It takes a block and tries again; with none left it waits for other threads'
        // unwinding to give memory back, and tries again.
        if (spend_reserve_block()) return;
        if (t_unwinding_waits++ < kUnwindingWaits) {
            std::this_thread::sleep_for(kUnwindingWait);
            return;
        }
    } else if (spend_reserve_block()) {
        t_unwinding_waits = 0;
        throw std::bad_alloc();
    }
    if (g_previous != nullptr) {
        g_previous();  // it may free memory and return, and the allocation is tried again
        return;
    }
    t_unwinding_waits = 0;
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
    // One thread fills the reserve at a time; the others go on (threads starting together
    // would each map blocks and unmap those they lost, and every unmapping stops all threads).
    static std::mutex filling;
    std::unique_lock lock(filling, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::size_t block_bytes = bytes / kReserveBlocks;
    for (auto& slot : g_reserve) {
        if (slot.load() != nullptr) continue;
        void* block = std::malloc(block_bytes);
        if (block == nullptr) return;  // too little memory even for this: less is set aside
        void* expected = nullptr;
        if (!slot.compare_exchange_strong(expected, block)) std::free(block);
    }
}

namespace {

/// The address-space limit in bytes, or nothing when there is none.
std::optional<std::size_t> address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

void ensure_address_space(std::size_t bytes) {
    // The limit is read once: it is set for the process before it starts.
    static const bool limited = address_space_limit().has_value();
    if (!limited) return;
    void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    munmap(room, bytes);
}

std::optional<std::size_t> physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && size > 0) return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
#endif
    return std::nullopt;
}

std::optional<std::size_t> address_space_left() {
    const std::optional<std::size_t> limit = address_space_limit();
    if (!limit) return std::nullopt;
    // The process's whole mapped size, as the kernel counts it against the limit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) != 0) continue;
        const std::size_t taken = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;  // in kB
        return taken < *limit ? *limit - taken : 0;
    }
    return std::nullopt;
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef __linux__
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kHugePage - 1};
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void HugePagesDelete::operator()(unsigned char* p) const noexcept { ::operator delete(p, std::align_val_t{kHugePage}); }

HugePagesBuffer allocate_in_huge_pages(std::size_t bytes) {
    // Whole huge pages, so that the last one is advised too.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    HugePagesBuffer out(static_cast<unsigned char*>(::operator new(rounded, std::align_val_t{kHugePage})));
    advise_huge_pages(out.get(), rounded);
    return out;
}

void fit_allocator_to_address_space_limit() {
#if defined(__GLIBC__)
    if (address_space_limit()) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace qavo::support
