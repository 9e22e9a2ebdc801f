// Per-element classification of regulation texts; every rule reads and writes only the records
// it is given.
#include "qavo_vodoziv/parser/id_regulation/element_classifier.hpp"

#include "qavo_vodoziv/parser/id_regulation/amendment_directives.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/amendment_directives.hpp"
#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/article_numbers.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/elucidation_markers.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using MetadataKey = RegulationParserMetadataKey;
using Structure = RegulationStructure;
using voc::enum_value;
using namespace detail;

namespace {

// Widens the numeral's parsed value to long long; a text that does not parse as a roman numeral
// gives nullopt, which never equals any number it is compared with below.
std::optional<long long> roman_value(std::string_view numeral) {
    auto v = voc::parse_roman_numeral(numeral);
    return v ? std::optional<long long>(*v) : std::nullopt;
}

// Common tail of every hierarchy header: the number, the inline title or an opened collection,
// and the article cleared.
void enter_level(HierarchyContext& h, std::optional<std::string>& number_field, std::optional<std::string> number,
                 std::optional<std::string>& title_field, std::vector<std::string>& parts, bool& collecting,
                 const std::optional<std::string>& inline_title) {
    // The number is stored before the title is resolved. When the header carries no usable inline
    // title, the parts are emptied and collection is switched on, so the following lines can
    // become the title through collect_section_title. Clearing the article means lines after a new
    // heading read as FRONT_MATTER in classify_element until the next article header.
    number_field = std::move(number);
    stop_title_collection(h);
    title_field = voc::resolve_inline_title(inline_title);
    if (!title_field) {
        parts.clear();
        collecting = true;
    }
    h.article_number.reset();
}

// Each accepted line is appended and the whole title is joined again, so the title grows one line
// at a time: "KETENTUAN" then "UMUM" gives "KETENTUAN UMUM". The result is always true and the
// callers do not read it.
bool accept_title(std::string_view t, std::optional<std::string>& title, std::vector<std::string>& parts) {
    parts.emplace_back(t);
    title = text::join(parts, " ");
    return true;
}

// Maps an absent optional to JSON null, so every structural key is written even when it has no
// value.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// Whether an article header comes among the texts before the first annex heading.
bool article_header_before_annex(Texts texts) {
    // Scans in text order, so the first annex heading or article header decides. Roman article
    // headers are not tested here, and an empty span gives false.
    for (const std::string& t : texts) {
        if (match_annex_heading(t)) return false;
        if (voc::ARTICLE_HEADER_RE->match(t) || voc::ARTICLE_HEADER_PREFIX_RE->match(t)) return true;
    }
    return false;
}

}  // namespace

// ---- chapter-and-article family ----

std::optional<RegulationStructure> classify_hierarchy_header(std::string_view t, HierarchyContext& h) {
    // A heading followed by a dot leader previews the next page's heading at a page foot: no
    // header, no state change.
    if (auto m = voc::CHAPTER_RE->match(t); m && !is_dot_leader(m->group_or_none(2))) {
        // The tests run from the highest level down and the first match wins. A chapter also
        // empties the part's number, title and title parts, so a part from the previous chapter
        // never carries over into the new one.
        enter_level(h, h.chapter_number, num_to_str(roman_value(m->group(1))), h.chapter_title, h.chapter_title_parts,
                    h.collecting_chapter_title, m->group_or_none(2));
        h.part_number.reset();
        h.part_title.reset();
        h.part_title_parts.clear();
        reset_paragraph(h);
        return Structure::CHAPTER_HEADER;
    }
    // A part reads its number from the named "part_number" group through the Indonesian ordinal
    // parser rather than a roman numeral; its dot-leader test uses the named "title" group.
    if (auto m = voc::PART_RE->match(t); m && !is_dot_leader(named_group(*m, "title"))) {
        enter_level(h, h.part_number, num_to_str(voc::parse_indonesian_part_number(m->group("part_number"))),
                    h.part_title, h.part_title_parts, h.collecting_part_title, named_group(*m, "title"));
        reset_paragraph(h);
        return Structure::PART_HEADER;
    }
    // A paragraph keeps its number as read (group 1), unconverted, and resets only the level below
    // it.
    if (auto m = voc::PARAGRAPH_RE->match(t); m && !is_dot_leader(m->group_or_none(2))) {
        enter_level(h, h.paragraph_number, m->group(1), h.paragraph_title, h.paragraph_title_parts,
                    h.collecting_paragraph_title, m->group_or_none(2));
        reset_subparagraph(h);
        return Structure::PARAGRAPH_HEADER;
    }
    // Unlike the levels above, a subparagraph is rejected by the page-foot catchword test, not by
    // a dot leader, and it resets no lower level.
    if (auto m = voc::SUBPARAGRAPH_RE->match(t); m && !is_page_foot_catchword(*m)) {
        enter_level(h, h.subparagraph_number, m->group(1), h.subparagraph_title, h.subparagraph_title_parts,
                    h.collecting_subparagraph_title, m->group_or_none(2));
        return Structure::SUBPARAGRAPH_HEADER;
    }
    return std::nullopt;
}

