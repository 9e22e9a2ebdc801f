// The metadata record of an element: three declared text fields, then free extra keys.
#pragma once

#include <memory>
#include <string>

#include "support/core/value.hpp"

namespace qavo_vodoziv::model {

using qavo::support::Value;

/// Source-type names.
inline const std::string PDF = "pdf";
inline const std::string DOCX = "docx";
inline const std::string XLSX = "xlsx";
inline const std::string PPTX = "pptx";
inline const std::string CSV = "csv";
inline const std::string TXT = "txt";
inline const std::string HTML = "html";
inline const std::string AUDIO = "audio";
inline const std::string IMAGE = "image";
inline const std::string VIDEO = "video";
inline const std::string GOOGLE_DOCS = "google_docs";
inline const std::string BRASKO = "brasko";
inline const std::string KELDO = "keldo";

/// `source`, `source_type` and `loaded_datetime` first; extra keys in first-set order.
/// Setting an existing key keeps its place.
class ElementMetadata {
public:
    ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime);

    /// Validates a map into a record: the three declared fields must be present strings
    /// (ValidationError otherwise); every other entry becomes an extra key. TypeError when
    /// `map` is not a map.
    static ElementMetadata from_value(const Value& map);

    std::string source;
    std::string source_type;
    std::string loaded_datetime;

    /// True when `key` is a declared field or a set extra key.
    bool has(const std::string& key) const;
    /// The extra value under `key`, or nullptr (declared fields are read as members).
    const Value* find(const std::string& key) const;
    Value* find(const std::string& key);
    /// Any key's value (declared fields as strings); null when absent.
    Value get(const std::string& key) const;
    /// Sets a key. A declared field takes only a string (TypeError otherwise).
    void set(const std::string& key, Value value);
    /// Removes an extra key; answers whether it was there.
    bool erase(const std::string& key);

    /// The extra keys, in first-set order.
    const Value& extra() const { return extra_; }
    Value& extra() { return extra_; }

    /// `model_dump()`: a new map, the declared fields first, deep-copied extras after.
    Value dump() const;

private:
    Value extra_;
};

// Defined here with its parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline ElementMetadata::ElementMetadata(std::string source_value, std::string source_type_value,
                                        std::string loaded_datetime_value)
    : source(std::move(source_value)), source_type(std::move(source_type_value)),
      loaded_datetime(std::move(loaded_datetime_value)), extra_(Value::object()) {}

using ElementMetadataPtr = std::shared_ptr<ElementMetadata>;

}  // namespace qavo_vodoziv::model
