// Groups an amending regulation: the preamble, the opening of each roman article, one group per
// amendment item of Pasal I, split again at each quoted target article header, then the
// elucidation and annex groups. Every group carries the item, its operation and its target.
#include <algorithm>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

namespace {

namespace voc = utils::id_regulation;
namespace text = qavo::support::text;
using Op = std::optional<AmendmentOperation>;

const auto& logger() {
    static const auto l = qavo::platform::qavo_core::LoggerManager().get_logger(
        "qavo_vodoziv.chunker.id_regulation.grouper.amendment_grouper");
    return l;
}

// Matches only when the whole string is made of the letters I, V, X, L, C, D and M: "II" matches,
// "2" and "Pasal II" do not. Any run of those letters passes, whether or not it is a well-formed
// numeral.
const qavo::support::pyre::PatternPtr& roman_re() {
    static const auto re = qavo::support::pyre::Pattern::compile("^[IVXLCDM]+$");
    return re;
}

// Parse state shared by every helper in this file. Before the first roman article header, elements
// only collect in preamble_elements. After it, current_* describes the group being built, which
// flush_current emits.
struct State {
    ElementRefs preamble_elements;
    OptStr current_roman_article;
    ElementRefs current_elements;
    std::optional<long long> current_item_number;
    Op current_operation;
    OptStr current_target;
    // Set once a quoted target article header has opened a sub-group, so that the next
    // inserted-section header closes that sub-group.
    bool insert_pasal_seen = false;
    // The directive element of the current item. insert_preamble puts it back at the head of each
    // sub-group split off from the item.
    const Value* insert_directive = nullptr;
    // The latest inserted-section header. Unlike unplaced_sections, it stays set after being used,
    // so each later sub-group under that section is headed by it again.
    const Value* insert_section = nullptr;
    bool reached_first_roman = false;
    // Inserted-section headers not yet placed at the head of a sub-group, with the position in
    // current_elements where each stood: a header that no later split picks up is put back
    // there when its group closes, so its text is never lost.
    std::vector<std::pair<size_t, const Value*>> unplaced_sections;
};

// Only an integer value counts: a string "3" or a float gives nullopt, as does a missing key.
std::optional<long long> int_of(const Value& meta, const char* key) {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

// Scans from the last element backwards. The last element with a non-empty
// regulation_amendment_group_level supplies every key of AMENDMENT_GROUP_EXTRAS_KEYS (read as
// "regulation_" + key), and any key it lacks becomes null. If no element has a level, every key is
// null.
Value group_target_extras(const ElementRefs& elements) {
    Value extras = Value::object();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        const Value& meta = metadata_of(**it);
        OptStr level = str_of(meta, "regulation_amendment_group_level");
        if (!level || level->empty()) continue;
        for (auto key : voc::AMENDMENT_GROUP_EXTRAS_KEYS) {
            auto v = meta.find("regulation_" + std::string(key));
            extras[std::string(key)] = v == meta.end() ? Value() : *v;
        }
        return extras;
    }
    for (auto key : voc::AMENDMENT_GROUP_EXTRAS_KEYS) extras[std::string(key)] = nullptr;
    return extras;
}

ArticleGroup make_amendment_group(OptStr article_number, ElementRefs elements, std::optional<long long> item, Op op,
                                  OptStr target) {
    ArticleGroup g;
    g.article_number = std::move(article_number);
    // The item, operation and target keys are always present and are null when unknown. The
    // group-level extras are merged afterwards, so they win on any key the two sets share.
    Value extras = Value::object();
    extras[std::string(voc::AMENDMENT_ITEM_NUMBER_KEY)] = item ? Value(*item) : Value();
    extras[std::string(voc::OPERATION_KEY)] = op ? Value(std::string(voc::enum_value(*op))) : Value();
    extras[std::string(voc::TARGET_ARTICLE_NUMBER_KEY)] = target ? Value(*target) : Value();
    Value group_extras = group_target_extras(elements);
    for (auto& [k, v] : group_extras.items()) extras[k] = v;
    g.elements = std::move(elements);
    g.amendment_extras = std::move(extras);
    return g;
}

/// Emits the group being built; with `place_sections`, unplaced inserted-section headers are
/// first put back where they stood.
void flush_current(std::vector<ArticleGroup>& groups, State& s, bool place_sections = true) {
    // Works on a copy: the state's current_elements is left as it was, and each caller clears or
    // replaces it afterwards.
    ElementRefs elements = s.current_elements;
    if (place_sections) {
        // Each recorded position counts only the ordinary elements, because headers are held back.
        // Inserting from the last header to the first keeps the earlier positions valid. Example:
        // headers recorded at 1 and 3 with elements [a,b,c] give [a,b,c,H2], then [a,H1,b,c,H2].
        // std::min keeps a position inside the list if it has shrunk.
        for (auto it = s.unplaced_sections.rbegin(); it != s.unplaced_sections.rend(); ++it)
            elements.insert(elements.begin() + std::min(it->first, elements.size()), it->second);
        s.unplaced_sections.clear();
    }
    // An empty group, or one with no roman article, is not emitted.
    if (!elements.empty() && s.current_roman_article)
        groups.push_back(make_amendment_group(s.current_roman_article, std::move(elements), s.current_item_number,
                                              s.current_operation, s.current_target));
}

// A header carrying an amendment target is a quoted article of the amended regulation and never
// opens a roman article.
bool is_roman_article_header(const std::string& tag, const OptStr& article_num, const OptStr& target) {
    return tag == "article_header" && article_num && !article_num->empty() && roman_re()->match(*article_num) &&
           (!target || target->empty());
}

// Drops the previous item's number, operation, target and insert context, and opens the new
// article's group with its header. unplaced_sections is not touched here; the flush_current that
// precedes each call has already emptied it.
void start_roman(State& s, const std::string& numeral, const Value& element) {
    s.current_roman_article = numeral;
    s.current_item_number.reset();
    s.current_operation.reset();
    s.current_target.reset();
    s.insert_pasal_seen = false;
    s.insert_directive = nullptr;
    s.insert_section = nullptr;
    s.current_elements = {&element};
}

// Heads a new sub-group: the directive first, then the section headers. With two or more unplaced
// headers (for example a chapter followed by a part), all of them are kept in order; otherwise
// only the latest insert_section is used, even if an earlier sub-group already placed it.
ElementRefs insert_preamble(const State& s) {
    ElementRefs out;
    if (s.insert_directive) out.push_back(s.insert_directive);
    if (s.unplaced_sections.size() > 1) {  // a chapter and a part header in a row: keep both
        for (const auto& [pos, header] : s.unplaced_sections) out.push_back(header);
    } else if (s.insert_section) {
        out.push_back(s.insert_section);
    }
    return out;
}

bool is_insert_section_header(const Value& element, const std::string& tag) {
    // A header may be tagged as one directly, or be plain body text that matches one of the
    // INSERT_SECTION_HEADER_RES patterns after stripping.
    if (tag == "amendment_group_header") return true;
    if (tag != "body") return false;
    std::string t = text::strip(text_of(element));
    for (const auto& re : voc::INSERT_SECTION_HEADER_RES)
        if (re->search(t)) return true;
    return false;
}

/// The operation of a directive; an unknown value is read as none, with a warning naming it.
Op operation_of(const Value& meta) {
    OptStr value = str_of(meta, "regulation_amendment_operation");
    if (!value || value->empty()) return std::nullopt;
    Op op = voc::enum_from_value<AmendmentOperation>(*value);
    if (!op) logger()->warning("Unknown amendment operation '" + *value + "'; the item is grouped without one");
    return op;
}

// Returns true when the element has been consumed. False tells the caller to append the element to
// the current group. The checks run in a fixed order: skipped item, roman header, directive,
// target header, inserted section.
bool handle_after_first_roman(std::vector<ArticleGroup>& groups, State& s, const Value& element, const Value& meta,
                              const OptStr& article_num, const std::string& tag) {
    // A skipped item closes the open group and opens an item with no elements yet. Its number is
    // applied to whatever follows, while the operation and target are unknown.
    if (tag == "amendment_item_skipped") {
        flush_current(groups, s);
        s.current_elements.clear();
        s.current_item_number = int_of(meta, "regulation_amendment_item_number");
        s.current_operation.reset();
        s.current_target.reset();
        s.insert_pasal_seen = false;
        s.insert_directive = nullptr;
        s.insert_section = nullptr;
        return true;
    }
    OptStr amendment_target = str_of(meta, "regulation_amendment_target");
    if (is_roman_article_header(tag, article_num, amendment_target)) {
        flush_current(groups, s);
        start_roman(s, *article_num, element);
        return true;
    }
    // A directive closes the previous group and opens a new item whose first element is the
    // directive itself.
    if (tag == "amendment_item_directive") {
        flush_current(groups, s);
        s.current_item_number = int_of(meta, "regulation_amendment_item_number");
        s.current_operation = operation_of(meta);
        s.current_target = amendment_target;
        s.current_elements = {&element};
        s.insert_pasal_seen = false;
        s.insert_directive = &element;
        s.insert_section = nullptr;
        return true;
    }
    if (tag == "amendment_target_article_header") {
        // A header that repeats the current target, for example after a page break, is ordinary
        // content: the caller appends it.
        if (!amendment_target || amendment_target->empty() || amendment_target == s.current_target) return false;
        // A group holding only the directive is not emitted on its own, because insert_preamble
        // puts the directive back at the head of the new sub-group.
        bool bare_directive =
            s.current_elements.size() == 1 && s.insert_directive && *s.current_elements[0] == *s.insert_directive;
        // place_sections is false because the held-back headers go to the head of the new
        // sub-group instead. When exactly one is held back, it is the same element as
        // insert_section.
        if (!bare_directive) flush_current(groups, s, false);
        s.current_elements = insert_preamble(s);
        s.unplaced_sections.clear();  // the sub-group opens with them
        s.current_elements.push_back(&element);
        s.current_target = amendment_target;
        s.insert_pasal_seen = true;
        return true;
    }
    // Section headers only split items whose operation is INSERT; for any other operation they
    // stay ordinary content.
    if (s.current_operation == AmendmentOperation::INSERT && is_insert_section_header(element, tag)) {
        // A section header after a target article starts a fresh group with no elements. That
        // group stays unemitted until a target header or another boundary arrives.
        if (s.insert_pasal_seen) {
            flush_current(groups, s);
            s.current_elements.clear();
            s.insert_pasal_seen = false;
        }
        s.insert_section = &element;
        // The header is held back rather than appended. The position records where it would stand
        // if no later split picks it up.
        s.unplaced_sections.emplace_back(s.current_elements.size(), &element);
        return true;
    }
    return false;
}

}  // namespace

