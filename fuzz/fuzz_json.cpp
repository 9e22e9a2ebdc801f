// Fuzz target: JSON text to elements (the reader, `from_list_dict` / `from_dict`, and back), and
// the direct value reader against nlohmann's parse on the same text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/json/pyjson.hpp"
#include "support/json/value_read.hpp"

namespace {

using qavo::support::Value;

// The same value down to the type of every number, the bits of every float and key order.
bool same(const Value& a, const Value& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto ia = a.items().begin(), ib = b.items().begin(); ia != a.items().end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

// What reading gives: the value, or the text of the exception (which names its kind and id).
template <class Read>
std::string read_outcome(Read read, Value& value) {
    try {
        value = read();
        return {};
    } catch (const Value::exception& e) {
        return e.what();
    }
}

void expect_same_as_parse(std::string_view text) {
    Value fast, parsed;
    const std::string fast_error = read_outcome([&] { return qavo::support::read_value(text); }, fast);
    const std::string parse_error = read_outcome([&] { return Value::parse(text.begin(), text.end()); }, parsed);
    if (fast_error != parse_error || (fast_error.empty() && !same(fast, parsed))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Nesting deep enough to exhaust the stack in the recursive comparison is left out (brackets
    // inside strings are counted too, which only leaves out more).
    int depth = 0, deepest = 0;
    for (char c : text) {
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    if (deepest < 1000) expect_same_as_parse(text);
    qavo::fuzz::expect_only_library_errors([&] {
        const qavo::support::Value value = qavo::support::pyjson::loads(text);
        if (value.is_array()) {
            for (const auto& element : qavo_vodoziv::model::Element::from_list_dict(value)) {
                (void)element.to_dict();
                (void)element.to_chunk();
            }
        } else {
            (void)qavo_vodoziv::model::Element::from_dict(value).to_dict();
        }
        (void)qavo::support::pyjson::dumps(value);
    });
    return 0;
}
