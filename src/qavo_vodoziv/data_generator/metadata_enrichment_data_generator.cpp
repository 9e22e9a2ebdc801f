// Metadata supplied by the caller of `generate`, written into every element
// (see metadata_enrichment_data_generator.hpp).
#include "qavo_vodoziv/data_generator/metadata_enrichment_data_generator.hpp"

#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::data_generator {

using qavo::support::TypeError;

namespace {

// Reads one list-of-names setting: an absent or null setting gives an empty list, anything that is
// not an array raises TypeError, and so does any non-string item. Names keep their given order,
// and duplicates are kept.
std::vector<std::string> names_setting(const Kwargs& kwargs, const std::string& name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array())
        throw TypeError("MetadataEnrichmentDataGenerator(): " + name + " must be a sequence of strings, got " +
                        qavo::support::pyfmt::type_name(*v));
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string())
            throw TypeError("MetadataEnrichmentDataGenerator(): " + name + " must hold strings only");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Metadata keys that `generate` requires to stay strings; only keys actually present in the
// collected metadata are checked against this list.
const char* const kMandatory[] = {"source", "source_type", "loaded_datetime"};

}  // namespace

// Takes both name lists as given, with no type checks; the keyword constructor is the one that
// validates.
MetadataEnrichmentDataGenerator::MetadataEnrichmentDataGenerator(std::vector<std::string> unpack,
                                                                 std::vector<std::string> keep)
    : unpack_(std::move(unpack)), keep_(std::move(keep)) {}

// Built once on first call and shared afterwards. The entry order is the positional order of the
// settings, and the null third field is the default of each.
const qavo::support::Settings& MetadataEnrichmentDataGenerator::settings() {
    static const qavo::support::Settings spec{
        {"kwargs_to_unpack_into_metadata", "Optional[Sequence[str]]", nullptr,
         "names of `generate` keywords holding a map whose entries go into every element's metadata"},
        {"kwargs_to_keep_as_metadata_value", "Optional[Sequence[str]]", nullptr,
         "names of `generate` keywords whose value goes into the metadata under the keyword's own name"},
    };
    return spec;
}

MetadataEnrichmentDataGenerator::MetadataEnrichmentDataGenerator(const Kwargs& kwargs) {
    // Every keyword name is checked against the settings before either setting is parsed, so a
    // misspelt name raises TypeError even when the other settings are fine.
    for (const auto& name : kwargs.names())
        if (settings().find(name) == nullptr)
            throw TypeError("MetadataEnrichmentDataGenerator() got an unexpected keyword argument '" + name + "'");
    unpack_ = names_setting(kwargs, "kwargs_to_unpack_into_metadata");
    keep_ = names_setting(kwargs, "kwargs_to_keep_as_metadata_value");
}

// Fills the result in two passes: unpack maps first, then keep values, so a keep name overwrites
// an equal key from a map. Example: unpack name "extra" holding {"a":1,"b":null} and keep name "a"
// holding 2 gives {"a":2}, because "b" is dropped as null.
Value MetadataEnrichmentDataGenerator::_collect_metadata(const Kwargs& kwargs) const {
    Value collected = Value::object();
    for (const auto& name : unpack_) {
        Value map = detail::kwarg(kwargs, name);
        // An absent or empty value is passed over, so only a truthy non-map reaches the
        // AttributeError.
        if (!detail::truthy(map)) continue;
        if (!map.is_object())
            throw qavo::support::AttributeError("'" + qavo::support::pyfmt::type_name(map) +
                                                "' object has no attribute 'items'");
        for (auto& [key, value] : map.items())
            if (!value.is_null()) collected[key] = value;
    }
    for (const auto& name : keep_) {
        const Value* v = kwargs.find(name);
        if (v != nullptr && !v->is_null()) collected[name] = *v;
    }
    return collected;
}

Value MetadataEnrichmentDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    Value collected = _collect_metadata(kwargs);
    // With nothing collected, the caller's value is returned as is, without any conversion to
    // elements and back.
    if (collected.empty()) return elements;
    // The three mandatory fields are validated text on every record: refuse to break them.
    for (const char* key : kMandatory) {
        auto it = collected.find(key);
        if (it != collected.end() && !it->is_string())
            throw qavo::support::ValueError(std::string("metadata key '") + key + "' must be a string, got " +
                                            qavo::support::pyfmt::type_name(*it));
    }
    // Elements are converted only after the mandatory keys pass, so a ValueError leaves no
    // half-written records.
    auto records = model::Element::from_list_dict(elements);
    for (auto& record : records)
        for (auto& [key, value] : collected.items()) record.metadata->set(key, value);
    return model::Element::to_list_dict(records);
}

}  // namespace qavo_vodoziv::data_generator