std::optional<RegulationStructure> collect_section_title(std::string_view t, HierarchyContext& h) {
    // Only the first collecting level whose test passes takes the line. A chapter title must be
    // all capitals and must not be a part header. A part title stops at a paragraph header.
    // Paragraph and subparagraph titles stop at an article header. A line that is not meaningful
    // is never taken.
    bool meaningful = voc::is_meaningful_title(t);
    if (h.collecting_chapter_title && meaningful && text::upper(t) == t && !voc::PART_RE->match(t)) {
        accept_title(t, h.chapter_title, h.chapter_title_parts);
        return Structure::CHAPTER_TITLE;
    }
    if (h.collecting_part_title && meaningful && !voc::PARAGRAPH_RE->match(t)) {
        accept_title(t, h.part_title, h.part_title_parts);
        return Structure::PART_TITLE;
    }
    if (h.collecting_paragraph_title && meaningful && !voc::ARTICLE_HEADER_RE->match(t)) {
        accept_title(t, h.paragraph_title, h.paragraph_title_parts);
        return Structure::PARAGRAPH_TITLE;
    }
    if (h.collecting_subparagraph_title && meaningful && !voc::ARTICLE_HEADER_RE->match(t)) {
        accept_title(t, h.subparagraph_title, h.subparagraph_title_parts);
        return Structure::SUBPARAGRAPH_TITLE;
    }
    return std::nullopt;
}

RegulationStructure classify_numeric_article_header(const re::Match& article_match, HierarchyContext& h,
                                                    AmendmentState& a, bool is_amendment,
                                                    const std::optional<std::string>& number) {
    // A corrected or joined number, when one is given, wins over the number as the pattern read
    // it.
    return classify_numeric_article_header(number ? *number : article_match.group(1), h, a, is_amendment);
}

RegulationStructure classify_numeric_article_header(const std::string& target, HierarchyContext& h, AmendmentState& a,
                                                    bool is_amendment) {
    stop_title_collection(h);
    h.reached_first_article = true;
    if (is_amendment && a.in_article_i) {
        a.collecting_group_title = false;
        a.group_level.reset();
        a.group_number.reset();
        a.group_title.reset();
        a.group_parent_chapter_number.reset();
        a.group_parent_part_number.reset();
        a.group_parent_paragraph_number.reset();
        a.group_title_parts.clear();
        h.article_number = "I";
        a.amendment_target = target;
        return Structure::AMENDMENT_TARGET_ARTICLE_HEADER;
    }
    h.article_number = target;
    h.last_article_number = target;
    a.amendment_item_number.reset();
    clear_amendment_item_context(a);
    a.skipping_tetap = false;
    return Structure::ARTICLE_HEADER;
}

namespace {

// The roman article an amending regulation opens next: "Pasal II" alone (the vocabulary's form),
// and, for the numeral that follows the current one, "Pasal II." with a full stop (old laws) or
// "Pasal I" fused with its first sentence. A page-foot catchword ("Pasal II. ...") and a
// reference ("Pasal II ayat", "Pasal II dan") are none.
std::optional<std::string> match_roman_article(std::string_view t, const HierarchyContext& h, const AmendmentState& a) {
    // The vocabulary's strict form is accepted with no sequence check; the loose forms below must
    // give exactly the next numeral.
    if (auto m = voc::ARTICLE_ROMAN_RE->match(t)) return m->group(1);
    static const re::PatternPtr kLoose = re::compile(
        R"(^Pasal[ \t]+([IVXLC]+)(?:\.[ \t]*$|\.?[ \t]+(?=\w)(?!(?i:angka|ayat|huruf|dan|atau|sampai|serta)\b)))");
    auto m = kLoose->match(t);
    if (!m) return std::nullopt;
    long long current = 0;
    if (a.reached_first_roman) current = a.in_article_i ? 1 : h.article_number ? roman_value(*h.article_number).value_or(-1) : -1;
    if (roman_value(m->group(1)) != current + 1) return std::nullopt;
    return m->group(1);
}

}  // namespace

namespace {

// The number of the first article heading among the following texts, or "".
std::string next_article_heading(Texts following_texts) {
    // Only the prefix pattern is tried, and the first matching text decides; the result is its
    // number as text.
    for (const std::string& t : following_texts)
        if (auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(t)) return m->group(1);
    return "";
}

}  // namespace

