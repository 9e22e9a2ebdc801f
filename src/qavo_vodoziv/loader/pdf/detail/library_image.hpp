// Data built into the library's own image (its fonts above all).
#pragma once

namespace qavo_vodoziv::loader::pdf::detail {

/// True when `p` points into the loaded image of the library itself (data compiled into it,
/// such as MuPDF's built-in fonts), as opposed to memory made while running. False where the
/// build cannot tell.
bool is_library_data(const void* p) noexcept;

}  // namespace qavo_vodoziv::loader::pdf::detail