// A non-array input yields no groups.
std::vector<ArticleGroup> group_by_article_amendment(const Value& parsed_elements) {
    std::vector<ArticleGroup> groups;
    if (!parsed_elements.is_array()) return groups;
    State s;
    for (const Value& e : parsed_elements) {
        const Value& meta = metadata_of(e);
        std::string tag = str_of(meta, "regulation_structure").value_or("");
        // Scanning of the body stops at the first elucidation, enactment-tail or annex element.
        // The elucidation and annex groupers read the whole array themselves.
        if (kStopTags.count(tag)) break;
        OptStr article_num = str_of(meta, "regulation_article_number");
        if (!s.reached_first_roman) {
            if (!is_roman_article_header(tag, article_num, std::nullopt)) {
                s.preamble_elements.push_back(&e);
                continue;
            }
            s.reached_first_roman = true;
            if (!s.preamble_elements.empty()) {
                groups.push_back(make_amendment_group(std::nullopt, s.preamble_elements, std::nullopt, std::nullopt,
                                                      std::nullopt));
                s.preamble_elements.clear();
            }
            start_roman(s, *article_num, e);
            continue;
        }
        if (!handle_after_first_roman(groups, s, e, meta, article_num, tag)) s.current_elements.push_back(&e);
    }
    // Without any roman article, the whole body becomes a single preamble group. Otherwise the
    // preamble was already emitted when the first roman header was seen.
    if (!s.reached_first_roman && !s.preamble_elements.empty())
        groups.push_back(
            make_amendment_group(std::nullopt, s.preamble_elements, std::nullopt, std::nullopt, std::nullopt));
    else
        flush_current(groups, s);
    for (auto& g : group_explanation(parsed_elements, true)) groups.push_back(std::move(g));
    for (auto& g : group_annex(parsed_elements)) groups.push_back(std::move(g));
    return groups;
}

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
