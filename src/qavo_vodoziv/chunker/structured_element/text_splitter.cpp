// The recursive character text splitter.
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::structured_element {
namespace {

using qavo::support::ValueError;
using qavo::support::text::ceil_char_boundary;
using qavo::support::text::code_point_at;
using qavo::support::text::floor_char_boundary;

/// Where `needle` (not empty) first starts in `hay` at or after `from`; npos when nowhere.
/// Separators are short and some (a line break) are frequent, so candidates are found sixteen
/// positions at a time by their first and last bytes, and only those are compared in full.
size_t find_from(std::string_view hay, std::string_view needle, size_t from) {
    const size_t n = needle.size();
    // A needle longer than the haystack has no start position; returning here also keeps
    // `hay.size() - n` below from wrapping around.
    if (n > hay.size()) return std::string_view::npos;
    const size_t last_start = hay.size() - n;  // the last position a match can start at
    const char* h = hay.data();
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i final = _mm_set1_epi8(needle[n - 1]);
    // Runs only while all sixteen candidate starts from `from` to `from + 15` are valid. The
    // second load then ends at byte `from + n + 14` <= `hay.size() - 1`, so neither load reads
    // past the text. Example: a 20-byte hay and a 2-byte needle give `last_start` 18, so blocks
    // are taken while `from` <= 3.
    while (from + 16 <= last_start + 1) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + from + n - 1));
        // Bit k is set when `hay[from + k]` equals the needle's first byte and `hay[from + k + n -
        // 1]` equals its last byte.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        while (mask != 0) {
            // The lowest set bit is tried first, so the earliest match in the block is returned.
            const size_t at = from + static_cast<size_t>(__builtin_ctz(mask));
            // With one or two bytes, both ends already matched (for one byte they are the same
            // byte); otherwise only the middle `n - 2` bytes remain to compare.
            if (n <= 2 || std::memcmp(h + at + 1, needle.data() + 1, n - 2) == 0) return at;
            // Clears the lowest set bit so the next candidate in the block is tried.
            mask &= mask - 1;
        }
        from += 16;
    }
#endif
    // Covers the starts the blocks left over, or every start when SSE2 is absent. After a
    // first-byte hit it compares the `n - 1` bytes that follow.
    for (; from <= last_start; ++from)
        if (h[from] == needle[0] && std::memcmp(h + from + 1, needle.data() + 1, n - 1) == 0) return from;
    return std::string_view::npos;
}

/// Length in bytes of the character starting at `s[i]`: its byte and the continuation bytes
/// after it.
size_t sequence_length(std::string_view s, size_t i) { return ceil_char_boundary(s, i + 1) - i; }

/// The span [b, e) of `s` without leading and trailing whitespace (Python's str.strip). In a
/// text of one byte per code point, a byte above ASCII is a space only when it is kSpaceByte.
void strip_span(std::string_view s, size_t& b, size_t& e, bool one_byte) {
    using Splitter = RecursiveCharacterTextSplitter;
    // Leading pass: in one-byte text each byte is one code point, so it is judged alone; in UTF-8
    // a byte at or above 0x80 starts a sequence that must be decoded whole.
    while (b < e) {
        unsigned char c = static_cast<unsigned char>(s[b]);
        if (c < 0x80 || one_byte) {
            if (c < 0x80 ? !qavo::support::text::is_space(c) : c != Splitter::kSpaceByte) break;
            ++b;
            continue;
        }
        size_t len = sequence_length(s, b);
        // Stops at a sequence that would run past `e` as well as at a non-space code point.
        if (b + len > e || !qavo::support::text::is_space(code_point_at(s.substr(b, len)))) break;
        b += len;
    }
    while (e > b) {
        unsigned char c = static_cast<unsigned char>(s[e - 1]);
        if (c < 0x80 || one_byte) {
            if (c < 0x80 ? !qavo::support::text::is_space(c) : c != Splitter::kSpaceByte) break;
            --e;
            continue;
        }
        // Steps back to the start of the last code point, but never before `b`, so the two passes
        // cannot cross.
        const size_t start = std::max(b, floor_char_boundary(s, e - 1));
        if (!qavo::support::text::is_space(code_point_at(s.substr(start, e - start)))) break;
        e = start;
    }
}

}  // namespace

