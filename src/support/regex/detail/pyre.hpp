// The parts of the regular-expression facade its sources share: PCRE2 owners, the translation
// of Python patterns, prepared search windows, replacement templates and compiled forms.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo::support::pyre {

namespace detail {

inline constexpr size_t kNpos = std::string_view::npos;

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

/// PCRE2's text for an error code.
std::string pcre2_message(int code);

/// A Python pattern in PCRE2 syntax, with what the translation learnt on the way.
struct Translation {
    std::string pcre;
    int inline_flags = 0;
    std::vector<int> parents;  // index = group number
    bool widened_i = false;    // i or I was widened to U+0130 and U+0131 somewhere
};

/// Rewrites a Python pattern into PCRE2 syntax with the same meaning. `widen_i` false leaves
/// i and I as PCRE2 reads them: the same matches on any text without U+0130 and U+0131, and
/// faster ones. PatternError for what Python refuses and PCRE2 would not report the same way.
Translation translate(std::string_view p, int flags, bool widen_i = true);

/// Bad bytes of a text that is not valid UTF-8 read as U+FFFD, one per byte.
std::string sanitize_utf8(std::string_view s);

/// Code points in s[from, to).
inline size_t count_cps(std::string_view s, size_t from, size_t to) {
    return text::length_of_valid(s.substr(from, to - from));
}

/// Converts byte offsets to code-point offsets from a moving anchor, so that a walk through
/// the text in order costs one pass.
struct CpCounter {
    std::string_view s;
    size_t byte = 0;
    long long cp = 0;
    long long to_cp(size_t b) {
        if (b >= byte) {
            cp += static_cast<long long>(count_cps(s, byte, b));
        } else {
            cp -= static_cast<long long>(count_cps(s, b, byte));
        }
        byte = b;
        return cp;
    }
};

/// A search window over a prepared text, in code points and in bytes.
struct Subject {
    std::shared_ptr<const std::string> owner;
    std::string_view text;
    long long pos = 0, endpos = 0;
    size_t pos_byte = 0, endpos_byte = 0;
    bool dotted_i = false;  // the text holds U+0130 or U+0131

    Subject(const Text& t, long long p, long long e) : owner(t.owner_), text(t.view()), dotted_i(t.dotted_i_) {
        pos = std::clamp(p, 0LL, t.length());
        endpos = std::clamp(e, 0LL, t.length());
        pos_byte = t.byte_at(pos);
        endpos_byte = t.byte_at(endpos);
    }
};

/// One template of `sub`/`expand`: literal text and group references in order.
struct Template {
    struct Piece {
        std::string literal;
        long long group = -1;
    };
    std::vector<Piece> pieces;
};

/// Reads a replacement template as Python does (\1, \g<name>, \g<0>, octal and letter
/// escapes); PatternError or IndexError for what Python refuses.
Template parse_template(std::string_view repl, const Pattern& pattern);

/// Appends `t` filled in with the groups of `m`.
inline void expand_into(std::string& out, const Template& t, const Match& m) {
    for (const auto& piece : t.pieces) {
        if (piece.group < 0) {
            out += piece.literal;
        } else {
            out += m.group_view(static_cast<size_t>(piece.group));
        }
    }
}

}  // namespace detail

struct Pattern::Impl {
    // One translation of a pattern compiled for searching, and on demand anchored at the start or
    // at both ends.
    struct Forms {
        detail::CodePtr code;
        std::string pcre_source;
        mutable std::once_flag anchored_once, full_once;
        mutable detail::CodePtr anchored, full;

        const pcre2_code* get(Anchor anchor, uint32_t options) const {
            if (anchor == Anchor::kNone) return code.get();
            std::once_flag& once = anchor == Anchor::kStart ? anchored_once : full_once;
            detail::CodePtr& slot = anchor == Anchor::kStart ? anchored : full;
            std::call_once(once, [&] {
                uint32_t extra =
                    anchor == Anchor::kStart ? PCRE2_ANCHORED : (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
                int err = 0;
                PCRE2_SIZE off = 0;
                pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
                pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
                slot.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_source.data()), pcre_source.size(),
                                         options | extra, &err, &off, cc));
                pcre2_compile_context_free(cc);
                if (slot) pcre2_jit_compile(slot.get(), PCRE2_JIT_COMPLETE);
            });
            return slot ? slot.get() : code.get();
        }
    };

    uint32_t options = 0;
    Forms full;                    // i and I widened to U+0130 and U+0131 where Python's case folding asks
    std::unique_ptr<Forms> plain;  // without that widening, when it made a difference

    detail::CodePtr& code() { return full.code; }
    /// The compiled form for a search of `subject`: the plain one when the text holds no
    /// dotted or dotless i, so that it gives the same matches.
    const pcre2_code* variant(Anchor anchor, const detail::Subject& subject) const {
        const Forms& forms = plain && !subject.dotted_i ? *plain : full;
        return forms.get(anchor, options);
    }
};

}  // namespace qavo::support::pyre
