// Backward-compatible reading of the superseded single-valued amended-regulation key: the
// current list key wins when present; a value found only under the old key is used with a
// deprecation warning on every read and one warning log line per key per process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::utils::id_regulation {

/// A metadata key as the reader names it in its message: the key's text, and its
/// representation (the text in single quotes, or an enumeration member's own representation).
struct MetadataKeyName {
    std::string text;
    std::string repr;
};
/// A plain text key ('amends_regulation').
MetadataKeyName metadata_key_name(std::string_view key);
/// A key member (<RegulationParserMetadataKey.AMENDS_REGULATION: 'regulation_amends_regulation'>).
MetadataKeyName metadata_key_name(RegulationParserMetadataKey key);

/// The amended regulation ids of `metadata`: a new list from `current_key` when present (even
/// null or empty), else from `legacy_key` with a report. A bare text is one id. TypeError for a
/// value that cannot be listed (a number).
qavo::support::Value read_amends_regulations(const qavo::support::Value& metadata, const MetadataKeyName& current_key,
                                             const MetadataKeyName& legacy_key);

/// Receives the text of each deprecation warning (the Python binding issues it through the
/// interpreter's warnings). Without a receiver only the log line is written.
using DeprecationWarningSink = std::function<void(const std::string& message)>;
void set_deprecation_warning_sink(DeprecationWarningSink sink);

namespace detail {
/// One metadata value as a new list of ids.
qavo::support::Value coerce_to_id_list(const qavo::support::Value& value);
/// Warns that `legacy_key` was read; logs it once per key per process.
void report_legacy_key(const MetadataKeyName& legacy_key, const MetadataKeyName& current_key);
}  // namespace detail

}  // namespace qavo_vodoziv::utils::id_regulation
