// The owner of a C library's object: a std::unique_ptr whose deleter calls the library's own
// free (or unref) function, written once for every library.
#pragma once

#include <memory>

namespace qavo::support {

/// The deleter that hands an object to `Free`, a C library's function that releases it.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

/// An owner of a `T` that `Free` releases.
template <class T, auto Free>
using CPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace qavo::support
