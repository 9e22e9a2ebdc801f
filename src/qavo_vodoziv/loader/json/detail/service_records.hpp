// Shared pieces of the JSON loaders: the cell text of a service record's value, column
// discovery, the record table element and Python's ISO date-time reading.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::json::detail {

using qavo::support::Value;

/// Python's text of a field value: null "", strings unchanged, arrays and objects as compact
/// one-line JSON without ASCII escaping, booleans "True"/"False", numbers as Python writes them.
std::string normalize_value(const Value& value);

/// Every member name of the rows, first-seen order.
std::vector<std::string> discover_columns(const std::vector<const Value*>& rows);

/// The cell texts of `row` under `columns` (`normalize` of the member, "" where the row lacks
/// one), found in one pass over the row's members.
std::vector<std::string> record_values(const Value& row, const std::vector<std::string>& columns,
                                       const std::function<std::string(const Value&)>& normalize);

/// Bytes of element text and metadata a load may answer (keyword "max_output_bytes"): every
/// record is written under every column, and carries the load's metadata.
inline constexpr long long kDefaultMaxOutputBytes = 256LL << 20;

/// LimitError naming "max_output_bytes" (from `kwargs`, else the default) when the record
/// elements of `rows` under `columns`, each with the metadata `base`, would be larger.
void check_record_output(const std::vector<const Value*>& rows, const std::vector<std::string>& columns,
                         const Value& base, const qavo::support::Kwargs& kwargs, const std::string& source);

/// One table element map per row, after `check_record_output`: the row's cell texts under
/// `columns` (by `normalize`) as "column: value" lines, and `base` as metadata with the raw
/// table, after `row_metadata(row, metadata)` (when given) has added the row's own keys.
Value record_elements(const std::vector<const Value*>& rows, const std::vector<std::string>& columns, const Value& base,
                      const qavo::support::Kwargs& kwargs, const std::string& source,
                      const std::function<std::string(const Value&)>& normalize,
                      const std::function<void(const Value& row, Value& metadata)>& row_metadata = {});

/// "column: value" lines and the two-row raw table of one record.
std::string record_text(const std::vector<std::string>& columns, const std::vector<std::string>& values);
Value record_table(const std::vector<std::string>& columns, const std::vector<std::string>& values);

/// Python's `datetime.fromisoformat(text).strftime("%Y-%m-%d %H:%M:%S")`: the written date and
/// clock digits, an offset and a fraction dropped. ValueError "Invalid isoformat string: '...'".
std::string iso_to_local_text(const std::string& text);

/// The whole file as JSON (UTF-8; a byte-order mark refused as Python refuses it).
Value read_json_file(const std::string& path);

}  // namespace qavo_vodoziv::loader::json::detail
