// Keyword arguments of a stage call: JSON values plus named handles for everything else.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "support/errors.hpp"
#include "support/value.hpp"

namespace qavo::support {

/// A value that is not JSON (a callable, a cache, a store, a model client) passed by keyword.
/// `repr` is how the caller's language shows it (used where a value's text is keyed on).
struct Handle {
    std::shared_ptr<void> object;
    std::type_index type = typeid(void);
    std::string type_name;
    std::string repr;
};

/// Ordered keyword arguments. JSON values keep absent apart from null; handles live beside
/// them under their own names. Iteration order is the order in which names were first set.
class Kwargs {
public:
    Kwargs() : values_(Value::object()) {}
    explicit Kwargs(Value values) : values_(std::move(values)) {
        if (!values_.is_object()) throw TypeError("keyword arguments must be a mapping");
        for (auto& [k, v] : values_.items()) order_.push_back(k);
    }

    bool contains(const std::string& name) const {
        return values_.contains(name) || handles_.count(name) != 0;
    }
    bool has_value(const std::string& name) const { return values_.contains(name); }
    bool has_handle(const std::string& name) const { return handles_.count(name) != 0; }

    /// The JSON value under `name`, or nullptr when absent (or held as a handle).
    const Value* find(const std::string& name) const {
        auto it = values_.find(name);
        return it == values_.end() ? nullptr : &*it;
    }

    /// The value converted to T, or `fallback` when absent or null. TypeError when the value
    /// cannot be read as T (a string where a flag is expected, ...).
    template <class T>
    T get_or(const std::string& name, T fallback) const {
        const Value* v = find(name);
        if (v == nullptr || v->is_null()) return fallback;
        try {
            return v->get<T>();
        } catch (const nlohmann::json::exception&) {
            throw TypeError("keyword argument '" + name + "' has an unexpected type: " + std::string(v->type_name()));
        }
    }

    /// The value under `name`; KeyError when absent.
    const Value& at(const std::string& name) const {
        const Value* v = find(name);
        if (v == nullptr) throw KeyError(name);
        return *v;
    }

    void set(const std::string& name, Value value) {
        if (!contains(name)) order_.push_back(name);
        handles_.erase(name);
        values_[name] = std::move(value);
    }

    template <class T>
    void set_handle(const std::string& name, std::shared_ptr<T> object, std::string repr = {}) {
        Handle h{std::static_pointer_cast<void>(object), typeid(T), typeid(T).name(), std::move(repr)};
        set_handle(name, std::move(h));
    }
    void set_handle(const std::string& name, Handle handle) {
        if (!contains(name)) order_.push_back(name);
        values_.erase(name);
        handles_[name] = std::move(handle);
    }

    const Handle* find_handle(const std::string& name) const {
        auto it = handles_.find(name);
        return it == handles_.end() ? nullptr : &it->second;
    }

    /// The handle under `name` as a T, or nullptr when absent or of another type.
    template <class T>
    std::shared_ptr<T> handle(const std::string& name) const {
        const Handle* h = find_handle(name);
        if (h == nullptr || h->type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(h->object);
    }

    void erase(const std::string& name) {
        values_.erase(name);
        handles_.erase(name);
        std::erase(order_, name);
    }

    /// Names in first-set order.
    const std::vector<std::string>& names() const { return order_; }
    /// The JSON part only, in first-set order.
    const Value& values() const { return values_; }
    bool empty() const { return order_.empty(); }

private:
    Value values_;
    std::map<std::string, Handle> handles_;
    std::vector<std::string> order_;
};

}  // namespace qavo::support
