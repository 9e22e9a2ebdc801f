// The interrupt check the host installs.
#include "support/system/interrupt.hpp"

#include <atomic>

namespace qavo::support {

namespace {
// Release on store and acquire on load: a thread that sees the check also sees everything written
// before it was installed.
std::atomic<InterruptCheck> g_check{nullptr};
std::atomic<bool> g_writes_stop{false};
}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

bool interrupt_requested() {
    InterruptCheck check = g_check.load(std::memory_order_acquire);
    // With no check installed, nothing is ever requested.
    return check != nullptr && check();
}

void check_interrupt() {
    if (interrupt_requested()) throw Interrupted("interrupted");
}

void set_writes_stop_on_interrupt(bool stop) { g_writes_stop.store(stop, std::memory_order_release); }

void check_interrupt_in_write() {
    // With writes that finish on request, nothing is raised here; later check_interrupt calls
    // still see the request.
    if (g_writes_stop.load(std::memory_order_acquire)) check_interrupt();
}

void rethrow_interruption() {
    try {
        // Rethrows the exception being handled, so it must be called inside a catch. Both stop
        // requests escape; any other exception is swallowed and the function returns.
        throw;
    } catch (const HostInterruption&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
    }
}

}  // namespace qavo::support
