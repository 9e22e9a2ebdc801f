// A line that says how to put an error right, carried beside its text (Python's `add_note`).
#pragma once

#include <string>
#include <utility>

#include "support/core/errors.hpp"

namespace qavo::support {

/// What an error with a note has beside its text; the binding shows the note below the text,
/// which stays what callers compare.
class ErrorNote {
public:
    explicit ErrorNote(std::string note) : note_(std::move(note)) {}
    virtual ~ErrorNote() = default;
    const std::string& note() const noexcept { return note_; }

private:
    std::string note_;
};

/// Error class `Base` with a note: `Noted<KeyError>("text", "an element map holds ...")`.
template <class Base>
class Noted : public Base, public ErrorNote {
public:
    Noted(std::string message, std::string note) : Base(std::move(message)), ErrorNote(std::move(note)) {}
};

}  // namespace qavo::support
