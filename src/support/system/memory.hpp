// Handing freed heap memory back to the system while a long conversion runs, freeing JSON
// values cheaply, and memory in huge pages for large data read through again and again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "support/core/value.hpp"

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

/// Sets `bytes` aside (again, after they were spent), in a few blocks, and on the first call
/// installs a handler that hands a block back when an allocation fails before std::bad_alloc is
/// thrown: the unwinding that follows runs destructors that allocate themselves (the JSON value
/// frees nested values through a list of its own), and with no room at all they would end the
/// process instead of letting the failure reach the caller as an error. An allocation that fails
/// inside such a destructor is never answered with an exception (that would end the process):
/// it takes a block and is tried again, or, with none left, waits a little while other threads
/// give memory back (up to about two seconds) before it is.
///
/// The handler is the process's one `std::new_handler` (`std::set_new_handler`), for every
/// allocation of the process, the host's own included. A handler the host installed before the
/// first call is kept and called when an allocation fails with no block left (it may free memory,
/// and the allocation is tried again); one installed after the first call replaces this handler,
/// and failures then unwind without the block. The Python module calls this when it loads, the
/// command-line host before each file it reads.
void keep_out_of_memory_reserve(std::size_t bytes = std::size_t{32} << 20);

/// The bytes of memory the machine has (its physical pages), or nothing where the system does
/// not say.
std::optional<std::size_t> physical_memory();

/// The bytes of address space the process may still take under its limit (RLIMIT_AS, as set by
/// `ulimit -v`), or nothing when it has none (or the room taken cannot be read).
std::optional<std::size_t> address_space_left();

/// Under an address-space limit, keeps the C library's allocator to one arena: each further
/// arena reserves 64 MB of address space for the thread that first needs it, which under a
/// limit of a few hundred MB leaves too little for the data itself. Without a limit it does
/// nothing (more arenas let threads allocate without waiting for each other).
void fit_allocator_to_address_space_limit();

/// Under an address-space limit, throws std::bad_alloc unless `bytes` of address space can be
/// taken now (they are reserved and handed back at once; no page is touched). For calls into
/// C code that does not survive an allocation failing half way (glibc's regcomp, which libmagic
/// calls for each pattern it tries, frees a block twice): with the room seen to be there before
/// the call, the failure is the caller's clean error instead of a crash. Without a limit (where
/// allocations do not fail: the system ends a process that takes too much) it does nothing.
void ensure_address_space(std::size_t bytes);

/// Asks the system to back the huge pages (2 MiB) that lie wholly inside `bytes` from `data`
/// with huge pages of memory, before they are first touched (Linux's transparent huge pages in
/// their "madvise" mode); a no-op elsewhere. Data written or read through page by page then
/// costs far fewer page faults and misses of the address translation cache.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

/// Frees a buffer of `allocate_in_huge_pages`.
struct HugePagesDelete {
    void operator()(unsigned char* p) const noexcept;
};
using HugePagesBuffer = std::unique_ptr<unsigned char[], HugePagesDelete>;

/// `bytes` (not set) aligned to huge pages and advised for them (see `advise_huge_pages`): for
/// large data read through again and again, which a processor reads at up to half again the
/// speed from huge pages. Throws std::bad_alloc.
HugePagesBuffer allocate_in_huge_pages(std::size_t bytes);

}  // namespace qavo::support
