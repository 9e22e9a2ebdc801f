// The keyword arguments an operation reads: the names a call is compared with, the nearest-name
// hint Python gives, and the messages for a name the operation does not take or does not read.
#pragma once

#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "support/kwargs/kwargs.hpp"

namespace qavo::support {

/// One keyword an operation takes: its name, its type as a Python caller writes it ("int",
/// "Optional[str]"), its default as Python source ("None", "150", "'utf-8'"; empty for a keyword
/// the operation requires), what it does in a few words for the help text, and whether the
/// operation reads it at all: a name the operation accepts and leaves without effect (a
/// setting that has no per-call form, a name another stage of its kind reads) is `read` false.
struct KeywordParam {
    std::string name;
    std::string type = "Any";
    std::string default_value = "None";
    std::string doc = {};
    bool read = true;
    /// Names a caller writes for what this keyword does that no nearness of spelling leads to
    /// ("chunk_size" for a chunker's text splitter), and the hint a caller who writes one gets
    /// in place of the keyword's name (empty: the name).
    std::vector<std::string> aliases = {};
    std::string alias_hint = {};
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
    /// True for an operation that refuses, as a TypeError, a keyword it does not take, where
    /// every other operation accepts it and hands it on.
    bool refuses_others() const { return refuses_others_; }
    KeywordSpec& refuse_others() {
        refuses_others_ = true;
        return *this;
    }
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
    bool refuses_others_ = false;
};

/// The candidate nearest to `name` as Python suggests a name (an edit distance in which a
/// change of case costs half a change of letter, at most a third of the letters changed); when
/// none is that near, the first candidate whose words (the parts between underscores) hold the
/// words of `name` in a row ("text_chunk_size" for "chunk_size"); else an empty string.
std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates);

/// The message Python gives for a keyword its function does not take, with the accepted name
/// nearest to it: "PyMuPDFLoader.load() got an unexpected keyword argument 'max_page'. Did you
/// mean 'max_pages'?" (the second sentence only when one is near, or the name is an alias of a
/// keyword, which gives that keyword's hint).
std::string unexpected_keyword_message(std::string_view callable, std::string_view name,
                                       const KeywordSpec& spec);

/// Raises TypeError (the message above) for the first name of `kwargs`, in the caller's order,
/// that `spec` does not take: for settings that are fixed, such as a store class's.
/// `callable` is the operation as callers write it ("SQLiteDataStore").
void check_keywords(const Kwargs& kwargs, const KeywordSpec& spec, std::string_view callable);

/// The names of `kwargs`, in the caller's order, that `spec` does not take (none for an open set).
std::vector<std::string> unread_keywords(const Kwargs& kwargs, const KeywordSpec& spec);

/// The warning for a keyword that a call accepts and hands on but that no stage of it reads,
/// with the name nearest to it: "PyMuPDFLoader.load() got a keyword argument 'max_page' that it
/// does not read. Did you mean 'max_pages'?" (`of_stages`: "... that none of its stages reads").
std::string unread_keyword_message(std::string_view callable, std::string_view name, const KeywordSpec& spec,
                                   bool of_stages = false);

}  // namespace qavo::support