RecursiveCharacterTextSplitter::RecursiveCharacterTextSplitter(std::vector<std::string> separators,
                                                               long long chunk_size, long long chunk_overlap)
    : separators_(std::move(separators)), chunk_size_(chunk_size), chunk_overlap_(chunk_overlap) {
    // The checks run before the default list is substituted; any failure throws before the object
    // is usable.
    if (chunk_size <= 0) throw ValueError("chunk_size must be > 0, got " + std::to_string(chunk_size));
    if (chunk_overlap < 0) throw ValueError("chunk_overlap must be >= 0, got " + std::to_string(chunk_overlap));
    if (chunk_overlap > chunk_size)
        throw ValueError("Got a larger chunk overlap (" + std::to_string(chunk_overlap) + ") than chunk size (" +
                         std::to_string(chunk_size) + "), should be smaller.");
    // An empty list is replaced by the defaults. The separators therefore always hold at least one
    // entry, and the `size() - 1` indexing in `split_recursive` relies on this.
    if (separators_.empty()) separators_ = {"\n\n", "\n", " ", ""};
}

std::vector<std::pair<size_t, size_t>> RecursiveCharacterTextSplitter::split_spans(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> out;
    // ASCII text is counted in bytes, since there each byte is a code point. Any other text is
    // counted in valid code points.
    split_recursive(text, 0, text.size(), 0, qavo::support::text::is_ascii(text) ? Units::ascii : Units::utf8, out);
    return out;
}

bool RecursiveCharacterTextSplitter::ascii_separators() const {
    for (const std::string& separator : separators_)
        if (!qavo::support::text::is_ascii(separator)) return false;
    return true;
}

std::vector<std::pair<size_t, size_t>> RecursiveCharacterTextSplitter::split_one_byte_spans(
    std::string_view one_byte_text) const {
    std::vector<std::pair<size_t, size_t>> out;
    // One byte per code point, so byte offsets and counts are already code-point offsets and
    // counts.
    split_recursive(one_byte_text, 0, one_byte_text.size(), 0, Units::one_byte, out);
    return out;
}

