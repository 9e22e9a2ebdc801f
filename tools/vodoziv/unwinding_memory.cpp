// The program's operator new, which never fails a destructor run while an exception unwinds.
//
// Destructors allocate (the JSON value frees nested values through a list it allocates), and one
// that runs while an out-of-memory error unwinds, with memory still short, would throw from a
// destructor and end the process. This operator new serves such an allocation, when the C
// library has no memory left, from a block the program keeps for it; everything else is as the
// standard library's: the new-handler is called and std::bad_alloc thrown when it gives up.
// The block is in the program's image, so it is there whatever the memory at hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

// Under AddressSanitizer its own operator new stays: it checks every allocation.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAVO_VODOZIV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QAVO_VODOZIV_SANITIZED 1
#endif

#if !defined(QAVO_VODOZIV_SANITIZED)

namespace {

/// The block, handed out front to back; it starts over when all it handed out is back.
class UnwindingReserve {
public:
    void* take(std::size_t bytes) {
        bytes = (bytes + kAlign - 1) / kAlign * kAlign;
        std::lock_guard lock(mutex_);
        if (bytes > sizeof(block_) - used_) return nullptr;
        void* p = block_ + used_;
        used_ += bytes;
        ++live_;
        return p;
    }

    bool owns(const void* p) const {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto start = reinterpret_cast<std::uintptr_t>(block_);
        return at >= start && at < start + sizeof(block_);
    }

    void give_back() {
        std::lock_guard lock(mutex_);
        if (--live_ == 0) used_ = 0;
    }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    alignas(kAlign) unsigned char block_[std::size_t{4} << 20];
    std::size_t used_ = 0;
    std::size_t live_ = 0;
    std::mutex mutex_;
};

UnwindingReserve g_unwinding;

}  // namespace

void* operator new(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    for (;;) {
        if (void* p = std::malloc(bytes)) return p;
        if (std::uncaught_exceptions() > 0)
            if (void* p = g_unwinding.take(bytes)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    if (g_unwinding.owns(p)) return g_unwinding.give_back();
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

#endif
