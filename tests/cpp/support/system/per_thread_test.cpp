// Per-thread objects: one for each thread, destroyed when it ends, and a first use that finds
// no memory raises instead of ending the process. A thread-local variable's value for a scope.
#include "support/core/thread_scope.hpp"
#include "support/system/per_thread.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The C library's record of a thread-local destructor, counted: the C++ runtime asks for one
// at a thread's first use of each `thread_local` object with a destructor, and the C library
// ends the process when it has no memory for it.
std::atomic<int> g_registered{0};

}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*destroy)(void*), void* object, void* dso) {
    using Real = int (*)(void (*)(void*), void*, void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
    g_registered.fetch_add(1);
    return real(destroy, object, dso);
}

namespace qavo::support {
namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

struct Counted {
    Counted() { g_made.fetch_add(1); }
    ~Counted() { g_destroyed.fetch_add(1); }
    int uses = 0;
};

TEST(PerThread, OneObjectForEachThreadDestroyedWhenItEnds) {
    static PerThread<Counted> counted;
    const int made = g_made.load(), destroyed = g_destroyed.load();
    Counted* first = nullptr;
    std::thread([&] {
        first = &counted.get();
        ++counted.get().uses;
        EXPECT_EQ(&counted.get(), first);  // the same object for the same thread
        EXPECT_EQ(counted.get().uses, 1);
        std::thread([&] { EXPECT_NE(&counted.get(), first); }).join();
        EXPECT_EQ(g_destroyed.load(), destroyed + 1);  // the inner thread's, at its end
    }).join();
    EXPECT_EQ(g_made.load(), made + 2);
    EXPECT_EQ(g_destroyed.load(), destroyed + 2);
}

struct Unmakeable {
    static inline int attempts = 0;
    Unmakeable() {
        if (++attempts == 1) throw std::bad_alloc();
    }
};

TEST(PerThread, AFirstUseWithoutMemoryRaisesAndALaterOneTriesAgain) {
    static PerThread<Unmakeable> objects;
    std::thread([&] {
        EXPECT_THROW(objects.get(), std::bad_alloc);
        EXPECT_NO_THROW(objects.get());
        EXPECT_EQ(Unmakeable::attempts, 2);
    }).join();
}

// The check that the counting above sees a `thread_local` object's first use, and that a
// PerThread object's first use is not one.
TEST(PerThread, AThreadsFirstUseRecordsNoThreadLocalDestructor) {
    static PerThread<std::string> strings;
    int plain = 0, kept = 0;
    std::thread([&] {
        const int before = g_registered.load();
        thread_local std::string text;
        text = "a thread-local string";
        plain = g_registered.load() - before;
    }).join();
    std::thread([&] {
        const int before = g_registered.load();
        strings.get() = "a per-thread string";
        kept = g_registered.load() - before;
    }).join();
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(kept, 0);
}

thread_local int t_level = 0;

// Scopes nest: each gives back what the variable held before it, also when an error unwinds
// it, and sets this thread's variable alone.
TEST(ThreadScope, GivesBackTheValueBeforeItOnItsThreadAlone) {
    {
        ThreadScope<int> outer(t_level, 1);
        EXPECT_EQ(outer.saved(), 0);
        {
            ThreadScope<int> inner(t_level, 2);
            EXPECT_EQ(t_level, 2);
            EXPECT_EQ(inner.saved(), 1);
            int elsewhere = -1;
            std::thread([&] { elsewhere = t_level; }).join();
            EXPECT_EQ(elsewhere, 0);
        }
        EXPECT_EQ(t_level, 1);
        try {
            ThreadScope<int> failing(t_level, 3);
            throw std::runtime_error("unwound");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(t_level, 1);
    }
    EXPECT_EQ(t_level, 0);
}

}  // namespace
}  // namespace qavo::support