void RecursiveCharacterTextSplitter::split_recursive(std::string_view whole, size_t base, size_t length,
                                                     size_t first_separator, Units units,
                                                     std::vector<std::pair<size_t, size_t>>& out) const {
    // The part being split starts at byte `base` of `whole`; spans are offsets into `whole`.
    std::string_view part = whole.substr(base, length);
    // Defaults for when no separator from `first_separator` on occurs: the whole part is one split
    // at the last separator. `next_separators` equal to the list size means a split that is too
    // long is not split again.
    size_t chosen = separators_.size() - 1;
    size_t next_separators = separators_.size();  // none
    size_t first_at = std::string_view::npos;
    // The first separator that is empty or occurs in `part` wins. An empty one leaves
    // `next_separators` at "none", because single code points cannot be split further.
    for (size_t i = first_separator; i < separators_.size(); ++i) {
        if (separators_[i].empty()) {
            chosen = i;
            break;
        }
        // The first occurrence is kept, so the split loop below starts from it without searching
        // again.
        first_at = find_from(part, separators_[i], 0);
        if (first_at != std::string_view::npos) {
            chosen = i;
            next_separators = i + 1;
            break;
        }
    }
    auto count = [units](std::string_view piece) {
        return units == Units::utf8 ? qavo::support::text::length_of_valid(piece) : piece.size();
    };
    const std::string& separator = separators_[chosen];

    // The splits are taken one at a time, never listed: a run of short ones is merged into
    // pieces as it grows (holding only the splits a later piece may still take), and a long
    // one ends the run and is split again with the later separators.
    const size_t limit = static_cast<size_t>(chunk_size_);
    const size_t overlap = static_cast<size_t>(chunk_overlap_);
    std::vector<Span> window;  // the run's splits from `first` on: those a piece may still take
    size_t first = 0;
    size_t total = 0;  // code points of window[first..]
    // Merged pieces are stripped, and a piece that is only whitespace produces no span.
    auto emit = [&](size_t b, size_t e) {
        strip_span(whole, b, e, units == Units::one_byte);
        if (e > b) out.emplace_back(b, e - b);
    };
    auto close_run = [&] {
        if (first < window.size()) emit(window[first].offset, window.back().offset + window.back().length);
        window.clear();
        first = 0;
        total = 0;
    };
    // Example with limit 10, overlap 3 and six splits of 2 code points: after five splits total is
    // 10. The sixth would make 12, so splits 1–5 are emitted, and splits are dropped from the
    // front until total is 2 (<= 3, and 2 + 2 <= 10). The last kept split is then repeated in the
    // next piece.
    auto take = [&](size_t offset, size_t bytes, size_t cp_length) {
        // Strictly less: a split of exactly `limit` code points takes the long path and is split
        // again when a later separator exists.
        if (cp_length < limit) {
            if (total + cp_length > limit && first < window.size()) {
                emit(window[first].offset, window.back().offset + window.back().length);
                // The second condition keeps dropping, even within the overlap, until the incoming
                // split fits beside what remains.
                while (total > overlap || (total + cp_length > limit && total > 0)) {
                    total -= window[first].cp_length;
                    ++first;
                }
            }
            // Dropped entries are erased only when there are at least 1024 of them and they make
            // up at least half the vector, so the erase cost is spread over many pushes.
            if (first >= 1024 && first * 2 >= window.size()) {
                window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(first));
                first = 0;
            }
            window.push_back({offset, bytes, cp_length});
            total += cp_length;
            return;
        }
        // The run so far is flushed first, so pieces stay in text order around the long split.
        close_run();
        if (next_separators >= separators_.size()) {
            // With no later separator the long split is emitted as is, unstripped and longer than
            // `limit`.
            out.emplace_back(offset, bytes);
        } else {
            split_recursive(whole, offset, bytes, next_separators, units, out);
        }
    };

    if (separator.empty()) {
        // Each code point is its own split, counted as 1.
        for (size_t i = 0; i < part.size();) {
            const size_t len = sequence_length(part, i);
            take(base + i, len, 1);
            i += len;
        }
    } else {
        // Each split runs from one separator occurrence to the next, so the separator leads the
        // split after it. Example: "a\n\nb" at "\n\n" gives "a" then "\n\nb". Empty splits are
        // skipped by `pos > start`.
        size_t start = 0;
        size_t pos = first_at;
        while (pos != std::string_view::npos) {
            if (pos > start) take(base + start, pos - start, count(part.substr(start, pos - start)));
            start = pos;
            // Searching resumes after the separator, so occurrences never overlap.
            pos = find_from(part, separator, pos + separator.size());
        }
        if (part.size() > start) take(base + start, part.size() - start, count(part.substr(start)));
    }
    // Flushes the last run of short splits.
    close_run();
}

// ---- text in parts ---------------------------------------------------------------------

RecursiveCharacterTextSplitter::SeparatorSurvey::SeparatorSurvey(const RecursiveCharacterTextSplitter& splitter)
    : separators_(splitter.separators_), best_(splitter.separators_.size()) {
    // An empty separator occurs in every text, so no separator after it can be chosen; the survey
    // starts with it as the answer.
    for (size_t i = 0; i < separators_.size(); ++i)
        if (separators_[i].empty()) {
            best_ = i;  // found in any text
            break;
        }
}

