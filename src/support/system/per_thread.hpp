// Objects kept per thread, made on a thread's first use and destroyed when it ends, without
// the C++ runtime's registration of thread-local destructors: that registration allocates at
// a thread's first use of each such variable, and the C library ends the process when it
// finds no memory for it. Here a first use that finds no memory raises std::bad_alloc, as any
// allocation does, and a later use tries again.
#pragma once

#include <cstddef>
#include <utility>

namespace qavo::support {

namespace per_thread_detail {
using Destroy = void (*)(void*);
/// Kinds of per-thread objects the program has at most (a few, known when it is built).
inline constexpr std::size_t kSlots = 64;
/// This thread's objects by slot: a plain array (`__thread`, not `thread_local`, so that it is
/// read without a call), for which nothing is recorded when a thread starts using it.
extern __thread void* t_objects[kSlots];
/// A slot for one kind of per-thread object, for the life of the process.
std::size_t new_slot(Destroy destroy);
/// This thread's object in `slot`, or null.
inline void* find(std::size_t slot) noexcept { return t_objects[slot]; }
/// Keeps `object` as this thread's object in `slot`, destroyed when the thread ends. When the
/// thread cannot be marked for that (no memory), destroys `object` and raises std::bad_alloc.
void keep(std::size_t slot, void* object);
}  // namespace per_thread_detail

/// One T for each thread that asks for one. Instances are statics (they live for the process);
/// the main thread's object is left to the end of the process.
template <class T>
class PerThread {
public:
    PerThread() : slot_(per_thread_detail::new_slot([](void* p) { delete static_cast<T*>(p); })) {}
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    /// This thread's T, made by `T()` on its first use.
    T& get() {
        if (void* held = per_thread_detail::find(slot_)) return *static_cast<T*>(held);
        return kept(new T());
    }
    /// This thread's T, made from `make()` on its first use.
    template <class Make>
    T& get(Make&& make) {
        if (void* held = per_thread_detail::find(slot_)) return *static_cast<T*>(held);
        return kept(new T(std::forward<Make>(make)()));
    }

private:
    T& kept(T* made) {
        per_thread_detail::keep(slot_, made);
        return *made;
    }

    std::size_t slot_;
};

}  // namespace qavo::support
