// Delimited-text reading as Python's csv module and pandas' python engine read it, and the
// csv module's delimiter sniffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/errors.hpp"

namespace qavo_vodoziv::loader::csv {

/// `csv.Error` of the sniffer ("Could not determine delimiter").
class SniffError : public qavo::support::Error {
public:
    using qavo::support::Error::Error;
    const char* python_type() const noexcept override { return "_csv:Error"; }
};

/// pandas' ParserError / EmptyDataError (both ValueErrors).
class ParserError : public qavo::support::ValueError {
public:
    using qavo::support::ValueError::ValueError;
};

/// The delimiter `csv.Sniffer().sniff(sample, delimiters)` settles on. SniffError when none.
std::string sniff_delimiter(std::string_view sample, std::string_view delimiters);

/// Splits UTF-8 text into records with the "excel" rules (quote '"', doubled quotes, no
/// escape character, no initial-space skipping, non-strict). Record ends outside quotes are
/// "\n", "\r\n" and "\r". A record of no fields is an empty vector.
std::vector<std::vector<std::string>> read_records(std::string_view text, std::string_view sep);

/// Converts bytes in `encoding` (Python codec names) to UTF-8; UnicodeDecodeError on bytes
/// that do not decode, ValueError "unknown encoding: x" for an unknown codec. `max_chars`
/// (when not 0) stops after that many characters, tolerating a cut sequence at the end.
std::string decode_text(std::string_view bytes, const std::string& encoding, size_t max_chars = 0, bool at_end = true);

}  // namespace qavo_vodoziv::loader::csv
