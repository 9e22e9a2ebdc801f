// The pre-splits: each article header and bare annex heading a text block holds starts an element
// of its own (where, the heading cuts say), and a circular's inline sub-points are cut apart.
#include "qavo_vodoziv/parser/id_regulation/presplit.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/article_numbers.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/heading_cuts.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/presplit.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using namespace detail;

namespace {

// Keeps the number of the last article header among the parts, which restarts in the elucidation.
void note_article(const std::string& part, std::optional<std::string>& last_article) {
    std::string stripped = text::strip(part);
    if (voc::EXPLANATION_RE->match(stripped)) {
        last_article.reset();
        return;
    }
    auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(stripped);
    if (m && is_article_citation_lead(stripped, *m) && !is_next_article(last_article, m->group(1))) return;
    if (auto number = read_article_number(stripped, last_article)) last_article = std::move(number);
}

// The parts of one piece cut at the given offsets; a part that opens with a chapter, part or
// paragraph heading fused with its title and the next article header gives the heading and the
// article header (and the article's text) as parts of their own.
void append_parts(const std::string& piece, std::vector<size_t> cuts, std::vector<std::string>& out,
                  std::optional<std::string>& last_article) {
    auto push = [&](std::string part) {
        note_article(part, last_article);
        out.push_back(std::move(part));
    };
    if (cuts.empty()) {
        push(piece);
        return;
    }
    cuts.push_back(piece.size());
    push(piece.substr(0, cuts.front()));
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i + 1] <= cuts[i]) continue;
        std::string part = text::strip(std::string_view(piece).substr(cuts[i], cuts[i + 1] - cuts[i]));
        if (auto m = voc::match_article_structural_trailing_re(part)) {
            push(m->group("title"));
            push(m->group("pasal"));
            std::string rest = text::strip(std::string_view(part).substr(m->end_byte()));
            if (!rest.empty()) push(std::move(rest));
        } else {
            push(std::move(part));
        }
    }
}

// Takes the line starts a loader kept out of the element's metadata and answers them as byte
// offsets into `t`, ascending; offsets that are no integers, out of range or out of order are
// left out. Nothing when the element carries none.
std::optional<std::vector<size_t>> take_line_starts(Value& element, const std::string& t) {
    using voc::LINE_STARTS_KEY;
    auto meta = element.find("metadata");
    if (meta == element.end() || !meta->is_object()) return std::nullopt;
    auto it = meta->find(LINE_STARTS_KEY);
    if (it == meta->end()) return std::nullopt;
    Value starts = std::move(*it);
    meta->erase(LINE_STARTS_KEY);
    std::vector<size_t> out;
    if (!starts.is_array()) return out;
    size_t byte = 0, chars = 0;
    for (const Value& v : starts) {
        if (!v.is_number_integer() || v.get<long long>() <= static_cast<long long>(chars)) continue;
        auto wanted = static_cast<size_t>(v.get<long long>());
        while (byte < t.size() && chars < wanted) {
            byte = text::ceil_char_boundary(t, byte + 1);
            ++chars;
        }
        if (chars != wanted || byte >= t.size()) break;
        out.push_back(byte);
    }
    return out;
}

}  // namespace

