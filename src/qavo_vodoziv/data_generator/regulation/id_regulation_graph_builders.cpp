// Node and edge builders of the regulation graph: one per label, clauses, citations,
// elucidations, concepts, obligations, regulation stubs, the chunk node and the filters that
// keep each node and edge once per document.
#include <array>

#include "qavo_vodoziv/data_generator/regulation/detail/graph_payload.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/ids/ids.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator::regulation {

using namespace detail;
namespace idr = utils::id_regulation;

namespace {

// Enum members become their plain text values here, so every node and edge stores labels and
// relation types as strings.
std::string label(idr::NodeLabel l) { return std::string(idr::enum_value(l)); }
std::string relation(idr::RelationType r) { return std::string(idr::enum_value(r)); }

/// The first 16 hex digits of the SHA-256 digest of a text.
std::string h16(std::string_view text) { return qavo::support::ids::sha256_hex(text).substr(0, 16); }

// Builds an edge map with exactly five keys and no properties key; the citation builder assembles
// its own map because it needs properties.
Value edge(idr::RelationType type, const std::string& source, const std::string& target, idr::NodeLabel source_type,
           idr::NodeLabel target_type) {
    Value e = Value::object();
    e["type"] = relation(type);
    e["source"] = source;
    e["target"] = target;
    e["source_type"] = label(source_type);
    e["target_type"] = label(target_type);
    return e;
}

// Every node has the shape {id, type, properties}; the properties map is moved in, so callers pass
// a freshly built map.
Value node(const std::string& id, idr::NodeLabel type, Value properties) {
    Value n = Value::object();
    n["id"] = id;
    n["type"] = label(type);
    n["properties"] = std::move(properties);
    return n;
}

/// One member of the hierarchy family: reads the levels down to its own, in order.
Value hierarchy_node(const Value& reg_id, const Value& meta, size_t depth) {
    // The five arrays are parallel and indexed by depth, 0 for chapter up to 3 for subparagraph,
    // matching the four builders below. For example, depth 1 with reg_id 7, chapter "I" and part 2
    // gives the id "part:7:I:2".
    static const std::array<const char*, 4> levels = {"chapter", "part", "paragraph", "subparagraph"};
    static const std::array<const char*, 4> prefixes = {"chapter:", "part:", "paragraph:", "subparagraph:"};
    static const std::array<const char*, 4> numbers = {"chapter_number", "part_number", "paragraph_number",
                                                       "subparagraph_number"};
    static const std::array<const char*, 4> titles = {"chapter_title", "part_title", "paragraph_title",
                                                      "subparagraph_title"};
    static const std::array<idr::NodeLabel, 4> types = {idr::NodeLabel::CHAPTER, idr::NodeLabel::PART,
                                                        idr::NodeLabel::PARAGRAPH, idr::NodeLabel::SUBPARAGRAPH};
    std::string id = std::string(prefixes[depth]) + id_text(reg_id);
    Value own;
    // Every ancestor level is read with req, so a part node raises KeyError when meta lacks
    // "chapter". Only the value at the node's own depth is kept for its number property.
    for (size_t i = 0; i <= depth; ++i) {
        const Value& v = req(meta, levels[i]);
        id += ':';
        id += id_text(v);
        if (i == depth) own = v;
    }
    Value props = Value::object();
    props["id"] = id;
    props["regulation_number"] = reg_id;
    props[numbers[depth]] = own;
    Value title = get(meta, titles[depth]);
    // The title is copied only when non_empty holds, so an absent, null or empty title leaves no
    // title key at all.
    if (non_empty(title)) props["title"] = title;
    return node(id, types[depth], std::move(props));
}

}  // namespace

// Null passes through unchanged. Anything else is stringified, stripped and upper-cased, so " 5a "
// becomes "5A" and the number 5 becomes the text "5".
Value normalise_article_number(const Value& number) {
    if (number.is_null()) return number;
    return qavo::support::text::upper(qavo::support::text::strip(id_text(number)));
}

