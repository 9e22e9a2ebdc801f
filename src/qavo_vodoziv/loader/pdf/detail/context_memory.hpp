// The memory of one MuPDF context: small blocks it frees are kept for its next requests.
#pragma once

#include <mupdf/fitz.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace qavo_vodoziv::loader::pdf::detail {

/// MuPDF's allocator for one context, used by one thread at a time as the context is. Reading a
/// page makes and frees tens of thousands of small objects in bursts (operands, text and path
/// objects, structured-text nodes), more than the C library's per-thread cache holds, so most
/// went through its general allocator and its merging of free chunks. Here each block is one
/// block of the C library with a header naming its size class; blocks freed are kept per class,
/// up to a bound of bytes, and handed out again. Any block may be freed through any context's
/// allocator (it is a block of the C library either way); kept blocks are released when this
/// is destroyed, which must be after the context is dropped.
class ContextMemory {
public:
    ContextMemory() = default;
    ~ContextMemory();
    ContextMemory(const ContextMemory&) = delete;
    ContextMemory& operator=(const ContextMemory&) = delete;

    fz_alloc_context* allocator() noexcept { return &alloc_; }

    /// Size classes: blocks of up to kClasses * kGranule bytes are kept.
    static constexpr size_t kGranule = 16;
    static constexpr size_t kClasses = 64;
    /// Bytes kept at most per class.
    static constexpr size_t kKeptBytesPerClass = size_t{64} << 10;

private:
    void* take(size_t size);
    void give(void* p) noexcept;
    void* resize(void* p, size_t size);

    static void* on_malloc(void* user, size_t size) { return static_cast<ContextMemory*>(user)->take(size); }
    static void* on_realloc(void* user, void* p, size_t size) { return static_cast<ContextMemory*>(user)->resize(p, size); }
    static void on_free(void* user, void* p) { static_cast<ContextMemory*>(user)->give(p); }

    std::array<void*, kClasses + 1> kept_{};  // each kept block holds the next one's address
    std::array<uint32_t, kClasses + 1> count_{};
    fz_alloc_context alloc_{this, &ContextMemory::on_malloc, &ContextMemory::on_realloc, &ContextMemory::on_free};
};

}  // namespace qavo_vodoziv::loader::pdf::detail
