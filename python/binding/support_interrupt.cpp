// Ctrl-C during C++ work: a SIGINT handler placed in front of Python's own marks a pending
// interrupt, the library's long loops see it through the installed check and stop, and the
// binding raises what Python's handler raises (KeyboardInterrupt by default).
#include <pthread.h>

#include <csignal>

#include <atomic>

#include "base/stage_binding.hpp"
#include "support/system/interrupt.hpp"

namespace qavo::binding {

namespace {

std::atomic<bool> g_pending{false};
struct sigaction g_previous {};

// Runs in signal context: only the flag and the previous handler (Python's, which notes the
// signal for the interpreter's main loop).
extern "C" void on_sigint(int sig, siginfo_t* info, void* uctx) {
    g_pending.store(true, std::memory_order_relaxed);
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(sig, info, uctx);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(sig);
    }
}

// A program that is ending stops the library's work in threads other than its main one too
// (see gil.hpp).
bool pending() {
    return g_pending.load(std::memory_order_relaxed) ||
           (g_exiting.load(std::memory_order_relaxed) && PyThread_get_thread_ident() != g_main_thread_ident.load());
}

// Places our handler in front of the one Python installed. Only in front of a Python handler:
// with the default action (or SIGINT ignored) the host has chosen what Ctrl-C does, and that
// stays. Python code may install a handler of its own later (signal.signal, asyncio.run does
// for its run): ours then goes in front again at the next call into the library.
void place_handler() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &on_sigint) return;
    if (!(current.sa_flags & SA_SIGINFO) && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) return;
    // The handler reads g_previous: no SIGINT on this thread while it changes.
    sigset_t only_int, old;
    sigemptyset(&only_int);
    sigaddset(&only_int, SIGINT);
    pthread_sigmask(SIG_BLOCK, &only_int, &old);
    g_previous = current;
    struct sigaction ours {};
    ours.sa_sigaction = &on_sigint;
    ours.sa_flags = SA_SIGINFO | (current.sa_flags & SA_ONSTACK);
    sigemptyset(&ours.sa_mask);
    ::sigaction(SIGINT, &ours, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void begin_interruptible_work() {
    g_pending.store(false, std::memory_order_relaxed);
    place_handler();
}

void raise_interruption() {
    g_pending.store(false, std::memory_order_relaxed);
    // Python's handler decides what the signal raises; it raises nothing when a host handler
    // chose to ignore it, and the stopped work still reports the stop.
    if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
}

}  // namespace qavo::binding

void init_support_interrupt(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace support = qavo::support;
    place_handler();
    support::set_interrupt_check(&pending);
    // Ctrl-C during a store write leaves the store as it was and raises at once, rather than
    // answering a finished write the caller never sees.
    support::set_writes_stop_on_interrupt(true);
    qavo::binding::Module(m).def("_interrupt_pending", [] { return g_pending.load(std::memory_order_relaxed); });
}
