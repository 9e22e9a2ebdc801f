// A C library opened when first needed instead of when the program starts: libraries that
// pull in dozens of others (libvips, librsvg) cost every run their loading time otherwise.
#pragma once

#include <initializer_list>
#include <string>

#include "support/core/errors.hpp"

namespace qavo::support {

class SharedLibrary {
public:
    /// Opens the first of `names` that loads, resolving its symbols now. The library stays in
    /// the process after this object is gone (libraries that register GLib types cannot be
    /// unloaded). RuntimeError naming `what` and the loader's message when none loads.
    SharedLibrary(const std::string& what, std::initializer_list<const char*> names);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    /// The function `name` of the library, typed as `F` (write `decltype(::name)`);
    /// RuntimeError when the library has no such symbol.
    template <class F>
    F* function(const char* name) const {
        return reinterpret_cast<F*>(address(name));
    }

private:
    void* address(const char* name) const;

    std::string what_;
    void* handle_ = nullptr;
};

}  // namespace qavo::support
