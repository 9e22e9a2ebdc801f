// Points where a test of the host holds it, to change a file at a known moment of its reading.
#pragma once

namespace vodoziv {

/// With VODOZIV_PAUSE_AT naming `point` and VODOZIV_PAUSE_FIFO a FIFO, the first time the
/// process reaches `point` it writes the point's name and a newline into the FIFO, then waits
/// until the FIFO has been opened for writing and closed again; without them, nothing. The
/// points: "look" (before a file is first read), "digested" (after its bytes were digested for
/// its stamp, before it is prepared), "chosen" (after its road and a text's encoding were chosen,
/// before it is loaded), "first pass" (inside the streamed road's first pass), "write" (before a prepared
/// file is written) and "second pass" (inside the streamed road's second pass).
void pause_point(const char* point);

}  // namespace vodoziv
