// Owners of reference-counted MuPDF objects, each dropped in the context that made it.
#pragma once

#include <mupdf/fitz.h>

#include <utility>

namespace qavo_vodoziv::loader::pdf::detail {

/// Owner of a reference-counted MuPDF object, dropped with `Drop` in the owning context.
template <class T, void (*Drop)(fz_context*, T*)>
class Handle {
public:
    Handle() = default;
    // Takes over one reference the caller already holds: no keep is made, and reset or the
    // destructor drops it in `ctx`.
    Handle(fz_context* ctx, T* ptr) noexcept : ctx_(ctx), ptr_(ptr) {}
    ~Handle() { reset(); }
    // The moved-from handle keeps its context but holds no object, so its destructor drops nothing
    // and the object is dropped once.
    Handle(Handle&& other) noexcept : ctx_(other.ctx_), ptr_(std::exchange(other.ptr_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        // Without this check a self-move would drop the object and then take back its dangling
        // pointer.
        if (this != &other) {
            // The old object is dropped in its own context before that context is replaced.
            reset();
            ctx_ = other.ctx_;
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Lends the pointer without giving up ownership: the caller must not drop it.
    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    fz_context* context() const noexcept { return ctx_; }
    // Calling reset twice is harmless, since the pointer is already null the second time.
    void reset() noexcept {
        if (ptr_) Drop(ctx_, ptr_);  // drop functions never throw
        ptr_ = nullptr;
    }

private:
    fz_context* ctx_ = nullptr;
    T* ptr_ = nullptr;
};

using DocumentHandle = Handle<fz_document, fz_drop_document>;
using PageHandle = Handle<fz_page, fz_drop_page>;
using StextPageHandle = Handle<fz_stext_page, fz_drop_stext_page>;
using PixmapHandle = Handle<fz_pixmap, fz_drop_pixmap>;
using BufferHandle = Handle<fz_buffer, fz_drop_buffer>;
using ImageHandle = Handle<fz_image, fz_drop_image>;
using DeviceHandle = Handle<fz_device, fz_drop_device>;
using OutputHandle = Handle<fz_output, fz_drop_output>;
using ColorspaceHandle = Handle<fz_colorspace, fz_drop_colorspace>;
using FontHandle = Handle<fz_font, fz_drop_font>;

}  // namespace qavo_vodoziv::loader::pdf::detail
