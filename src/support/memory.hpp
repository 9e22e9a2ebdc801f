// Handing freed heap memory back to the system while a long conversion runs, and freeing
// JSON values cheaply.
#pragma once

#include <cstddef>

#include "support/value.hpp"

namespace qavo::support {

/// Returns the heap's free pages to the system where the C library allows it (glibc keeps
/// freed small blocks for reuse by malloc alone, so memory freed by one allocator would not
/// serve another, such as Python's object allocator). A no-op elsewhere.
void release_free_memory();

/// Empties `v` (null afterwards), freeing its nested lists and maps from the innermost out.
/// The JSON library frees each list or map through a work list it allocates for that one
/// alone; a value of many small containers (element metadata, a list of element maps) is
/// freed with far fewer allocations this way. Nesting past a few levels is left to the
/// library, so that the walk's own depth stays small.
void release_value(Value& v) noexcept;

/// Sets a block of `bytes` aside (again, after it was spent) and, on the first call, installs a
/// handler that hands the block back when an allocation fails before std::bad_alloc is thrown:
/// the unwinding that follows runs destructors that allocate themselves (the JSON value frees
/// nested values through a list of its own), and with no room at all they would end the process
/// instead of letting the failure reach the caller as an error.
///
/// The handler is the process's one `std::new_handler` (`std::set_new_handler`), for every
/// allocation of the process, the host's own included. A handler the host installed before the
/// first call is kept and called when an allocation fails with no block left (it may free memory,
/// and the allocation is tried again); one installed after the first call replaces this handler,
/// and failures then unwind without the block. The Python module calls this when it loads, the
/// command-line host before each file it reads.
void keep_out_of_memory_reserve(std::size_t bytes = std::size_t{32} << 20);

}  // namespace qavo::support
