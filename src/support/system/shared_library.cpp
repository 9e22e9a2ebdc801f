// Libraries opened on first use (see shared_library.hpp).
#include "support/system/shared_library.hpp"

#include <dlfcn.h>

namespace qavo::support {

// Names are tried in order, and only the last loader message is kept. RTLD_NODELETE keeps the
// library mapped after dlclose.
SharedLibrary::SharedLibrary(const std::string& what, std::initializer_list<const char*> names) : what_(what) {
    std::string why;
    for (const char* name : names) {
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle_ != nullptr) return;
        if (const char* error = ::dlerror()) why = error;
    }
    throw RuntimeError(what_ + " could not be loaded" + (why.empty() ? std::string() : ": " + why));
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::address(const char* name) const {
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) throw RuntimeError(what_ + " has no function " + name);
    return symbol;
}

}  // namespace qavo::support
