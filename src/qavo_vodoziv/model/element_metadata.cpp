// Element metadata record.
#include "qavo_vodoziv/model/element_metadata.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "support/core/error_note.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::model {
namespace {

// The three names that live as members rather than in extra_; from_value, has and set use this so
// that a declared name never becomes an extra key.
bool is_declared(const std::string& key) {
    return key == "source" || key == "source_type" || key == "loaded_datetime";
}

/// The three declared fields of `map`; ValidationError naming each one missing or not a
/// string, in declaration order, as the record library counts and lists them, with a note
/// that says what the metadata of an element needs.
std::array<std::string, 3> declared_fields(const Value& map) {
    // This order fixes both the slots of the returned array, which the caller unpacks as source,
    // source_type and loaded_datetime, and the order in which failures are listed.
    static constexpr const char* kFields[] = {"source", "source_type", "loaded_datetime"};
    std::array<std::string, 3> out;
    std::string errors;
    std::vector<std::string> missing, not_text;
    int count = 0;
    // Every field is checked even after one fails, so a single error reports all of them. For
    // {"source": 1}, count ends at 3: source is not text, and the other two are missing.
    for (size_t i = 0; i < 3; ++i) {
        auto it = map.find(kFields[i]);
        if (it != map.end() && it->is_string()) {
            out[i] = it->get<std::string>();
            continue;
        }
        ++count;
        (it == map.end() ? missing : not_text).push_back(qavo::support::pyfmt::repr_str(kFields[i]));
        // Each failure adds a field name line and a reason line under the count header, for
        // example "\nsource_type\n  Field required".
        errors += std::string("\n") + kFields[i] + (it == map.end() ? "\n  Field required" : "\n  Input should be a valid string");
    }
    if (count > 0) {
        auto listed = [](const std::vector<std::string>& names) {
            std::string out;
            // Joins names as "a", "a and b" or "a, b and c": the separator before the last name is
            // " and ", and every earlier one is ", ".
            for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
            return out;
        };
        std::string lacks = missing.empty() ? "" : "it lacks " + listed(missing);
        // Missing names come first, then wrongly typed ones, for example "it lacks X and Y, and Z
        // is not text".
        if (!not_text.empty())
            lacks += (lacks.empty() ? "" : ", and ") + listed(not_text) + (not_text.size() == 1 ? " is" : " are") + " not text";
        throw qavo::support::Noted<qavo::support::ValidationError>(
            std::to_string(count) + " validation error" + (count == 1 ? "" : "s") + " for ElementMetadata" + errors,
            "the metadata of an element needs 'source', 'source_type' and 'loaded_datetime', each a text, as "
            "every loader writes them: " + lacks);
    }
    return out;
}

}  // namespace

// The mapping check comes before any field is read, so a non-object input gives TypeError and
// never ValidationError.
ElementMetadata ElementMetadata::from_value(const Value& map) {
    if (!map.is_object()) throw qavo::support::TypeError("argument after ** must be a mapping, not " + qavo::support::pyfmt::type_name(map));
    auto [source, source_type, loaded_datetime] = declared_fields(map);
    ElementMetadata m(std::move(source), std::move(source_type), std::move(loaded_datetime));
    // Keys of a map are unique already: append without searching.
    auto& extra = m.extra_.get_ref<Value::object_t&>();
    // map.size() is an upper bound on the extras, because declared keys are skipped, so no
    // reallocation happens while appending.
    extra.reserve(map.size());
    // Extras keep the input map's own iteration order, which becomes their first-set order.
    for (const auto& [k, v] : map.items())
        if (!is_declared(k)) extra.emplace_back(k, v);
    return m;
}

// A declared field always counts as present, even when its string is empty.
bool ElementMetadata::has(const std::string& key) const { return is_declared(key) || extra_.contains(key); }

// Only extras are searched, so find("source") answers nullptr even though has("source") is true.
const Value* ElementMetadata::find(const std::string& key) const {
    auto it = extra_.find(key);
    return it == extra_.end() ? nullptr : &*it;
}

Value* ElementMetadata::find(const std::string& key) {
    auto it = extra_.find(key);
    return it == extra_.end() ? nullptr : &*it;
}

// Declared fields come back as string Values. An absent extra key gives a default-constructed
// Value.
Value ElementMetadata::get(const std::string& key) const {
    if (key == "source") return source;
    if (key == "source_type") return source_type;
    if (key == "loaded_datetime") return loaded_datetime;
    const Value* v = find(key);
    return v ? *v : Value();
}

// A declared name is routed to its member and never stored in extra_. A non-string value throws
// before any member changes.
void ElementMetadata::set(const std::string& key, Value value) {
    if (is_declared(key)) {
        if (!value.is_string()) throw qavo::support::TypeError("metadata field '" + key + "' must be a string");
        std::string s = value.get<std::string>();
        if (key == "source") source = std::move(s);
        else if (key == "source_type") source_type = std::move(s);
        else loaded_datetime = std::move(s);
        return;
    }
    // extra() hands out a mutable reference, so extra_ may no longer be an object. In that case
    // the Value's own keyed assignment is used instead of the ordered vector path below.
    if (!extra_.is_object()) {
        extra_[key] = std::move(value);
        return;
    }
    auto& members = extra_.get_ref<Value::object_t&>();
    // A linear search lets an overwrite keep the key's original place instead of moving it to the
    // end.
    for (auto& [name, item] : members)
        if (name == key) {
            item = std::move(value);
            return;
        }
    // Capacity doubles with a floor of 8: a full vector of 4 grows to 8, and a full vector of 10
    // grows to 20.
    if (members.size() == members.capacity()) {
        // A full vector would copy every value as it grows (its keys are const, so its pairs
        // cannot move): the values are moved into a larger one instead.
        Value::object_t grown;
        grown.reserve(std::max<size_t>(8, members.size() * 2));
        for (auto& [name, item] : members) grown.emplace_back(name, std::move(item));
        members.swap(grown);
    }
    members.emplace_back(key, std::move(value));
}

// from_value and set never put a declared name into extra_, so erasing "source" answers false and
// leaves the member untouched.
bool ElementMetadata::erase(const std::string& key) { return extra_.erase(key) > 0; }

// The output order is fixed: the three declared keys, then the extras in their stored order. The
// reserve is exact, so building the map never reallocates.
Value ElementMetadata::dump() const {
    Value v = Value::object();
    auto& obj = v.get_ref<Value::object_t&>();
    obj.reserve(3 + extra_.size());
    obj.emplace_back("source", source);
    obj.emplace_back("source_type", source_type);
    obj.emplace_back("loaded_datetime", loaded_datetime);
    for (const auto& [k, item] : extra_.items()) obj.emplace_back(k, item);
    return v;
}

}  // namespace qavo_vodoziv::model