std::optional<RegulationStructure> classify_article_header(std::string_view t, HierarchyContext& h,
                                                           AmendmentState& a, bool is_amendment,
                                                           Texts following_texts) {
    if (is_amendment) {
        if (auto roman = match_roman_article(t, h, a)) {
            std::string numeral = *roman;
            h.article_number = numeral;
            h.reached_first_article = true;
            a.in_article_i = numeral == "I";
            if (!a.in_article_i) {
                a.amendment_item_number.reset();
                clear_amendment_item_context(a);
                a.skipping_tetap = false;
            }
            a.reached_first_roman = true;
            stop_title_collection(h);
            return Structure::ARTICLE_HEADER;
        }
    }
    auto m = voc::ARTICLE_HEADER_RE->match(t);
    if (!m) m = voc::ARTICLE_HEADER_PREFIX_RE->match(t);
    // No regular header matched. Only the two sequence-backed repairs below can still produce a
    // header.
    if (!m) {
        // A heading the text layer damaged is read where the sequence makes it certain: its
        // keyword ("Pasa] 62", "PasaI 12"), or the first article of a regulation that amends
        // nothing read as a roman one ("Pasal I" before "Pasal 2").
        if (auto number = read_damaged_article_heading(t, h.last_article_number))
            return classify_numeric_article_header(*number, h, a, is_amendment);
        static const re::PatternPtr kRomanOne = re::compile(R"(^Pasal[ \t]+I(?:\s*$|\s+(?=[A-Z(])))");
        // Applies only to a regulation that amends nothing and before any numeric article; the
        // next article heading among the following texts must read "2".
        if (!is_amendment && !h.last_article_number && kRomanOne->match(t) && next_article_heading(following_texts) == "2")
            return classify_numeric_article_header(std::string("1"), h, a, is_amendment);
        return std::nullopt;
    }
    // "Pasal 16 Undang-undang Nomor 12 Tahun 1952 ..." cites another regulation's article; only
    // the article that follows the current one may open with such a citation as its body.
    if (is_article_citation_lead(t, *m) && !is_next_article(h.article_number, m->group(1))) return std::nullopt;
    // A text layer may split an article number ("Pasal 1 1" for Pasal 11, "Pasal 1 18" for Pasal
    // 118): it reads joined where that gives the article after the current one and the number as
    // read does not, or, for an article an amending regulation restates, where it gives the
    // article the item's directive names (or the one after the article the item restated last)
    // and the number as read does not. A letter it set for a digit ("7O", "2T") is read as that
    // digit on the sequence's condition.
    std::optional<std::string> joined;
    if (is_amendment && a.in_article_i) {
        const std::optional<std::string>& named = a.amendment_target;
        auto split = split_article_number(t);
        if (split && named && *named != m->group(1) &&
            (*split == *named || sequence_split_article_number(t, named, m->group(1))))
            joined = split;
    } else {
        // Outside a restated article, the split reading is judged only against the current
        // article.
        joined = sequence_split_article_number(t, h.article_number, m->group(1));
    }
    // The letter-for-digit correction is a last resort: it applies only when no split reading was
    // taken and the correction actually changed the number.
    if (std::string corrected = corrected_article_number(h.last_article_number, m->group(1));
        !joined && corrected != m->group(1))
        joined = corrected;
    return classify_numeric_article_header(*m, h, a, is_amendment, joined);
}

namespace {

// A directive wrapped onto the next element ("5. Ketentuan ayat (1)" / "Pasal 20 diubah sehingga
// berbunyi sebagai berikut:"): its sentence goes on there when it has not ended and the next
// text opens neither an item, an article header nor a quoted group header.
std::string with_wrapped_continuation(std::string_view t, std::optional<std::string_view> next) {
    // The text is returned unchanged when there is no usable next text, when the sentence already
    // ends in ':', '.' or ';', or when the next text opens its own item, article, group header or
    // enactment tail. Otherwise the two are joined with one blank.
    if (!next || next->empty() || t.empty()) return std::string(t);
    char last = t.back();
    if (last == ':' || last == '.' || last == ';') return std::string(t);
    if (voc::AMENDMENT_ITEM_RE->match(*next) || voc::ARTICLE_HEADER_RE->match(*next) ||
        voc::ARTICLE_HEADER_PREFIX_RE->match(*next) || match_amendment_group_header(*next) ||
        is_enactment_tail_start(*next))
        return std::string(t);
    return std::string(t) + " " + std::string(*next);
}

}  // namespace

