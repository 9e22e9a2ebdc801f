// Delimited-text reading as Python's csv module and pandas' python engine read it, and the
// csv module's delimiter sniffer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::csv {

/// `csv.Error` of the sniffer ("Could not determine delimiter").
class SniffError : public qavo::support::Error {
public:
    using qavo::support::Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::CsvError; }
};

/// pandas' ParserError / EmptyDataError (both ValueErrors).
class ParserError : public qavo::support::ValueError {
public:
    using qavo::support::ValueError::ValueError;
};

/// The delimiter `csv.Sniffer().sniff(sample, delimiters)` settles on. SniffError when none.
std::string sniff_delimiter(std::string_view sample, std::string_view delimiters);

/// Calls `on_record` with the fields of each record of UTF-8 `text`, split with the "excel"
/// rules (quote '"', doubled quotes, no escape character, no initial-space skipping,
/// non-strict unless asked). Record ends outside quotes are "\n", "\r\n" and "\r". A record of no fields
/// (an empty line) comes as an empty list. The views last until `on_record` returns.
/// `strict` (one-character separators only) refuses, as ParserError, text after a closing
/// quote other than a delimiter or line end, and a quoted field that the data ends in.
void for_each_record(std::string_view text, std::string_view sep,
                     const std::function<void(std::vector<std::string_view>&)>& on_record, bool strict = false);

/// All records of `text` (see for_each_record), as strings.
std::vector<std::vector<std::string>> read_records(std::string_view text, std::string_view sep);

}  // namespace qavo_vodoziv::loader::csv
