// The PNG writer's deflater of stripes of filtered rows, one a thread, reached here by its tests
// (which make deflaters at addresses of their choosing).
#pragma once

#include <cstddef>
#include <string>

namespace qavo_vodoziv::utils::detail {

/// A thread's means of deflating stripes of filtered rows (ISA-L's stream and buffers where the
/// build has ISA-L), made once and used for stripe after stripe.
struct StripeDeflater;

/// Bytes and alignment of a StripeDeflater, to make one in room of the caller's.
std::size_t stripe_deflater_bytes();
inline constexpr std::size_t kStripeDeflaterAlignment = 64;

/// A StripeDeflater made in `room` (`stripe_deflater_bytes()` bytes, aligned as above), and its
/// end. Making one raises std::bad_alloc when its buffers find no memory.
StripeDeflater* make_stripe_deflater(void* room);
void end_stripe_deflater(StripeDeflater* deflater) noexcept;

/// Appends the `len` filtered bytes at `in`, deflated as a stripe of a zlib stream (a run of
/// blocks ended on a whole byte, nothing in it referring to what came before; with `last`, the
/// stream's last block), to `out`. The bytes depend on the input alone: not on where the input
/// or the deflater lie in memory, nor on what the deflater deflated before. False when the build
/// has no deflater of stripes or it failed (the image is then written another way).
bool deflate_stripe(StripeDeflater& deflater, const unsigned char* in, std::size_t len, bool last, std::string& out);

}  // namespace qavo_vodoziv::utils::detail