Classified handle_amendment_item(std::string_view t, AmendmentState& a, std::optional<std::string_view> next_text) {
    // A group header replaces the whole group context. Title collection starts only when the
    // header had no inline title, and the old title parts are dropped either way.
    if (auto header = match_amendment_group_header(t)) {
        a.group_level = header->level;
        a.group_number = header->number;
        a.group_title = header->title;
        a.collecting_group_title = !header->title.has_value();
        a.group_title_parts.clear();
        return {Structure::AMENDMENT_GROUP_HEADER, false};
    }
    bool meaningful = voc::is_meaningful_title(t);
    // A group title line must be meaningful and must not open an item or the enactment tail. Its
    // parts are joined with blanks, as section titles are.
    if (a.collecting_group_title && meaningful && !voc::AMENDMENT_ITEM_RE->match(t) && !is_enactment_tail_start(t)) {
        a.group_title_parts.emplace_back(t);
        a.group_title = text::join(a.group_title_parts, " ");
        return {Structure::AMENDMENT_GROUP_TITLE, false};
    }
    // Any meaningful line that was not taken as title ends collection; lines that are not
    // meaningful leave it open.
    if (meaningful) a.collecting_group_title = false;
    auto item_match = voc::AMENDMENT_ITEM_RE->match(t);
    // A match whose number does not parse as an item number counts as no item at all.
    if (item_match && !voc::parse_item_number(item_match->group(1))) item_match.reset();
    bool numbered = item_match && voc::AMENDMENT_DIRECTIVE_LEAD_RE->match(t);
    // A numbered directive whose verb or target stands on the next element reads with it.
    std::string directive(t);
    // The next text is joined only when this line lacks the operation or the target; a complete
    // directive is read on its own.
    if (numbered && (!voc::AMENDMENT_OPERATION_RE->search(t) || !voc::TARGET_ARTICLE_RE->search(t)))
        directive = with_wrapped_continuation(t, next_text);
    auto op_match = voc::AMENDMENT_OPERATION_RE->search(directive);
    // An unnumbered directive is recognised only while no numbered item is open. Once items start,
    // only another numbered directive or the tail changes the item.
    bool unnumbered = !item_match && !a.amendment_item_number && voc::AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE->match(t) &&
                      voc::AMENDMENT_DIRECTIVE_SUBJECT_RE->search(t);
    // The tail is checked before directives so that a closing line can never open an item; it also
    // ends any skipping.
    if (is_enactment_tail_start(t)) {
        a.skipping_tetap = false;
        return {Structure::ENACTMENT_TAIL, true};
    }
    // An item that leaves its target unchanged is still numbered, but it and every following line
    // are tagged skipped until a new directive or the tail (see the final check below).
    if (numbered && is_tetap_only(directive)) {
        a.skipping_tetap = true;
        a.amendment_item_number = static_cast<int>(voc::parse_decimal(item_match->group(1)));
        clear_amendment_item_context(a);
        return {Structure::AMENDMENT_ITEM_SKIPPED, false};
    }
    // The item context is cleared before the new operation and target are stored, so nothing from
    // the previous item's nested context leaks into this one. Group fields are written only when
    // the directive names a group subject.
    if (op_match && (numbered || unnumbered)) {
        if (numbered)
            a.amendment_item_number = static_cast<int>(voc::parse_decimal(item_match->group(1)));
        else
            a.amendment_item_number.reset();
        a.skipping_tetap = false;
        auto operation = resolve_amendment_operation(directive, op_match);
        auto target = extract_amendment_target(directive, operation, op_match);
        clear_amendment_item_context(a);
        a.amendment_operation = operation;
        a.amendment_target = target;
        if (auto group = extract_amendment_group_subject(directive)) {
            a.group_level = group->level;
            a.group_number = group->number;
            a.group_parent_chapter_number = group->parent_chapter_number;
            a.group_parent_part_number = group->parent_part_number;
            a.group_parent_paragraph_number = group->parent_paragraph_number;
        }
        return {Structure::AMENDMENT_ITEM_DIRECTIVE, false};
    }
    if (a.skipping_tetap) return {Structure::AMENDMENT_ITEM_SKIPPED, false};
    return {Structure::BODY, false};
}

Classified classify_element(std::string_view t, HierarchyContext& h, AmendmentState& a, bool is_amendment,
                            ExplanationState& explanation, bool reached_enactment_tail, const AnnexState& annex,
                            Texts following_texts) {
    // Precedence: annex, then elucidation, then an already reached tail. Each of these states
    // stays set once reached, so later elements never fall back into the body.
    if (annex.reached) return {annex.is_header ? Structure::ANNEX_HEADER : Structure::ANNEX, reached_enactment_tail};
    if (explanation.reached_explanation)
        return {classify_explanation_element(t, explanation, is_amendment, following_texts), reached_enactment_tail};
    if (reached_enactment_tail) return {Structure::ENACTMENT_TAIL, true};
    bool in_item_body = is_amendment && a.in_article_i && a.reached_first_roman;
    if (!in_item_body)
        if (auto tag = classify_hierarchy_header(t, h)) return {*tag, reached_enactment_tail};
    if (auto tag = classify_article_header(t, h, a, is_amendment, following_texts)) return {*tag, reached_enactment_tail};
    if (!in_item_body)
        if (auto tag = collect_section_title(t, h)) return {*tag, reached_enactment_tail};
    if (in_item_body) {
        std::optional<std::string_view> next;
        // Only the immediately following text is offered, as the possible continuation of a
        // wrapped directive.
        if (!following_texts.empty()) next = following_texts.front();
        auto [tag, tail] = handle_amendment_item(t, a, next);
        // Item and group tags keep the element under article "I", matching what
        // classify_numeric_article_header sets for restated articles.
        if (tag == Structure::AMENDMENT_ITEM_DIRECTIVE || tag == Structure::AMENDMENT_ITEM_SKIPPED ||
            tag == Structure::AMENDMENT_GROUP_HEADER || tag == Structure::AMENDMENT_GROUP_TITLE)
            h.article_number = "I";
        return {tag, tail};
    }
    // A closing formula or gazette header counts only once the body has begun: in a regulation
    // that amends, after its first roman article; in any other, after its first article, or
    // when no article follows before an annex heading (a document without articles).
    if (is_enactment_tail_start(t) &&
        (is_amendment ? a.reached_first_roman
                      : h.reached_first_article || !article_header_before_annex(following_texts)))
        return {Structure::ENACTMENT_TAIL, true};
    // An open title collection survives a line that is not meaningful (for example an empty one);
    // any other line ends it.
    if (!(is_collecting_title(h) && !voc::is_meaningful_title(t))) stop_title_collection(h);
    // Before the first article every remaining line is FRONT_MATTER; enter_level clears the
    // article, so this also holds after each new heading.
    return {h.article_number ? Structure::BODY : Structure::FRONT_MATTER, reached_enactment_tail};
}

