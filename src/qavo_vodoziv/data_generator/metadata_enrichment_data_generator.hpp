// Writes metadata supplied by the caller of `generate` into every element: keyword arguments
// named at construction either hold a map merged into the metadata or a value stored under
// their own name.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator {

class MetadataEnrichmentDataGenerator : public BaseDataGenerator {
public:
    MetadataEnrichmentDataGenerator(std::vector<std::string> kwargs_to_unpack_into_metadata = {},
                                    std::vector<std::string> kwargs_to_keep_as_metadata_value = {});
    /// From keyword settings `kwargs_to_unpack_into_metadata` and
    /// `kwargs_to_keep_as_metadata_value` (null or lists of strings; TypeError otherwise).
    explicit MetadataEnrichmentDataGenerator(const Kwargs& kwargs);
    /// The two settings in the order a caller may give them by position, typed, with their
    /// defaults as Python writes them.
    static const qavo::support::Settings& settings();

    /// Answers the caller's list itself when nothing is collected. ValueError, before any
    /// element is converted, when the collected metadata would give "source", "source_type"
    /// or "loaded_datetime" a value that is not a string.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "MetadataEnrichmentDataGenerator"; }
    /// `generate` reads the names it was built with and ignores any other without a word: a
    /// caller hands it every keyword it has, and only the configured ones count.
    keywords::KeywordSpec keywords(std::string_view) const override { return keywords::KeywordSpec::any(); }

    /// The collected metadata of one call, in first-insertion order. AttributeError when a
    /// non-empty value under an unpack name is not a map.
    Value _collect_metadata(const Kwargs& kwargs) const;

    const std::vector<std::string>& kwargs_to_unpack_into_metadata() const { return unpack_; }
    const std::vector<std::string>& kwargs_to_keep_as_metadata_value() const { return keep_; }

private:
    std::vector<std::string> unpack_;
    std::vector<std::string> keep_;
};

}  // namespace qavo_vodoziv::data_generator
