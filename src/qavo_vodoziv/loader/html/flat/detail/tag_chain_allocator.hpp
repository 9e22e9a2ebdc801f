// The allocator of the flat walk's tag chains, which keeps the thread's spare blocks of the
// common size for the next chains.
#pragma once

#include <cstddef>
#include <new>

#include "support/system/per_thread.hpp"


namespace qavo_vodoziv::loader::html::flat::detail {

/// The allocator of the elements' tag chains: a chain with room for `kBlock` tags, as most
/// chains have, takes a block that an earlier chain of the thread gave back (a few thousand
/// are kept), so that the walk's many short chains cost no call into the heap. Longer chains
/// are allocated as usual.
template <class T>
struct TagChainAllocator {
    using value_type = T;
    static constexpr size_t kBlock = 8;

    TagChainAllocator() = default;
    template <class U>
    TagChainAllocator(const TagChainAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n == kBlock) {
            if (void* block = blocks().take()) return static_cast<T*>(block);
            watch_thread_end();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == kBlock && blocks().give(p)) return;
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const TagChainAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const TagChainAllocator<U>&) const { return false; }

private:
    /// The thread's spare blocks, a list threaded through the blocks themselves. It needs no
    /// destructor, so it stays usable while the thread's other objects are destroyed; the
    /// blocks are freed when the thread ends (and spares are no longer taken then).
    struct Spares {
        void* head = nullptr;
        size_t count = 0;
        bool watched = false;  // a Closer frees the blocks when the thread ends
        bool closed = false;
        static constexpr size_t kKept = 4096;

        void* take() {
            if (!head) return nullptr;
            void* block = head;
            head = *static_cast<void**>(block);
            --count;
            return block;
        }
        bool give(void* block) {
            if (!watched || closed || count >= kKept) return false;
            *static_cast<void**>(block) = head;
            head = block;
            ++count;
            return true;
        }
    };
    struct Closer {
        Spares* spares;
        ~Closer() {
            spares->closed = true;
            while (void* block = spares->take()) ::operator delete(block);
        }
    };
    static Spares& blocks() {
        static_assert(sizeof(T) * kBlock >= sizeof(void*));
        thread_local Spares spares;
        return spares;
    }
    /// Sets a Closer to the thread's spares, once (std::bad_alloc when there is no memory for
    /// it: the allocation asked for then fails as well).
    static void watch_thread_end() {
        Spares& spares = blocks();
        if (spares.watched) return;
        static qavo::support::PerThread<Closer> closers;
        closers.get([&] { return Closer{&spares}; });
        spares.watched = true;
    }
};

}  // namespace qavo_vodoziv::loader::html::flat::detail
