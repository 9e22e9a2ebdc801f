// The value a thread-local variable holds for the life of a scope.
#pragma once

#include <type_traits>
#include <utility>

namespace qavo::support {

/// Sets a thread-local variable to `value` while it lives and gives the variable back what it
/// held before when it goes, so that scopes nest: for a variable through which code deeper on
/// the same thread's stack (a C library's callback, a logger's sink) finds what the scope set
/// up. Made and destroyed on one thread, in the order of its scopes.
template <class T>
class ThreadScope {
public:
    ThreadScope(T& variable, T value) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                               std::is_nothrow_move_assignable_v<T>)
        : variable_(variable), saved_(std::exchange(variable, std::move(value))) {}
    ~ThreadScope() { variable_ = std::move(saved_); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

    /// What the variable held before this scope set it.
    const T& saved() const noexcept { return saved_; }

private:
    T& variable_;
    T saved_;
};

}  // namespace qavo::support