// A missing version_tag raises KeyError. A null or empty-text tag falls back to the regulation id,
// so unversioned text is keyed by its own regulation.
Value version_key(const Value& reg_id, const Value& meta) {
    const Value& tag = req(meta, "version_tag");
    if (tag.is_null() || (tag.is_string() && tag.get_ref<const std::string&>().empty())) return reg_id;
    return tag;
}

// The node id is the text form of reg_id. legislation_type and regulation_year are required. The
// optional fields default to null, except "about", which defaults to "", and is_amendment, which
// defaults to false. The status is always set to "berlaku".
Value IDRegulationGraphDataGenerator::_build_regulation_node(const Value& reg_id, const Value& meta) {
    Value p = Value::object();
    p["number"] = reg_id;
    p["legislation_type"] = req(meta, "legislation_type");
    p["legislation_sub_type"] = get(meta, "legislation_sub_type");
    p["about"] = get(meta, "regulation_title", "");
    p["year"] = req(meta, "regulation_year");
    p["date"] = get(meta, "issue_date");
    p["effective_date"] = get(meta, "effective_date");
    p["is_amendment"] = get(meta, "is_amendment", false);
    p["status"] = "berlaku";
    return node(id_text(reg_id), idr::NodeLabel::REGULATION, std::move(p));
}

// Edges without a target_type, or pointing at another label, are skipped, as are edges back to
// this document's own regulation. The seen set keeps one stub per target id within this call, and
// stubs carry empty properties.
Value IDRegulationGraphDataGenerator::_build_regulation_stub_nodes(const Value& reg_id, const Value& edges) {
    const std::string regulation = label(idr::NodeLabel::REGULATION);
    Value out = Value::array();
    std::set<std::string> seen;
    for (const auto& e : edges) {
        auto tt = e.find("target_type");
        if (tt == e.end() || *tt != regulation) continue;
        const Value& target = req(e, "target");
        if (target == reg_id) continue;
        std::string id = id_text(target);
        if (!seen.insert(id).second) continue;
        out.push_back(node(id, idr::NodeLabel::REGULATION, Value::object()));
    }
    return out;
}

Value IDRegulationGraphDataGenerator::_build_chapter_node(const Value& reg_id, const Value& meta) {
    return hierarchy_node(reg_id, meta, 0);
}
Value IDRegulationGraphDataGenerator::_build_part_node(const Value& reg_id, const Value& meta) {
    return hierarchy_node(reg_id, meta, 1);
}
Value IDRegulationGraphDataGenerator::_build_paragraph_node(const Value& reg_id, const Value& meta) {
    return hierarchy_node(reg_id, meta, 2);
}
Value IDRegulationGraphDataGenerator::_build_subparagraph_node(const Value& reg_id, const Value& meta) {
    return hierarchy_node(reg_id, meta, 3);
}

Value IDRegulationGraphDataGenerator::_build_article_node(const std::string& article_id, const Value& article_number,
                                                          const Value& reg_id, const Value& section_type) {
    Value p = Value::object();
    p["id"] = article_id;
    p["regulation_number"] = reg_id;
    p["article_number"] = article_number;
    p["section_type"] = section_type;
    return node(article_id, idr::NodeLabel::ARTICLE, std::move(p));
}

// section_type defaults to the BODY structure's text when meta has none. valid_from is the meta
// effective_date. operation is written only when it is not null.
Value IDRegulationGraphDataGenerator::_build_article_version_node(const std::string& article_version_id,
                                                                  const std::string& article_id,
                                                                  const Value& version_index, VersionType version_type,
                                                                  const Value& text, const Value& meta,
                                                                  const Value& operation) {
    Value p = Value::object();
    p["id"] = article_version_id;
    p["article_id"] = article_id;
    p["version_index"] = version_index;
    p["version_type"] = std::string(idr::enum_value(version_type));
    p["text"] = text;
    p["section_type"] = get(meta, "section_type", std::string(idr::enum_value(idr::RegulationStructure::BODY)));
    p["valid_from"] = get(meta, "effective_date");
    if (!operation.is_null()) p["operation"] = operation;
    return node(article_version_id, idr::NodeLabel::ARTICLE_VERSION, std::move(p));
}

