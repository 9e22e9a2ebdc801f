// Kept small blocks of a MuPDF context (see context_memory.hpp).
#include "qavo_vodoziv/loader/pdf/detail/context_memory.hpp"

#include <cstdlib>
#include <cstring>

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// Each block starts with a header holding its size class (0: a block of its own size, not
// kept), which keeps the caller's bytes aligned as the C library aligns them.
constexpr size_t kHeader = 16;

size_t& class_of(void* user) noexcept { return *reinterpret_cast<size_t*>(static_cast<char*>(user) - kHeader); }

void* user_of(void* base) noexcept { return static_cast<char*>(base) + kHeader; }

void* base_of(void* user) noexcept { return static_cast<char*>(user) - kHeader; }

}  // namespace

ContextMemory::~ContextMemory() {
    for (void*& head : kept_)
        while (head != nullptr) {
            void* next = *static_cast<void**>(head);
            std::free(base_of(head));
            head = next;
        }
}

void* ContextMemory::take(size_t size) {
    const size_t c = size == 0 ? 1 : (size + kGranule - 1) / kGranule;
    if (c <= kClasses) {
        if (void* p = kept_[c]) {
            kept_[c] = *static_cast<void**>(p);
            --count_[c];
            return p;
        }
        void* base = std::malloc(kHeader + c * kGranule);
        if (base == nullptr) return nullptr;
        void* p = user_of(base);
        class_of(p) = c;
        return p;
    }
    if (size > SIZE_MAX - kHeader) return nullptr;
    void* base = std::malloc(kHeader + size);
    if (base == nullptr) return nullptr;
    void* p = user_of(base);
    class_of(p) = 0;
    return p;
}

void ContextMemory::give(void* p) noexcept {
    if (p == nullptr) return;
    const size_t c = class_of(p);
    if (c != 0 && (count_[c] + 1) * c * kGranule <= kKeptBytesPerClass) {
        *static_cast<void**>(p) = kept_[c];
        kept_[c] = p;
        ++count_[c];
        return;
    }
    std::free(base_of(p));
}

void* ContextMemory::resize(void* p, size_t size) {
    if (p == nullptr) return take(size);
    const size_t c = class_of(p);
    if (c == 0) {
        if (size > SIZE_MAX - kHeader) return nullptr;
        void* base = std::realloc(base_of(p), kHeader + size);
        return base == nullptr ? nullptr : user_of(base);
    }
    if (size <= c * kGranule) return p;
    void* q = take(size);
    if (q == nullptr) return nullptr;  // the block stays the caller's, as realloc leaves it
    std::memcpy(q, p, c * kGranule);
    give(p);
    return q;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
