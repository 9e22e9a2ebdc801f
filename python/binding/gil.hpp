// Releasing and taking back the GIL around library work, safe while the interpreter shuts down.
//
// A thread that takes the GIL after the interpreter began to finalise (a daemon thread still
// inside a load when the program ends) is ended by CPython with pthread_exit. That unwinds the
// C++ stack by force, and an unwinding that meets a destructor (noexcept) ends the whole process
// with std::terminate. Such a thread is parked instead, until the process ends: what Python
// itself does from 3.14 on.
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

/// True once the interpreter has begun to shut down.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// True when the calling thread, which does not hold the GIL, must not take it: the
/// interpreter is shutting down and this is not the thread shutting it down.
inline bool must_not_take_gil() {
    if (!interpreter_finalizing()) return false;
    const unsigned long main = g_main_thread_ident.load(std::memory_order_relaxed);
    return main == 0 || PyThread_get_thread_ident() != main;
}

/// Never returns: the calling thread waits for the process to end.
[[noreturn]] inline void park_thread_for_exit() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

/// Releases the GIL for its lifetime. `restore()` takes it back outside any destructor (the
/// normal road); the destructor takes it back only when `restore` was not reached (an error
/// is on its way). Either parks the thread when the interpreter is shutting down.
class GilRelease {
public:
    GilRelease() : state_(PyEval_SaveThread()) {}
    ~GilRelease() {
        if (state_ != nullptr) restore();
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

    void restore() {
        PyThreadState* state = std::exchange(state_, nullptr);
        if (must_not_take_gil()) park_thread_for_exit();
        PyEval_RestoreThread(state);
    }

private:
    PyThreadState* state_;
};

/// `pybind11::gil_scoped_acquire` for a thread that may not hold the GIL, parking the thread
/// instead when the interpreter is shutting down.
class GilAcquire {
public:
    GilAcquire() {
        if (must_not_take_gil() && PyGILState_Check() == 0) park_thread_for_exit();
        gil_.emplace();
    }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    std::optional<pybind11::gil_scoped_acquire> gil_;
};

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
