// How the host hands a text or delimited-text file to its loader in the encoding the library
// reads it in (see support/reading/text_reading.hpp): the file itself, or a UTF-8 copy of it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/kwargs/kwargs.hpp"
#include "support/reading/text_reading.hpp"

namespace vodoziv {

/// How a loader reads a text or delimited-text file: the path it opens, and the keywords that
/// say how (the delimited-text loader's `encoding`; the text loader, which reads UTF-8 alone,
/// reads a UTF-8 copy and is given the file's own path as `original_source`).
struct TextReading {
    std::string read_path;  // empty: the file itself
    qavo::support::Kwargs kwargs;
    std::shared_ptr<void> copy;  // keeps the UTF-8 copy while a road reads it
    /// Where the file did not decode as chosen while its copy was written (it changed since):
    /// the UTF-8 reading the copy holds instead, and the warning that says so.
    std::optional<qavo::support::text_reading::Reading> fell_back;
    std::string fell_back_warning;

    const std::string& path_for(const std::string& path) const { return read_path.empty() ? path : read_path; }
};

/// The reading of the file at `path`, read as `reading` says, by a loader of `loader_type` (the
/// text or the delimited-text loader). A file read in one encoding throughout is read as it
/// stands (the delimited-text loader told its encoding); any other (the text loader and an
/// encoding other than UTF-8, bytes replaced, parts in several encodings, stretches left out)
/// through a UTF-8 copy, removed with the last copy of the answer; where the file no longer
/// decodes so, the copy holds its UTF-8 reading instead, and the answer says so.
TextReading text_reading(const std::string& path, const std::string& loader_type,
                         const qavo::support::text_reading::Reading& reading);

}  // namespace vodoziv
