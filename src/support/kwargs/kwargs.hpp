// Keyword arguments of a stage call: JSON values plus named handles for everything else.
#pragma once

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"
#include "support/json/pyfmt.hpp"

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

    /// The value converted to T, or `fallback` when absent or null. A value of another type is a
    /// TypeError naming the keyword and both types as Python does ("keyword argument 'encoding'
    /// must be str, not int"): a text for a text, a flag for a flag, a whole number for a whole
    /// number (a flag counts, as in Python, and so does a float without a fraction; a negative
    /// one for an unsigned T is a ValueError),
    /// any number for a floating-point T.
    template <class T>
    T get_or(const std::string& name, T fallback) const {
        const Value* v = find(name);
        if (v == nullptr || v->is_null()) return fallback;
        return read_as<T>(name, *v);
    }

    /// The text under `name`, or nothing when absent or null; TypeError naming it for another type.
    std::optional<std::string> get_str(const std::string& name) const {
        const Value* v = find(name);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return read_as<std::string>(name, *v);
    }
    /// The value under `name` when it is absent, null or of one of the JSON `kinds` ("str",
    /// "bool", "int", "float", "list", "dict", as Python names them; "int" also takes a flag,
    /// "float" any number): nullptr when absent, else the value. TypeError naming the keyword
    /// and the kinds it takes otherwise.
    const Value* find_typed(const std::string& name, std::initializer_list<const char*> kinds) const {
        const Value* v = find(name);
        if (v == nullptr || v->is_null()) return v;
        for (const char* kind : kinds)
            if (is_kind(*v, kind)) return v;
        std::string expected;
        size_t i = 0;
        for (const char* kind : kinds) {
            if (i++) expected += i == kinds.size() ? " or " : ", ";
            expected += kind;
        }
        throw wrong_type(name, expected, *v);
    }

    /// "keyword argument 'name' must be <expected>, not <type of v>".
    static TypeError wrong_type(const std::string& name, const std::string& expected, const Value& v) {
        return TypeError("keyword argument '" + name + "' must be " + expected + ", not " + pyfmt::type_name(v));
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
    static bool is_kind(const Value& v, std::string_view kind) {
        if (kind == "str") return v.is_string();
        if (kind == "bool") return v.is_boolean();
        if (kind == "int") return v.is_number_integer() || v.is_boolean();
        if (kind == "float") return v.is_number() || v.is_boolean();
        if (kind == "list") return v.is_array();
        if (kind == "dict") return v.is_object();
        return false;
    }

    template <class T>
    static T read_as(const std::string& name, const Value& v) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) throw wrong_type(name, "str", v);
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) throw wrong_type(name, "bool", v);
            return v.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            if (v.is_number_float()) {
                // A whole number written as a float (30000.0) is taken; a fraction is not.
                const double d = v.get<double>();
                if (d != std::floor(d) || !std::isfinite(d)) throw wrong_type(name, "int", v);
                if (std::is_unsigned_v<T> && d < 0)
                    throw ValueError("keyword argument '" + name + "' must not be negative, got " + std::to_string(d));
                return static_cast<T>(d);
            }
            if (!is_kind(v, "int")) throw wrong_type(name, "int", v);
            if (v.is_boolean()) return static_cast<T>(v.get<bool>() ? 1 : 0);
            if constexpr (std::is_unsigned_v<T>) {
                if (v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0)
                    throw ValueError("keyword argument '" + name + "' must not be negative, got " +
                                     std::to_string(v.get<long long>()));
            }
            return v.get<T>();
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!is_kind(v, "float")) throw wrong_type(name, "int or float", v);
            if (v.is_boolean()) return static_cast<T>(v.get<bool>() ? 1 : 0);
            return v.get<T>();
        } else {
            try {
                return v.get<T>();
            } catch (const nlohmann::json::exception&) {
                throw TypeError("keyword argument '" + name + "' has an unexpected type: " + pyfmt::type_name(v));
            }
        }
    }

    Value values_;
    std::map<std::string, Handle> handles_;
    std::vector<std::string> order_;
};

}  // namespace qavo::support
