// The one JSON-like value type of the library: ordered maps, int/float/bool/null kept apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qavo::support {

/// Element maps, metadata, keyword arguments and answers are all held as this type.
/// Object keys keep their insertion order, as Python dicts do.
using Value = nlohmann::ordered_json;

/// Python's truth value: null, false, zero, the empty text and empty lists and maps are false.
inline bool truthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return v.get<bool>();
        case Value::value_t::number_integer: return v.get<long long>() != 0;
        case Value::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case Value::value_t::number_float: return v.get<double>() != 0.0;
        case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Value::value_t::array:
        case Value::value_t::object: return !v.empty();
        default: return true;  // a big integer (see below) is never zero
    }
}

/// An integer beyond 64 bits, as Python's json and other programs write them (ids, hashes and
/// counters of other systems), is held exactly: as a binary value of this subtype whose bytes
/// are its decimal digits as JSON writes them ("-" before a negative one, no leading zero).
/// The readers make one for such a number, and the writers, `pyfmt` and the Python binding give
/// it back as the integer it is. Integers within 64 bits are never held so.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x71766269;

/// True for an integer beyond 64 bits held as `big_integer` makes it.
inline bool is_big_integer(const Value& v) {
    if (!v.is_binary()) return false;
    const auto& bytes = v.get_binary();
    return bytes.has_subtype() && bytes.subtype() == kBigIntegerSubtype;
}

/// The value of the integer whose decimal digits (as JSON writes them, beyond 64 bits) are
/// `digits`.
inline Value big_integer(std::string_view digits) {
    return Value::binary(Value::binary_t::container_type(digits.begin(), digits.end()), kBigIntegerSubtype);
}

/// The digits of a big integer (`is_big_integer(v)`).
inline std::string_view big_integer_digits(const Value& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The decimal text of an integer of any size (Python's `str` of it); nullopt for any other value.
inline std::optional<std::string> integer_text(const Value& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (is_big_integer(v)) return std::string(big_integer_digits(v));
    return std::nullopt;
}

}  // namespace qavo::support