Value presplit_at_article_boundaries(Value elements) {
    // Debris in front of an article heading: a label of digits and one capital glued to it
    // ("0BPasal 1", a named destination the PDF sets in one-point type), or stray quotes and
    // commas a scan's text layer sets before it ("' Pasal 23").
    static const re::PatternPtr kGluedLabel =
        re::compile(R"(^(\s*(?:\d{1,3}[A-Z]|['"`\x{2018}\x{2019},.]{1,3}[ \t]+))(?=Pasal[ \t]+\d+[A-Z]?\b))");
    Value out = Value::array();
    std::optional<std::string> last_article;
    for (Value& element : elements) {
        std::string t = element_text(element);
        std::optional<std::vector<size_t>> line_starts = take_line_starts(element, t);
        std::vector<std::string> parts;
        if (line_starts) {
            // The text layer says where its lines start: a heading is taken there and only there.
            std::vector<size_t> cuts;
            if (auto label = kGluedLabel->match(t)) cuts.push_back(label->end_byte());
            for (size_t cut : line_heading_cuts(t, *line_starts, last_article))
                if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
            append_parts(t, std::move(cuts), parts, last_article);
        } else {
            std::vector<std::string> pieces;
            size_t start = 0;
            if (auto label = kGluedLabel->match(t)) {
                pieces.push_back(label->group(1));
                start = label->end_byte();
            }
            for (const re::Match& m : voc::ARTICLE_SPLIT_RE->finditer(t)) {
                size_t cut = m.start_byte();
                if (cut <= start) continue;
                pieces.push_back(t.substr(start, cut - start));
                start = cut;
            }
            pieces.push_back(t.substr(start));
            std::erase_if(pieces, [](const std::string& p) { return text::strip(p).empty(); });
            if (pieces.size() < 2) {
                std::string stripped = text::strip(t);
                if (auto m = voc::match_article_structural_trailing_re(stripped)) {
                    pieces = {m->group("title"), m->group("pasal")};
                    // The body text after the fused article header stays, as a part of its own.
                    std::string rest = text::strip(std::string_view(stripped).substr(m->end_byte()));
                    if (!rest.empty()) pieces.push_back(rest);
                }
            }
            // Headings inside run-on text (a page or several articles set as one block, its
            // lines joined with blanks) start parts of their own.
            for (const std::string& piece : pieces)
                append_parts(piece, inline_heading_cuts(piece, last_article), parts, last_article);
        }
        std::erase_if(parts, [](const std::string& p) { return text::strip(p).empty(); });
        if (parts.size() < 2) {
            out.push_back(std::move(element));
            continue;
        }
        for (const auto& p : parts) out.push_back(split_part(element, text::strip(p)));
    }
    return out;
}

std::vector<std::string> split_text_at_bare_annex_heading(std::string_view t) {
    std::vector<std::string> lines = text::splitlines(t);
    if (lines.size() <= 1) return {std::string(t)};
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (voc::ANNEX_BARE_HEADING_LINE_RE->match(text::strip(lines[i]))) {
            at = i;
            break;
        }
    if (at == lines.size()) return {std::string(t)};
    std::string prefix = text::strip(text::join(std::vector<std::string>(lines.begin(), lines.begin() + at), "\n"));
    std::string heading = text::strip(lines[at]);
    std::string suffix = text::strip(text::join(std::vector<std::string>(lines.begin() + at + 1, lines.end()), "\n"));
    std::vector<std::string> parts;
    if (prefix.empty() || voc::ANNEX_SALINAN_ONLY_RE->match(prefix)) {
        parts.push_back(prefix.empty() ? heading : prefix + "\n" + heading);
    } else {
        parts.push_back(prefix);
        parts.push_back(heading);
    }
    if (!suffix.empty())
        for (auto& p : split_text_at_bare_annex_heading(suffix)) parts.push_back(std::move(p));
    if (parts.size() > 1) return parts;
    return {std::string(t)};
}

Value presplit_at_annex_headings(Value elements) {
    Value out = Value::array();
    for (Value& element : elements) {
        std::vector<std::string> parts = split_text_at_bare_annex_heading(element_text(element));
        if (parts.size() < 2) {
            out.push_back(std::move(element));
            continue;
        }
        for (const auto& p : parts) out.push_back(split_part(element, p));
    }
    return out;
}

// ---- inline sub-points of a circular ----

namespace {

// Where the first point of a list runs on inside a line: after a colon ("yang dimaksud dengan:
// 1. Layanan ...") or after the title of a roman section heading ("II. KEGIATAN USAHA 1. Kegiatan
// ..."). The point then starts an element of its own.
std::optional<size_t> first_point_inside_line(std::string_view t) {
    static const re::PatternPtr kAfterColon = re::compile(R"(:\s+(?=1\.\s+[A-Z]))");
    static const re::PatternPtr kAfterSection =
        re::compile(R"(^[IVXLC]+\.\s+(?:[A-Z][A-Z0-9/,&()\-]*\s+)+?(?=1\.\s+[A-Z]))");
    if (auto m = kAfterSection->match(t)) return m->end_byte();
    if (auto m = kAfterColon->search(t)) return m->end_byte();
    return std::nullopt;
}

}  // namespace

namespace {

/// Hands each element to `visit` as the pre-split cuts it: with each piece of its text, or with
/// no piece when it stays whole.
template <class Visit>
void visit_inline_sub_point_pieces(const Value& elements, Visit&& visit) {
    for (const Value& element : elements) {
        std::string t = element_text(element);
        std::vector<size_t> cuts;
        if (auto first = first_point_inside_line(t)) cuts.push_back(*first);
        for (const re::Match& m : voc::OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE->finditer(t)) cuts.push_back(m.end_byte());
        if (cuts.empty()) {
            visit(element, static_cast<const std::string*>(nullptr));
            continue;
        }
        std::sort(cuts.begin(), cuts.end());
        size_t start = 0;
        for (size_t cut : cuts) {
            if (cut <= start) continue;
            std::string piece = text::strip(std::string_view(t).substr(start, cut - start));
            if (!piece.empty()) visit(element, &piece);
            start = cut;
        }
        std::string rest = text::strip(std::string_view(t).substr(start));
        if (!rest.empty()) visit(element, &rest);
    }
}

}  // namespace

Value presplit_official_memorandum_inline_sub_points(const Value& elements) {
    Value out = Value::array();
    visit_inline_sub_point_pieces(elements, [&](const Value& element, const std::string* piece) {
        out.push_back(piece ? split_part(element, *piece) : element);
    });
    return out;
}

std::vector<std::string> detail::presplit_content_texts(const Value& elements) {
    std::vector<std::string> out;
    visit_inline_sub_point_pieces(elements, [&](const Value& element, const std::string* piece) {
        std::string t = piece ? *piece : element_text(element);
        if (!is_page_boilerplate(t)) out.push_back(text::strip(t));
    });
    return out;
}

}  // namespace qavo_vodoziv::parser::id_regulation
