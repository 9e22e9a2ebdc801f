// Handing freed heap memory back to the system while a long conversion runs.
#pragma once

namespace qavo::support {

/// Returns the heap's free pages to the system where the C library allows it (glibc keeps
/// freed small blocks for reuse by malloc alone, so memory freed by one allocator would not
/// serve another, such as Python's object allocator). A no-op elsewhere.
void release_free_memory();

}  // namespace qavo::support