// Null clauses yield two empty arrays. Each clause entry must hold "clause" and "text" (KeyError
// otherwise). Ids read regulation, article, version and clause in that order: reg 7, article "5",
// version 0, clause 2 gives "clause:7:5:0:2". Each clause gets one HAS_CLAUSE edge from the
// article version.
std::pair<Value, Value> IDRegulationGraphDataGenerator::_build_clause_nodes(const Value& clauses, const Value& reg_id,
                                                                            const Value& article_number,
                                                                            const Value& version_index,
                                                                            const std::string& article_version_id) const {
    Value nodes = Value::array(), edges = Value::array();
    if (clauses.is_null()) return {nodes, edges};
    for (const auto& clause : clauses) {
        const Value& k = req(clause, "clause");
        std::string id = "clause:" + id_text(reg_id) + ":" + id_text(article_number) + ":" + id_text(version_index) +
                         ":" + id_text(k);
        Value p = Value::object();
        p["id"] = id;
        p["regulation_number"] = reg_id;
        p["article_number"] = article_number;
        p["version_index"] = version_index;
        p["clause_number"] = k;
        p["text"] = req(clause, "text");
        nodes.push_back(node(id, idr::NodeLabel::CLAUSE, std::move(p)));
        edges.push_back(edge(idr::RelationType::HAS_CLAUSE, article_version_id, id, idr::NodeLabel::ARTICLE_VERSION,
                             idr::NodeLabel::CLAUSE));
    }
    return {nodes, edges};
}

// A citation with no article, or one naming the citing article itself, is a self-reference. A
// clause citation resolves only when it is a self-reference and the clause is in
// local_clause_numbers; otherwise it yields null and the caller drops it. Example: {article: null,
// clause: 2} with local clauses {"1","2"} resolves to "clause:7:5:<version_tag>:2", while
// {article: "6"} resolves to "article:7:6".
Value IDRegulationGraphDataGenerator::_resolve_citation_target(const Value& citation, const Value& reg_id,
                                                               const Value& article_number, const Value& version_tag,
                                                               const std::set<std::string>& local_clause_numbers) const {
    Value target_article = normalise_article_number(get(citation, "article"));
    Value target_clause = get(citation, "clause");
    bool self_reference = !non_empty(target_article) || target_article == article_number;
    if (non_empty(target_clause)) {
        if (self_reference && local_clause_numbers.count(id_text(target_clause)) != 0)
            return "clause:" + id_text(reg_id) + ":" + id_text(article_number) + ":" + id_text(version_tag) + ":" +
                   id_text(target_clause);
        return Value();
    }
    if (non_empty(target_article)) return "article:" + id_text(reg_id) + ":" + id_text(target_article);
    return Value();
}

Value IDRegulationGraphDataGenerator::_build_citation_edges(const Value& citations, const Value& reg_id,
                                                            const Value& article_number, const Value& version_tag,
                                                            const std::string& article_version_id,
                                                            const std::set<std::string>& local_clause_numbers) const {
    Value out = Value::array();
    if (citations.is_null()) return out;
    std::set<std::string> seen;
    for (const auto& citation : citations) {
        if (!citation.is_object()) throw qavo::support::TypeError("a citation entry must be a map");
        Value source_clause = get(citation, "source_clause");
        Value raw = get(citation, "raw");
        // Duplicates are detected on the dumped source_clause and raw text joined by the 0x1F
        // separator, before resolution, so a repeated reference from the same clause is emitted
        // once.
        if (!seen.insert(source_clause.dump() + '\x1f' + raw.dump()).second) continue;
        Value target = _resolve_citation_target(citation, reg_id, article_number, version_tag, local_clause_numbers);
        if (target.is_null()) continue;
        Value clause = get(citation, "clause");
        Value e = Value::object();
        e["type"] = relation(idr::RelationType::CITES);
        // The source is the citing clause when source_clause is set, and the whole article version
        // otherwise; this choice is mirrored in source_type below.
        if (non_empty(source_clause)) {
            e["source"] = "clause:" + id_text(reg_id) + ":" + id_text(article_number) + ":" + id_text(version_tag) +
                          ":" + id_text(source_clause);
        } else {
            e["source"] = article_version_id;
        }
        // A clause is never its own citation: a reference that resolves to the citing clause
        // itself comes from clauses the text did not separate (e.g. "(2)" run into clause 1).
        if (e["source"] == target) continue;
        e["target"] = target;
        e["source_type"] = label(non_empty(source_clause) ? idr::NodeLabel::CLAUSE : idr::NodeLabel::ARTICLE_VERSION);
        // target_type follows whether the citation names a clause, which agrees with the resolver:
        // it returns clause ids only in that case.
        e["target_type"] = label(non_empty(clause) ? idr::NodeLabel::CLAUSE : idr::NodeLabel::ARTICLE);
        Value p = Value::object();
        // The properties keep the citation's raw fields, including the article as written rather
        // than its normalised form.
        p["citation_type"] = get(citation, "type");
        p["raw"] = raw;
        p["article"] = get(citation, "article");
        p["clause"] = clause;
        p["source_clause"] = source_clause;
        e["properties"] = std::move(p);
        out.push_back(std::move(e));
    }
    return out;
}

