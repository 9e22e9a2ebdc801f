// Room left on the calling thread's stack, for walks that recurse into nested input.
#pragma once

#include <cstddef>

namespace qavo::support {

/// Stack a recursive walk keeps free below its deepest frame for the work that follows it
/// (allocating, unwinding an exception, raising a Python error, copying what it built).
inline constexpr size_t kStackReserve = 128 * 1024;

/// Whether more than `reserve` bytes of the calling thread's stack lie below the caller's
/// frame. A host thread may have far less stack than the main thread (a Python thread given
/// `threading.stack_size(256 * 1024)`), so a depth bound alone cannot keep a walk inside it.
/// True where the thread's stack bounds cannot be read.
bool stack_has_room(size_t reserve = kStackReserve);

}  // namespace qavo::support