// ---- elucidation ----

RegulationStructure explanation_body_or_section(const ExplanationState& e) {
    // Before the first article header of the article-by-article part, text is general elucidation.
    return e.article_number ? Structure::EXPLANATION_BODY : Structure::EXPLANATION;
}

RegulationStructure classify_explanation_element(std::string_view t, ExplanationState& e, bool is_amendment,
                                                 Texts following_texts) {
    // Cleared on every element, so only the item line that carries its own body is marked inline.
    e.amendment_item_inline_body = false;
    // A scan's text layer may glue the words ("PASALDEMIPASAL").
    static const re::PatternPtr kGluedPasalDemiPasal = re::compile(R"((?i)PASAL\s*DEMI\s*PASAL)");
    // The article-by-article heading resets the article, roman and nested-number state, so
    // numbering restarts under it.
    if (voc::PASAL_DEMI_PASAL_RE->search(t) || kGluedPasalDemiPasal->search(t)) {
        e.in_pasal_demi_pasal = true;
        e.article_number.reset();
        e.amendment_roman.reset();
        clear_nested_angka(e);
        return Structure::EXPLANATION;
    }
    // Everything before that heading is general elucidation, whatever it looks like.
    if (!e.in_pasal_demi_pasal) return Structure::EXPLANATION;
    if (is_amendment) return classify_amendment_explanation_element(t, e, following_texts);
    if (auto number = match_explanation_article(t)) {
        e.article_number = number;
        return Structure::EXPLANATION_ARTICLE_HEADER;
    }
    return explanation_body_or_section(e);
}

RegulationStructure classify_amendment_explanation_element(std::string_view t, ExplanationState& e,
                                                           Texts following_texts) {
    // A match counts only when its item group parses as an item number.
    auto fits = [](const std::optional<re::Match>& m, int group) {
        return m && voc::parse_item_number(m->group(group)).has_value();
    };
    // An explicit roman item marker sets the roman, the article and the item, and drops the
    // previous target until an article header names one.
    if (auto m = voc::EXPLANATION_AMENDMENT_ITEM_RE->match(t); fits(m, 2)) {
        e.amendment_roman = text::upper(m->group(1));
        e.article_number = e.amendment_roman;
        e.amendment_item_number = static_cast<int>(voc::parse_decimal(m->group(2)));
        e.amendment_target.reset();
        clear_nested_angka(e);
        return Structure::EXPLANATION_AMENDMENT_ITEM;
    }
    // The marker of a roman article's item run on with the item's text, as a scan's text layer
    // may set it: "Pasal I Angka 1 Pasal 7 Ayat (1) ...".
    static const re::PatternPtr kRomanItemWithBody =
        re::compile(R"(^Pasal\s+([IVXLCDM]+)\s+Angka\s*(\d+)[\s.]*([^\s.].*)$)", re::IGNORECASE | re::DOTALL);
    // An item number glued to its word ahead of the article it explains ("Angka2 Pasal 5 ...").
    static const re::PatternPtr kGluedItemWithArticle = re::compile(R"(^Angka(\d+)[\s.]*(Pasal\s*\d.*)$)", re::DOTALL);
    // Shared by the forms that carry the item's body inline. The roman defaults to "I" when none
    // has been seen, and the target is taken from the article the body names.
    auto inline_item = [&](int n, const std::string& body) {
        if (!e.amendment_roman) e.amendment_roman = "I";
        e.article_number = e.amendment_roman;
        e.amendment_item_number = n;
        e.amendment_target = match_explanation_article(body);
        e.amendment_item_inline_body = true;
        clear_nested_angka(e);
        return Structure::EXPLANATION_AMENDMENT_ITEM;
    };
    // The roman is set before inline_item runs, so its "I" default does not apply here.
    if (auto m = kRomanItemWithBody->match(t); fits(m, 2)) {
        e.amendment_roman = text::upper(m->group(1));
        return inline_item(static_cast<int>(voc::parse_decimal(m->group(2))), m->group(3));
    }
    // A bare number line is decided by classify_bare_explanation_angka, which may keep it as body
    // text.
    if (auto m = voc::EXPLANATION_NUMBER_RE->match(t); fits(m, 1))
        return classify_bare_explanation_angka(static_cast<int>(voc::parse_decimal(m->group(1))), e, following_texts);
    auto m_item = voc::EXPLANATION_NUMBER_PREFIX_RE->match(t);
    if (!m_item) m_item = kGluedItemWithArticle->match(t);
    // A prefixed or glued item is a new item unless it is a nested number inside the current
    // target; in that case the line falls through to the header tests below.
    if (fits(m_item, 1)) {
        int n = static_cast<int>(voc::parse_decimal(m_item->group(1)));
        std::string body = m_item->group(2);
        if (!is_nested_number_in_resolved_target(e, body, n)) return inline_item(n, body);
    }
    if (auto m = voc::ARTICLE_ROMAN_RE->match(t)) return classify_roman_article_in_explanation(text::upper(m->group(1)), e);
    // A roman article followed by its elucidation ("Pasal II Cukup jelas."), not by a citation.
    static const re::PatternPtr kRomanWithBody = re::compile(R"(^Pasal\s+([IVXLC]+)\.?\s+(?=[A-Z(]))");
    if (auto m = kRomanWithBody->match(t);
        m && !voc::REGULATION_CITATION_RE->match(std::string_view(t).substr(m->end_byte())))
        return classify_roman_article_in_explanation(m->group(1), e);
    // A numeric article in an amending elucidation sets only the target; article_number stays the
    // roman article.
    auto m = voc::ARTICLE_HEADER_RE->match(t);
    if (!m) m = voc::ARTICLE_HEADER_PREFIX_RE->match(t);
    if (m) {
        e.amendment_target = m->group(1);
        clear_nested_angka(e);
        return Structure::EXPLANATION_ARTICLE_HEADER;
    }
    return explanation_body_or_section(e);
}

