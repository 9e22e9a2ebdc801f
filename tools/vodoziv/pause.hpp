// Points where a test of the host holds it, to change a file at a known moment of its reading.
#pragma once

namespace vodoziv {

/// With VODOZIV_PAUSE_AT naming `point` (or a list of points, "look,chosen") and
/// VODOZIV_PAUSE_FIFO a FIFO, the first time the process reaches each point named it writes the
/// point's name and a newline into the FIFO, then waits until the FIFO has been opened for
/// writing and closed again; without them, nothing. One point is held at a time. The points:
/// "look" (before a file is first read), "digested" (after its bytes were digested for its
/// stamp, before it is prepared), "chosen" (after its road and a text's encoding were chosen,
/// before it is loaded), "first pass" (inside the streamed road's first pass), "write" (before a
/// prepared file is written), "second pass" (inside the streamed road's second pass) and "prune"
/// (after the chunks of files gone from disk were removed, before the run's last write commits).
void pause_point(const char* point);

}  // namespace vodoziv