void RecursiveCharacterTextSplitter::SeparatorSurvey::add(std::string_view part) {
    if (part.empty()) return;
    // Only separators before `best_` can still improve the answer, so only their lengths matter.
    size_t longest = 0;
    for (size_t i = 0; i < best_; ++i) longest = std::max(longest, separators_[i].size());
    // Every separator before `best_` is empty or there is none, so nothing more can be learned.
    if (longest == 0) return;
    // A separator that begins in the bytes kept from earlier parts is found in their join.
    std::string joined;
    std::string_view hay = part;
    // `tail_` holds fewer bytes than the longest separator still wanted. Joined with that many
    // leading bytes of `part`, it contains every occurrence that starts in earlier parts and ends
    // in this one.
    if (!tail_.empty()) {
        joined.reserve(tail_.size() + std::min(part.size(), longest));
        joined = tail_;
        joined.append(part.substr(0, std::min(part.size(), longest)));
    }
    // Tried in list order, stopping at the first one found, so `best_` only ever moves to an
    // earlier index.
    for (size_t i = 0; i < best_; ++i) {
        const std::string& separator = separators_[i];
        if ((!joined.empty() && find_from(joined, separator, 0) != std::string_view::npos) ||
            find_from(hay, separator, 0) != std::string_view::npos) {
            best_ = i;
            break;
        }
    }
    // Keep the last bytes: fewer than the longest separator still looked for.
    size_t keep = 0;
    for (size_t i = 0; i < best_; ++i) keep = std::max(keep, separators_[i].size());
    // Example: with "\n\n" and "\n" still wanted, `keep` is 1. A part ending in "\n" followed by
    // one starting with "\n" then shows "\n\n" in the join.
    keep = keep > 0 ? keep - 1 : 0;
    if (part.size() >= keep) {
        tail_.assign(part.substr(part.size() - keep));
    } else {
        // A part shorter than `keep` is added to the old tail, which is then cut back to its last
        // `keep` bytes.
        tail_.append(part);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

RecursiveCharacterTextSplitter::FirstSeparator RecursiveCharacterTextSplitter::SeparatorSurvey::result() const {
    // Not found: the last separator with `found` false, matching the default choice in
    // `split_recursive`.
    if (best_ < separators_.size()) return {best_, true};
    return {separators_.empty() ? 0 : separators_.size() - 1, false};
}

RecursiveCharacterTextSplitter::Stream::Text::~Text() { std::free(data_); }

void RecursiveCharacterTextSplitter::Stream::Text::append(std::string_view part) {
    // Grows to at least the needed size and at least double the old capacity, so repeated appends
    // copy in amortized linear time.
    if (size_ + part.size() > capacity_) {
        const size_t capacity = std::max(size_ + part.size(), capacity_ * 2);
        void* grown = std::realloc(data_, capacity);
        // On failure `realloc` leaves the old block in place, so `data_` still owns it when the
        // exception leaves.
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }
    // The guard avoids `memcpy` from or to a null pointer when an empty part arrives before any
    // storage exists.
    if (!part.empty()) std::memcpy(data_ + size_, part.data(), part.size());
    size_ += part.size();
}

void RecursiveCharacterTextSplitter::Stream::Text::erase_front(size_t n) {
    // `memmove` because source and destination overlap; `n` must not exceed `size_`.
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
}

RecursiveCharacterTextSplitter::Stream::Stream(const RecursiveCharacterTextSplitter& splitter, FirstSeparator first,
                                               PieceSink sink)
    : splitter_(splitter), first_(first), sink_(std::move(sink)) {}

void RecursiveCharacterTextSplitter::Stream::append(std::string_view part) {
    if (part.empty()) return;
    // Offsets held by the stream are absolute in the whole text; `base_` maps them onto `buf_`.
    buf_.append(part);
    const size_t end = base_ + buf_.size();
    const std::string& separator = splitter_.separators_[first_.index];
    // Without a separator occurrence the whole text is one split, closed only by `finish`.
    if (!first_.found) return;  // one split: the whole text
    if (separator.empty()) {
        // Every code point is a split; the last one waits for its continuation bytes.
        size_t at = split_start_;
        while (at < end) {
            const size_t next = base_ + ceil_char_boundary(buf_, at + 1 - base_);
            // A code point ending exactly at the buffer's end may still gain continuation bytes,
            // so it stays open. Example: buffer "ab" with the open split at 0 closes "a" and
            // leaves "b" open.
            if (next == end) break;
            close_split(next);
            at = next;
        }
    } else {
        while (true) {
            const size_t pos = find_from(buf_, separator, search_from_ - base_);
            if (pos == std::string_view::npos) {
                // No match starts before `end + 1 - separator.size()`, because such a match would
                // already lie wholly in the buffer. Only the last `size - 1` starts can be
                // completed by later text. The `max` never moves the search back before the end of
                // a separator already found.
                if (end + 1 > separator.size()) search_from_ = std::max(search_from_, end + 1 - separator.size());
                break;
            }
            const size_t at = base_ + pos;
            if (at > split_start_) close_split(at);
            split_start_ = at;
            search_from_ = at + separator.size();
        }
    }
    // Trimming runs after every append, so the buffer holds only what later pieces may still take.
    trim();
}

void RecursiveCharacterTextSplitter::Stream::finish() {
    const size_t end = base_ + buf_.size();
    // Closes the open split at the text's end; when no separator was found, this is the whole
    // text.
    if (end > split_start_) close_split(end);
    close_run();
    buf_.clear();
    // Moving `base_` to the end keeps later absolute offsets consistent with the empty buffer.
    base_ = end;
}

void RecursiveCharacterTextSplitter::Stream::close_split(size_t end) {
    const size_t begin = split_start_;
    // Advanced first, so the recursion and emits below see the split as closed.
    split_start_ = end;
    const std::string_view text = view(begin, end);
    const size_t cp_length = qavo::support::text::length_of_valid(text);
    const size_t limit = static_cast<size_t>(splitter_.chunk_size_);
    if (cp_length < limit) {
        // The merge of `merge_splits`, one split at a time.
        const size_t overlap = static_cast<size_t>(splitter_.chunk_overlap_);
        // Same window rule as `take` in `split_recursive`, with absolute offsets in place of
        // offsets into one string.
        if (total_ + cp_length > limit && run_first_ < run_.size()) {
            emit(run_[run_first_].offset, run_.back().offset + run_.back().length, true);
            while (total_ > overlap || (total_ + cp_length > limit && total_ > 0)) {
                total_ -= run_[run_first_].cp_length;
                ++run_first_;
            }
        }
        run_.push_back({begin, end - begin, cp_length});
        total_ += cp_length;
        return;
    }
    close_run();
    // Splitting again uses the separators after the first one, but only when that one was found
    // and is not empty; this mirrors `next_separators`.
    const size_t next = first_.found && !splitter_.separators_[first_.index].empty() ? first_.index + 1
                                                                                    : splitter_.separators_.size();
    if (next >= splitter_.separators_.size()) {
        // Unstripped, like the long split `split_recursive` emits when no later separator exists.
        emit(begin, end, false);
        return;
    }
    std::vector<std::pair<size_t, size_t>> spans;
    // The recursion sees the buffer, with the split given relative to `base_`. Its spans are
    // buffer offsets, turned back into absolute offsets for the sink.
    splitter_.split_recursive(buf_, begin - base_, end - begin, next, Units::utf8, spans);
    for (const auto& [offset, length] : spans) sink_(base_ + offset, std::string_view(buf_).substr(offset, length));
}

void RecursiveCharacterTextSplitter::Stream::close_run() {
    if (run_first_ < run_.size()) emit(run_[run_first_].offset, run_.back().offset + run_.back().length, true);
    run_.clear();
    run_first_ = 0;
    total_ = 0;
}

void RecursiveCharacterTextSplitter::Stream::emit(size_t begin, size_t end, bool strip) {
    // Absolute offsets must not be below `base_`; `trim` keeps every offset still referenced at or
    // after it.
    size_t b = begin - base_, e = end - base_;
    if (strip) strip_span(buf_, b, e, false);
    if (e > b) sink_(base_ + b, std::string_view(buf_).substr(b, e - b));
}

void RecursiveCharacterTextSplitter::Stream::trim() {
    // Splits that left the window, and the text before the first byte still needed, go.
    if (run_first_ > 0 && run_first_ * 2 >= run_.size()) {
        run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(run_first_));
        run_first_ = 0;
    }
    // The earliest byte still needed: the first split in the window, or the open split when the
    // window is empty.
    const size_t keep = run_first_ < run_.size() ? run_[run_first_].offset : split_start_;
    const size_t drop = keep - base_;
    // The front is cut only when it is at least 64 KiB and at least half the buffer, so each
    // `memmove` is paid for by as many bytes appended. Example: with a 100000-byte buffer,
    // dropping 70000 bytes cuts, but dropping 40000 does not.
    if (drop >= (size_t{1} << 16) && drop * 2 >= buf_.size()) {
        buf_.erase_front(drop);
        base_ = keep;
    }
}

std::optional<std::vector<TextPiece>> RecursiveCharacterTextSplitter::split_text_with_offsets(
    const std::string& text) const {
    std::vector<TextPiece> pieces;
    // Always returns pieces, never `nullopt`, because this splitter knows every offset.
    auto spans = split_spans(text);
    pieces.reserve(spans.size());
    // Each piece's text is copied out of `text`; its offset is the byte offset of the span.
    for (auto [off, len] : spans) pieces.push_back({text.substr(off, len), off});
    return pieces;
}

std::vector<std::string> RecursiveCharacterTextSplitter::split_text(const std::string& text) const {
    std::vector<std::string> out;
    // Same spans as `split_text_with_offsets`, without the offsets.
    auto spans = split_spans(text);
    out.reserve(spans.size());
    for (auto [off, len] : spans) out.push_back(text.substr(off, len));
    return out;
}

}  // namespace qavo_vodoziv::chunker::structured_element