RegulationStructure classify_bare_explanation_angka(int item_number, ExplanationState& e, Texts following_texts) {
    std::optional<std::string> next;
    if (!following_texts.empty()) next = following_texts.front();
    // A number nested in the open target, or a page-foot catchword, stays body text and changes no
    // item state.
    if (is_nested_number_in_resolved_target(e, next, item_number)) return explanation_body_or_section(e);
    if (is_explanation_angka_catchword(item_number, following_texts)) return explanation_body_or_section(e);
    if (!e.amendment_roman) e.amendment_roman = "I";
    e.article_number = e.amendment_roman;
    e.amendment_item_number = item_number;
    e.amendment_target.reset();
    clear_nested_angka(e);
    return Structure::EXPLANATION_AMENDMENT_ITEM;
}

RegulationStructure classify_roman_article_in_explanation(const std::string& roman, ExplanationState& e) {
    // Repeating the open roman adds nothing: it is body text and the item state is kept.
    if (e.amendment_roman && roman == *e.amendment_roman) return Structure::EXPLANATION_BODY;
    e.amendment_roman = roman;
    e.article_number = roman;
    e.amendment_item_number.reset();
    e.amendment_target.reset();
    clear_nested_angka(e);
    return Structure::EXPLANATION_AMENDMENT_ITEM;
}

bool is_nested_number_in_resolved_target(ExplanationState& e, const std::optional<std::string>& following_text,
                                         int item_number) {
    // Both a resolved target and a following text are needed. A number no greater than the open
    // item's starts a nested run: under item 5 with a target, "1" is nested, not item 1.
    if (!e.amendment_target || !following_text) return false;
    if (e.amendment_item_number && item_number <= *e.amendment_item_number) {
        start_nested_angka(e, item_number);
        return true;
    }
    // Inside a run, a number is nested while the run goes on, and it is recorded so a repeat is
    // caught.
    if (e.in_nested_angka && continues_nested_angka_run(e, *following_text, item_number)) {
        record_nested_angka(e, item_number);
        return true;
    }
    return false;
}

bool continues_nested_angka_run(const ExplanationState& e, std::string_view following_text, int item_number) {
    // A number seen before in the run ends it. The item after the current one ends it unless it is
    // also the run's next number. Example: item 3 with nested {1, 2}: 4 is the next item, while 3
    // continues the run. Otherwise the next text decides.
    if (e.nested_angka_seen.count(item_number)) return false;
    std::optional<int> last_nested;
    if (!e.nested_angka_seen.empty()) last_nested = *e.nested_angka_seen.rbegin();
    auto current = e.amendment_item_number;
    if (current && last_nested && item_number == *current + 1 && item_number != *last_nested + 1) return false;
    if (match_explanation_angka_number(following_text)) return true;
    return !is_amendment_explanation_item_boundary(following_text);
}

// ---- structural metadata ----

