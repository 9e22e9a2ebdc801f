// Releasing and taking back the GIL around library work, safe while the interpreter shuts down.
//
// A thread that takes the GIL after the interpreter began to finalise (a daemon thread still
// inside a load when the program ends) is ended by CPython with pthread_exit. That unwinds the
// C++ stack by force, through destructors (noexcept) and handlers that cannot let it pass, and
// ends the whole process with std::terminate. So when the program ends (an `atexit` handler,
// which runs before finalising), a library thread parks instead of taking the GIL, until the
// process ends (what Python itself does from 3.14 on); and threads already waiting for the GIL
// are let through first, so that none is left waiting when finalising begins.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace qavo::binding {

/// The thread that runs the program's main code (set when the module loads): the one that
/// finalises the interpreter, and so the one thread never parked.
inline std::atomic<unsigned long> g_main_thread_ident{0};
/// Set by an `atexit` handler, before the interpreter begins to finalise: from then on no other
/// thread starts to wait for the GIL in the library.
inline std::atomic<bool> g_exiting{false};
/// Threads of the library working without the GIL, or waiting to take it back: the `atexit`
/// handler stops the work (the library's loops see the program ending as a request to stop)
/// and waits for them to finish or park, so that none runs on while the process tears down
/// what the library uses, nor waits for the GIL when finalising begins.
inline std::atomic<int> g_busy_threads{0};

/// True once the interpreter has begun to shut down.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// True when the calling thread, which does not hold the GIL, must not take it: the program
/// is ending and this is not the thread that ends it.
inline bool must_not_take_gil() {
    if (!g_exiting.load() && !interpreter_finalizing()) return false;
    const unsigned long main = g_main_thread_ident.load(std::memory_order_relaxed);
    return main == 0 || PyThread_get_thread_ident() != main;
}

/// Never returns: the calling thread waits for the process to end.
[[noreturn]] inline void park_thread_for_exit() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

/// Takes the GIL for a thread counted in `g_busy_threads` (which it then leaves), or parks it
/// when the program is ending. Counted first, then checked: the `atexit` handler either sees
/// the thread busy and waits for it, or the thread sees the program ending.
inline void take_gil_or_park(PyThreadState* state) {
    if (must_not_take_gil()) {
        g_busy_threads.fetch_sub(1);
        park_thread_for_exit();
    }
    PyEval_RestoreThread(state);
    g_busy_threads.fetch_sub(1);
}

/// Releases the GIL for its lifetime. `restore()` takes it back outside any destructor (the
/// normal road); the destructor takes it back when `restore` was not reached (the end of a
/// scope, or an error on its way). Either parks the thread when the interpreter is shutting down.
class GilRelease {
public:
    GilRelease() {
        g_busy_threads.fetch_add(1);
        state_ = PyEval_SaveThread();
    }
    ~GilRelease() {
        if (state_ != nullptr) restore();
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

    void restore() { take_gil_or_park(std::exchange(state_, nullptr)); }

private:
    PyThreadState* state_;
};

/// `pybind11::gil_scoped_acquire` for a thread that may not hold the GIL, parking the thread
/// instead when the interpreter is shutting down.
class GilAcquire {
public:
    GilAcquire() {
        if (PyGILState_Check() != 0) {  // held already: nothing to wait for
            gil_.emplace();
            return;
        }
        g_busy_threads.fetch_add(1);
        if (must_not_take_gil()) {
            g_busy_threads.fetch_sub(1);
            park_thread_for_exit();
        }
        gil_.emplace();
        g_busy_threads.fetch_sub(1);
    }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    std::optional<pybind11::gil_scoped_acquire> gil_;
};

/// The `atexit` handler (called with the GIL held): marks the program as ending, which stops
/// the library's work in other threads at its next check, then lets those threads finish or
/// park (two seconds at most) before the interpreter finalises.
inline void on_program_exit() {
    g_exiting.store(true);
    if (g_busy_threads.load() == 0) return;
    PyThreadState* main = PyEval_SaveThread();
    for (int waited = 0; g_busy_threads.load() > 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PyEval_RestoreThread(main);
}

/// Runs `fn` with the GIL released and answers what it answers (see GilRelease).
template <class Fn>
auto run_released(Fn&& fn) {
    GilRelease release;
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        release.restore();
    } else {
        auto result = fn();
        release.restore();
        return result;
    }
}

}  // namespace qavo::binding
