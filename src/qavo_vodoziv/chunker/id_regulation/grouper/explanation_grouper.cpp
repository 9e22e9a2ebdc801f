// The elucidation: one general group, then one group per elucidated article; for an amending
// regulation the "Pasal I" and "Angka N" markers head the groups they introduce.
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

namespace {

namespace voc = utils::id_regulation;

// The elucidation is split into three parts. general_elements collects what belongs to no article.
// current_* is the article group being built. The pending_* fields hold "Pasal I"/"Angka N"
// markers and their numbers, waiting to head the next group.
struct State {
    ElementRefs general_elements;
    OptStr current_article;
    ElementRefs current_elements;
    ElementRefs pending_prefix;
    // Keeps the latest roman numeral seen on a marker until another marker brings a new one.
    OptStr pending_roman;
    std::optional<long long> pending_angka;
};

std::optional<long long> int_of(const Value& meta, const char* key) {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

ArticleGroup make_group(OptStr article_number, ElementRefs elements, std::optional<Value> extras = std::nullopt) {
    ArticleGroup g;
    g.article_number = std::move(article_number);
    g.elements = std::move(elements);
    g.amendment_extras = std::move(extras);
    g.section_type = "explanation";
    return g;
}

// Once any roman marker has been seen, every later group carries amendment extras. The roman
// numeral is its article number, the target comes from current_article, and the operation is
// always null. Both flush branches clear current_article.
void flush_article(State& s, std::vector<ArticleGroup>& groups) {
    if (s.current_elements.empty()) return;
    if (s.pending_roman) {
        Value extras = Value::object();
        extras[std::string(voc::AMENDMENT_ITEM_NUMBER_KEY)] = s.pending_angka ? Value(*s.pending_angka) : Value();
        extras[std::string(voc::OPERATION_KEY)] = nullptr;
        extras[std::string(voc::TARGET_ARTICLE_NUMBER_KEY)] =
            s.current_article ? Value(*s.current_article) : Value();
        groups.push_back(make_group(s.pending_roman, std::move(s.current_elements), std::move(extras)));
    } else {
        groups.push_back(make_group(s.current_article, std::move(s.current_elements)));
    }
    s.current_elements.clear();
    s.current_article.reset();
}

// Held markers are emitted as a group of their own only if at least one of them has no item
// number, as a roman marker does. A run of pure "Angka" markers stays pending.
void flush_orphan_markers(State& s, std::vector<ArticleGroup>& groups) {
    bool has_roman = false;
    for (const Value* e : s.pending_prefix)
        if (!int_of(metadata_of(*e), "regulation_amendment_item_number")) has_roman = true;
    if (!has_roman) return;
    s.current_elements = std::move(s.pending_prefix);
    s.pending_prefix.clear();
    flush_article(s, groups);
}

// A new roman numeral replaces the old one only when present. The item number is always replaced,
// even with nullopt.
void record_context(const Value& meta, State& s, std::optional<long long> item) {
    OptStr roman = str_of(meta, "regulation_article_number");
    if (roman && !roman->empty()) s.pending_roman = roman;
    s.pending_angka = item;
}

// An item marker joins the pending prefix ("keeps") only when it has a number, no item number is
// recorded yet, and a marker is already waiting. Example: "Pasal I" followed by "Angka 1" gives
// the prefix [Pasal I, Angka 1].
void apply_amendment_item(const Value& element, const Value& meta, State& s, std::vector<ArticleGroup>& groups) {
    flush_article(s, groups);
    auto item = int_of(meta, "regulation_amendment_item_number");
    bool keeps = item && !s.pending_angka && !s.pending_prefix.empty();
    auto inline_body = meta.find("regulation_amendment_item_inline_body");
    // An item marker with an inline body carries article text itself. It opens a group at once,
    // with the amendment target as its article, instead of waiting for an article header.
    if (inline_body != meta.end() && inline_body->is_boolean() && inline_body->get<bool>()) {
        ElementRefs prefix = keeps ? s.pending_prefix : ElementRefs{};
        if (!keeps) flush_orphan_markers(s, groups);
        record_context(meta, s, item);
        s.current_article = str_of(meta, "regulation_amendment_target");
        prefix.push_back(&element);
        s.current_elements = std::move(prefix);
        s.pending_prefix.clear();
        return;
    }
    if (keeps) {
        s.pending_prefix.push_back(&element);
    } else {
        flush_orphan_markers(s, groups);
        s.pending_prefix = {&element};
    }
    record_context(meta, s, item);
}

void process_standard(const Value& e, State& s, std::vector<ArticleGroup>& groups) {
    const Value& meta = metadata_of(e);
    std::string tag = str_of(meta, "regulation_structure").value_or("");
    // A header repeating the article being built continues it. A different number closes the
    // article and opens a new one.
    if (tag == "explanation_article_header") {
        OptStr number = str_of(meta, "regulation_article_number");
        if (!s.current_elements.empty() && number == s.current_article) {
            s.current_elements.push_back(&e);
            return;
        }
        flush_article(s, groups);
        s.current_article = number;
        s.current_elements = {&e};
    } else if (tag == "explanation_body") {
        (s.current_elements.empty() ? s.general_elements : s.current_elements).push_back(&e);
    } else {
        s.general_elements.push_back(&e);
    }
}

void process_amendment(const Value& e, State& s, std::vector<ArticleGroup>& groups) {
    const Value& meta = metadata_of(e);
    std::string tag = str_of(meta, "regulation_structure").value_or("");
    if (tag == "explanation_amendment_item") {
        apply_amendment_item(e, meta, s, groups);
    } else if (tag == "explanation_article_header") {
        flush_article(s, groups);
        // In an amending elucidation, the article is named by its amendment target, and the
        // waiting markers head its group.
        s.current_article = str_of(meta, "regulation_amendment_target");
        s.current_elements = std::move(s.pending_prefix);
        s.pending_prefix.clear();
        s.current_elements.push_back(&e);
    } else if (tag == "explanation_body") {
        // Body text right after a "Pasal I" marker that has no item number opens a group headed by
        // that marker.
        if (s.current_elements.empty() && !s.pending_prefix.empty() && !s.pending_angka) {
            s.current_elements = std::move(s.pending_prefix);
            s.pending_prefix.clear();
            s.current_elements.push_back(&e);
        } else {
            (s.current_elements.empty() ? s.general_elements : s.current_elements).push_back(&e);
        }
    } else {
        s.general_elements.push_back(&e);
    }
}

const std::set<std::string, std::less<>> kExplanationTags = {"explanation", "explanation_article_header",
                                                             "explanation_amendment_item", "explanation_body"};

}  // namespace

// Non-array input yields no groups. The final two flushes emit the last article, then any roman
// markers still held. The general group, when non-empty, comes before every article group.
std::vector<ArticleGroup> group_explanation(const Value& parsed_elements, bool is_amendment) {
    State s;
    std::vector<ArticleGroup> article_groups;
    if (!parsed_elements.is_array()) return article_groups;
    for (const Value& e : parsed_elements) {
        if (!kExplanationTags.count(tag_of(e))) continue;
        if (is_amendment)
            process_amendment(e, s, article_groups);
        else
            process_standard(e, s, article_groups);
    }
    flush_article(s, article_groups);
    flush_orphan_markers(s, article_groups);
    std::vector<ArticleGroup> out;
    if (!s.general_elements.empty()) out.push_back(make_group(std::nullopt, std::move(s.general_elements)));
    for (auto& g : article_groups) out.push_back(std::move(g));
    return out;
}

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
