// JSON text with the exact bytes of Python's json module (dumps/loads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/core/value.hpp"

namespace qavo::support::pyjson {

/// Options of `json.dumps`. `indent` unset means one line (0 or less: line breaks without
/// indentation); the separators default as in
/// Python: (", ", ": ") without indent and (",", ": ") with one.
struct DumpOptions {
    std::optional<int> indent;
    std::optional<std::string> item_separator;
    std::optional<std::string> key_separator;
    bool ensure_ascii = true;
    bool sort_keys = false;
    /// false: NaN and infinities raise ValueError instead of being written.
    bool allow_nan = true;
};

/// `json.dumps(value, ...)`: floats as Python's repr, integers past 64 bits as their digits,
/// NaN/Infinity spelled as Python does,
/// non-ASCII escaped as lowercase \uXXXX (surrogate pairs above the BMP) when ensure_ascii.
std::string dumps(const Value& value, const DumpOptions& options = {});
void dump_to(std::string& out, const Value& value, const DumpOptions& options = {});

/// Writes `json.dumps(value, ...)` to a file in pieces (the whole text is never held in
/// memory), through a temporary file in the same folder renamed over `path` at the end, so
/// a failure never leaves a half-written file. A replaced file keeps its permissions.
void dump_file(const std::string& path, const Value& value, const DumpOptions& options = {});

/// Shorthands: `json.dumps(v, indent=4)` and the compact `separators=(",", ":")` form.
std::string dumps_indent4(const Value& value);
std::string dumps_compact(const Value& value, bool sort_keys = false);

/// `json.loads(text)`: keeps key order, the int/float distinction and integers of any size
/// (past 64 bits as `big_integer`), accepts NaN, Infinity
/// and -Infinity, and rejects a leading UTF-8 byte-order mark as Python does
/// (JSONDecodeError "Unexpected UTF-8 BOM (decode using utf-8-sig)").
Value loads(std::string_view text);

/// Reads a whole file as UTF-8 and decodes it with `loads`.
Value load_file(const std::string& path);

/// The character a JSON escape of one letter stands for ("\\n" gives a line feed; likewise `"`,
/// `\\`, `/`, `b`, `f`, `r`, `t`); 0 for any other letter, `u` (four hex digits follow) included.
char short_escape(char letter);

/// Python's `repr(float)` (shortest round-trip text, "1e+16", "0.0001", "1.0", "nan", "inf").
std::string float_repr(double value);

}  // namespace qavo::support::pyjson