// The explained article comes from "article", or else "target_article". A Roman-numeral number, or
// the absence of an amended regulation, keeps the article under reg_id. Otherwise the article
// version is attributed to the amended regulation, with this document's version_key as the version
// part. article_version_id is set only in that branch. Without an article, the explanation hangs
// off the regulation node.
GraphPart IDRegulationGraphDataGenerator::_handle_explanation(const Value& reg_id, const Value& amends_reg_id,
                                                              const Value& meta, const Value& text) const {
    Value explained = get(meta, "article");
    if (!non_empty(explained)) explained = get(meta, "target_article");
    GraphPart part;
    std::string source;
    idr::NodeLabel source_type;
    if (non_empty(explained)) {
        std::string number = normalise_article_number(explained).get<std::string>();
        bool roman = idr::parse_roman_numeral(number).has_value();
        const Value& owner = (roman || !non_empty(amends_reg_id)) ? reg_id : amends_reg_id;
        source = "article_version:" + id_text(owner) + ":" + number + ":" + id_text(version_key(reg_id, meta));
        source_type = idr::NodeLabel::ARTICLE_VERSION;
        part.article_version_id = source;
    } else {
        source = id_text(reg_id);
        source_type = idr::NodeLabel::REGULATION;
    }
    // The id hashes the source and the text separated by a newline, so the same explanation text
    // under the same source always gets the same id and collapses in _dedup_nodes.
    std::string explanation_id = "EXPL_" + h16(source + "\n" + id_text(text));
    part.nodes.push_back(_build_explanation_node(explanation_id, text));
    part.edges.push_back(edge(idr::RelationType::HAS_EXPLANATION, source, explanation_id, source_type,
                              idr::NodeLabel::EXPLANATION));
    return part;
}

Value IDRegulationGraphDataGenerator::_build_explanation_node(const std::string& explanation_id, const Value& text) {
    Value p = Value::object();
    p["id"] = explanation_id;
    p["text"] = text;
    return node(explanation_id, idr::NodeLabel::EXPLANATION, std::move(p));
}

namespace {

/// The items of `extractions[key]` (missing, null or empty values read as empty).
const Value& extraction_items(const Value& meta, const char* key) {
    // A static array is returned by reference, so callers can iterate over it even when nothing is
    // present. A falsy "extractions" or falsy key reads as empty; a non-map extractions or a
    // non-list entry raises TypeError.
    static const Value empty = Value::array();
    auto ex = meta.find("extractions");
    if (ex == meta.end() || !truthy(*ex)) return empty;
    if (!ex->is_object()) throw qavo::support::TypeError("extractions must be a map");
    auto items = ex->find(key);
    if (items == ex->end() || !truthy(*items)) return empty;
    if (!items->is_array()) throw qavo::support::TypeError(std::string("extractions '") + key + "' must be a list");
    return *items;
}

void require_map(const Value& item, const char* what) {
    if (!item.is_object()) throw qavo::support::TypeError(std::string(what) + " entry must be a map");
}

}  // namespace