Value build_structural_tags(RegulationStructure reg_structure, const HierarchyContext& hier, const AmendmentState& amend,
                            const ExplanationState& expl, bool is_amendment, const AnnexState& annex) {
    // The tail structures null the article and the whole hierarchy; the elucidation nulls only the
    // hierarchy and takes the article from its own state.
    bool in_explanation = expl.reached_explanation;
    bool outside_body_structure = voc::DOCUMENT_TAIL_STRUCTURES.count(reg_structure) > 0;
    bool outside_hierarchy = in_explanation || outside_body_structure;
    bool amendment_case = is_amendment && !outside_body_structure;
    Value operation = nullptr, item = nullptr, target = nullptr, level = nullptr;
    bool inline_body = false;
    std::optional<std::string> group_number, group_title, parent_chapter, parent_part, parent_paragraph;
    // The operation is always read from the body's amendment state, even inside the elucidation;
    // the item and target switch to the elucidation's state there, and group fields stay null.
    if (amendment_case && amend.amendment_operation) operation = std::string(enum_value(*amend.amendment_operation));
    if (amendment_case) {
        auto item_number = in_explanation ? expl.amendment_item_number : amend.amendment_item_number;
        if (item_number) item = *item_number;
        target = opt(in_explanation ? expl.amendment_target : amend.amendment_target);
        inline_body = in_explanation && expl.amendment_item_inline_body;
        if (!in_explanation) {
            if (amend.group_level) level = std::string(enum_value(*amend.group_level));
            group_number = amend.group_number;
            group_title = amend.group_title;
            parent_chapter = amend.group_parent_chapter_number;
            parent_part = amend.group_parent_part_number;
            parent_paragraph = amend.group_parent_paragraph_number;
        }
    }
    Value article = nullptr;
    if (!outside_body_structure) article = opt(in_explanation ? expl.article_number : hier.article_number);
    auto hierarchy = [&](const std::optional<std::string>& v) { return outside_hierarchy ? Value(nullptr) : opt(v); };
    // Every key is written on every call, in a fixed order. tagged_metadata keeps the compact form
    // only when the structure comes first and then each structural key in STRUCTURAL_METADATA_KEYS
    // order, so any new key must follow that order here.
    Value out = Value::object();
    out[key(MetadataKey::STRUCTURE)] = std::string(enum_value(reg_structure));
    out[key(MetadataKey::CHAPTER_NUMBER)] = hierarchy(hier.chapter_number);
    out[key(MetadataKey::CHAPTER_TITLE)] = hierarchy(hier.chapter_title);
    out[key(MetadataKey::PART_NUMBER)] = hierarchy(hier.part_number);
    out[key(MetadataKey::PART_TITLE)] = hierarchy(hier.part_title);
    out[key(MetadataKey::PARAGRAPH_NUMBER)] = hierarchy(hier.paragraph_number);
    out[key(MetadataKey::PARAGRAPH_TITLE)] = hierarchy(hier.paragraph_title);
    out[key(MetadataKey::SUBPARAGRAPH_NUMBER)] = hierarchy(hier.subparagraph_number);
    out[key(MetadataKey::SUBPARAGRAPH_TITLE)] = hierarchy(hier.subparagraph_title);
    out[key(MetadataKey::ARTICLE_NUMBER)] = article;
    out[key(MetadataKey::AMENDMENT_ITEM_NUMBER)] = item;
    // Always a boolean, never null, unlike the other amendment fields.
    out[key(MetadataKey::AMENDMENT_ITEM_INLINE_BODY)] = inline_body;
    out[key(MetadataKey::AMENDMENT_OPERATION)] = operation;
    out[key(MetadataKey::AMENDMENT_TARGET)] = target;
    out[key(MetadataKey::AMENDMENT_GROUP_LEVEL)] = level;
    out[key(MetadataKey::AMENDMENT_GROUP_NUMBER)] = opt(group_number);
    out[key(MetadataKey::AMENDMENT_GROUP_TITLE)] = opt(group_title);
    out[key(MetadataKey::AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER)] = opt(parent_chapter);
    out[key(MetadataKey::AMENDMENT_GROUP_PARENT_PART_NUMBER)] = opt(parent_part);
    out[key(MetadataKey::AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER)] = opt(parent_paragraph);
    out[key(MetadataKey::ANNEX_NUMBER)] = opt(annex.number);
    out[key(MetadataKey::POINT_NUMBER)] = nullptr;
    out[key(MetadataKey::DECISION_CLAUSE_NUMBER)] = nullptr;
    out[key(MetadataKey::INSTRUCTION_NUMBER)] = nullptr;
    return out;
}

// ---- points, decision clauses and instructions ----

