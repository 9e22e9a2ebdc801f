// Per-thread objects without registered thread-local destructors (see per_thread.hpp).
#include "support/system/per_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace qavo::support::per_thread_detail {

__thread void* t_objects[kSlots] = {};

namespace {

Destroy g_destroy[kSlots] = {};
std::atomic<std::size_t> g_slots{0};

// Whether this thread's end destroys its objects (a plain value, as `t_objects`).
__thread bool t_marked = false;

/// Run by the thread-specific key when a marked thread ends.
void destroy_thread_objects(void*) {
    t_marked = false;  // an object's destructor that asks for another marks the thread again
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (void* object = t_objects[i]) {
            t_objects[i] = nullptr;
            g_destroy[i](object);
        }
    }
}

pthread_key_t thread_end_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, &destroy_thread_objects) != 0) throw std::bad_alloc();
        return made;
    }();
    return key;
}

}  // namespace

std::size_t new_slot(Destroy destroy) {
    const std::size_t slot = g_slots.fetch_add(1);
    if (slot >= kSlots) throw std::length_error("more kinds of per-thread objects than slots");
    g_destroy[slot] = destroy;
    return slot;
}

void keep(std::size_t slot, void* object) {
    if (!t_marked) {
        // The key's value only marks the thread; setting it allocates (and may fail) only for
        // keys beyond the process's first few.
        try {
            if (pthread_setspecific(thread_end_key(), &t_marked) != 0) throw std::bad_alloc();
        } catch (...) {
            g_destroy[slot](object);
            throw;
        }
        t_marked = true;
    }
    t_objects[slot] = object;
}

}  // namespace qavo::support::per_thread_detail
