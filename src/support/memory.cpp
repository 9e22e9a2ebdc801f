// Handing freed heap memory back to the system.
#include "support/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qavo::support {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qavo::support
