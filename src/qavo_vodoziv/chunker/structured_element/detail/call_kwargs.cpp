// The chunk operation's keyword arguments.
#include "qavo_vodoziv/chunker/structured_element/detail/call_kwargs.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::chunker::structured_element::detail {

using qavo::support::Kwargs;
using qavo::support::Value;

std::optional<long long> optional_int(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    // An absent keyword and an explicit null both count as not given.
    if (v == nullptr || v->is_null()) return std::nullopt;
    // Only integer values pass. A float such as 3.0 raises a TypeError.
    if (!v->is_number_integer() && !v->is_number_unsigned())
        throw qavo::support::TypeError(std::string(name) + " must be an integer");
    return v->get<long long>();
}

std::optional<std::string> optional_string(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // A value that is not a string is converted with Python's str, so 5 gives "5".
    return qavo::support::pyfmt::str(*v);
}

std::optional<std::vector<std::string>> optional_strings(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_array()) throw qavo::support::TypeError(std::string(name) + " must be a list of strings");
    std::vector<std::string> out;
    for (const Value& item : *v) {
        // A single non-string item fails the whole list.
        if (!item.is_string()) throw qavo::support::TypeError(std::string(name) + " must be a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace qavo_vodoziv::chunker::structured_element::detail
