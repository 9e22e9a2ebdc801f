// The keyword arguments an operation reads, and the check that refuses a name none of them is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/kwargs.hpp"

namespace qavo::support {

/// One keyword an operation reads: its name, its type as a Python caller writes it ("int",
/// "Optional[str]") and its default as Python source ("None", "150", "'utf-8'"). An empty
/// default marks a keyword the operation requires.
struct KeywordParam {
    std::string name;
    std::string type = "Any";
    std::string default_value = "None";
};

/// The keywords an operation reads, in the order callers see them. An open set takes every
/// name: the operation hands its keywords to something that may read any (a caller's callable,
/// a stage written in Python, a map it keeps whole).
class KeywordSpec {
public:
    KeywordSpec() = default;
    KeywordSpec(std::initializer_list<KeywordParam> params);

    /// The set that takes every name.
    static KeywordSpec any();

    bool open() const { return open_; }
    const std::vector<KeywordParam>& params() const { return params_; }
    const KeywordParam* find(std::string_view name) const;
    /// True when the operation reads `name` (always, for an open set).
    bool accepts(std::string_view name) const { return open_ || find(name) != nullptr; }

    /// Adds the keywords of `other` that this set lacks (a name declared twice keeps its first
    /// declaration); the union of an open set is open.
    KeywordSpec& add(const KeywordSpec& other);
    KeywordSpec& add(KeywordParam param);
    /// Marks the set open.
    KeywordSpec& open_up() {
        open_ = true;
        return *this;
    }

private:
    std::vector<KeywordParam> params_;
    bool open_ = false;
};

/// The candidate nearest to `name` as Python suggests a name (an edit distance in which a
/// change of case costs half a change of letter, at most a third of the letters changed), or
/// an empty string when none is near enough.
std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates);

/// The message Python gives for a keyword its function does not take, with the accepted name
/// nearest to it: "PyMuPDFLoader.load() got an unexpected keyword argument 'max_page'. Did you
/// mean 'max_pages'?" (the second sentence only when one is near).
std::string unexpected_keyword_message(std::string_view callable, std::string_view name,
                                       const KeywordSpec& spec);

/// Raises TypeError (the message above) for the first name of `kwargs`, in the caller's order,
/// that `spec` does not take. `callable` is the operation as callers write it ("PDFParser.parse").
void check_keywords(const Kwargs& kwargs, const KeywordSpec& spec, std::string_view callable);

}  // namespace qavo::support