std::pair<Value, Value> IDRegulationGraphDataGenerator::_process_concepts(const Value& meta,
                                                                          const Value& article_version_id) const {
    Value nodes = Value::array(), edges = Value::array();
    // Entries with a falsy name are skipped. The concept id is the name's text, so same-named
    // concepts from different articles share one node, and the first one seen keeps its type and
    // description after deduplication.
    for (const auto& item : extraction_items(meta, "concepts")) {
        require_map(item, "a concept");
        Value name = get(item, "name", "");
        if (!truthy(name)) continue;
        std::string id = id_text(name);
        Value p = Value::object();
        p["id"] = name;
        p["name"] = name;
        p["type"] = get(item, "type", "");
        p["description"] = get(item, "description", "");
        nodes.push_back(node(id, idr::NodeLabel::CONCEPT, std::move(p)));
        // The MENTIONS_CONCEPT edge is added only when an article version id is present; concepts
        // still become nodes without one.
        if (non_empty(article_version_id))
            edges.push_back(edge(idr::RelationType::MENTIONS_CONCEPT, id_text(article_version_id), id,
                                 idr::NodeLabel::ARTICLE_VERSION, idr::NodeLabel::CONCEPT));
    }
    return {nodes, edges};
}

std::pair<Value, Value> IDRegulationGraphDataGenerator::_process_obligations(const Value& meta,
                                                                             const Value& article_version_id) const {
    // The node keeps the outer key "object", not target_object. authority and domain_labels are
    // not among these keys, so they never reach the node; missing keys default to "".
    static const std::array<const char*, 9> keys = {"obligation_name", "obligation_text", "subject", "action", "object",
                                                    "condition", "constraint", "modality", "sanction"};
    Value nodes = Value::array(), edges = Value::array();
    for (const auto& item : extraction_items(meta, "obligations")) {
        require_map(item, "an obligation");
        Value source_text = get(item, "source_text", "");
        if (!truthy(source_text)) continue;
        // The id hashes only source_text, so two obligations quoting the same clause map to one
        // node, and only the first survives deduplication.
        std::string id = "OBL_" + h16(id_text(source_text));
        Value p = Value::object();
        p["id"] = id;
        for (const char* key : keys) p[key] = get(item, key, "");
        p["source_text"] = source_text;
        nodes.push_back(node(id, idr::NodeLabel::OBLIGATION, std::move(p)));
        if (non_empty(article_version_id))
            edges.push_back(edge(idr::RelationType::CONTAINS_OBLIGATION, id_text(article_version_id), id,
                                 idr::NodeLabel::ARTICLE_VERSION, idr::NodeLabel::OBLIGATION));
    }
    return {nodes, edges};
}

// The chunk id is repeated as both id and chunk_id in the properties.
Value IDRegulationGraphDataGenerator::_build_chunk_node(const Value& chunk_id, const Value& file_id) {
    Value p = Value::object();
    p["id"] = chunk_id;
    p["chunk_id"] = chunk_id;
    p["file_id"] = file_id;
    Value n = Value::object();
    n["id"] = chunk_id;
    n["type"] = label(idr::NodeLabel::CHUNK);
    n["properties"] = std::move(p);
    return n;
}

// seen_nodes is shared across calls, so a node id already emitted earlier for the document is
// dropped. The first occurrence wins, and input order is kept.
Value IDRegulationGraphDataGenerator::_dedup_nodes(const Value& nodes, SeenNodes& seen_nodes) {
    Value out = Value::array();
    for (const auto& n : nodes)
        if (seen_nodes.insert(id_text(req(n, "id"))).second) out.push_back(n);
    return out;
}

// The key is source, type and target joined by 0x1F. Properties are not part of it, so two CITES
// edges between the same ends with different raw text keep only the first.
Value IDRegulationGraphDataGenerator::_dedup_edges(const Value& edges, SeenEdges& seen_edges) {
    Value out = Value::array();
    for (const auto& e : edges) {
        std::string key = id_text(req(e, "source"));
        key += '\x1f';
        key += id_text(req(e, "type"));
        key += '\x1f';
        key += id_text(req(e, "target"));
        if (seen_edges.insert(std::move(key)).second) out.push_back(e);
    }
    return out;
}

}  // namespace qavo_vodoziv::data_generator::regulation