Classified classify_official_memorandum_element(std::string_view t, PointState& point, bool tail,
                                                const AnnexState& annex) {
    if (annex.reached) return {annex.is_header ? Structure::ANNEX_HEADER : Structure::ANNEX, tail};
    // The title latch is set before the tail check, so a title seen even in the tail still counts.
    if (!point.seen_title && voc::OFFICIAL_MEMORANDUM_TITLE_RE->match(t)) point.seen_title = true;
    if (tail) return {Structure::ENACTMENT_TAIL, true};
    if (point.seen_title) {
        // A circular divided into roman sections ("II. KEGIATAN USAHA") numbers its points
        // afresh in each: the section opens as a point of its own and its points read "II.1".
        static const re::PatternPtr kSection = re::compile(R"(^([IVXLC]+)\.\s+(?=[A-Z][A-Z]))");
        // A roman section is accepted only as the next one: with no section yet only "I." passes,
        // and after "I" only "II.". The section heading itself becomes the open point.
        if (auto m = kSection->match(t)) {
            auto value = voc::parse_roman_numeral(m->group(1));
            auto current = point.section ? voc::parse_roman_numeral(*point.section) : std::optional<int>(0);
            if (value && current && *value == *current + 1) {
                point.section = m->group(1);
                point.point_number = point.section;
                return {Structure::POINT_HEADER, tail};
            }
        }
        // Points must rise within their section. The current value is the part after the last dot,
        // or 0 right after a section heading. Example: at "II.3", "4." gives "II.4", while "2." is
        // no header and falls through.
        if (auto m = voc::OFFICIAL_MEMORANDUM_POINT_HEADER_RE->match(t);
            m && voc::parse_item_number(m->group(1))) {
            long long candidate = voc::parse_decimal(m->group(1));
            std::optional<long long> current;
            if (point.point_number) {
                std::string_view number = *point.point_number;
                size_t dot = number.rfind('.');
                if (point.section && dot == std::string_view::npos) current = 0;  // the section heading itself
                else current = std::stoll(std::string(dot == std::string_view::npos ? number : number.substr(dot + 1)));
            }
            if (!current || candidate > *current) {
                point.point_number = (point.section ? *point.section + "." : std::string()) + std::to_string(candidate);
                return {Structure::POINT_HEADER, tail};
            }
        }
    }
    // A sub-point header counts only after some point has opened.
    if (point.point_number && voc::OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE->match(t))
        return {Structure::POINT_HEADER, tail};
    if (is_enactment_tail_start(t) || voc::OFFICIAL_MEMORANDUM_CLOSING_RE->match(t))
        return {Structure::ENACTMENT_TAIL, true};
    return {point.point_number ? Structure::BODY : Structure::FRONT_MATTER, tail};
}

namespace {

// The decision and instruction classifiers: a latch line, then ordinal headers.
template <class State>
Classified classify_ordinal_list_element(std::string_view t, State& state, bool& seen, std::optional<std::string>& number,
                                         const re::Pattern& latch, bool latch_anywhere, const re::Pattern& header,
                                         std::string_view group, Structure header_tag, bool tail,
                                         const AnnexState& annex) {
    (void)state;
    if (annex.reached) return {annex.is_header ? Structure::ANNEX_HEADER : Structure::ANNEX, tail};
    // The decision latch must stand at the start of a line; the instruction latch may stand
    // anywhere in it. Headers count only after the latch.
    if (!seen && (latch_anywhere ? latch.search(t).has_value() : latch.match(t).has_value())) seen = true;
    if (tail) return {Structure::ENACTMENT_TAIL, true};
    if (seen)
        if (auto m = voc::match_ordinal_header_re(header, group, t))
            if (auto value = voc::parse_indonesian_part_number(m->group(group))) {
                // Unlike points, ordinal headers have no order check: any parsable ordinal
                // replaces the number, stored as decimal text.
                number = std::to_string(*value);
                return {header_tag, tail};
            }
    if (is_enactment_tail_start(t)) return {Structure::ENACTMENT_TAIL, true};
    return {number ? Structure::BODY : Structure::FRONT_MATTER, tail};
}

}  // namespace

Classified classify_decision_element(std::string_view t, DecisionState& d, bool tail, const AnnexState& annex) {
    // Decision clauses latch on the declaration at a line start and read the "clause_number"
    // group.
    return classify_ordinal_list_element(t, d, d.seen_declaration, d.clause_number, *voc::DECISION_DECLARATION_RE, false,
                                         *voc::DECISION_CLAUSE_HEADER_RE, "clause_number",
                                         Structure::DECISION_CLAUSE_HEADER, tail, annex);
}

Classified classify_instruction_element(std::string_view t, InstructionState& i, bool tail, const AnnexState& annex) {
    // Instructions latch on their declaration anywhere in a line and read the "instruction_number"
    // group.
    return classify_ordinal_list_element(t, i, i.seen_declaration, i.instruction_number,
                                         *voc::INSTRUCTION_DECLARATION_RE, true, *voc::INSTRUCTION_HEADER_RE,
                                         "instruction_number", Structure::INSTRUCTION_HEADER, tail, annex);
}

}  // namespace qavo_vodoziv::parser::id_regulation
