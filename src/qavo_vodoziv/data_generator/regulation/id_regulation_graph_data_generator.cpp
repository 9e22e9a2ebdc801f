// The regulation graph data generator: the document gate, the per-chunk flow (document-level
// regulation edges, dispatch by section, concepts and obligations, stamps, stubs, the chunk
// node and its manifest, de-duplication) and the article and amendment handlers.
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"

#include <algorithm>
#include <unordered_map>

#include "qavo_vodoziv/data_generator/regulation/detail/graph_payload.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"

namespace qavo_vodoziv::data_generator::regulation {

using namespace detail;
namespace idr = utils::id_regulation;
using qavo::platform::qavo_core::LoggerManager;

namespace {

// Gives the enum's string value, which is used as a node "type" or an edge "type" and is compared
// against the types already stored in node lists.
std::string label(idr::NodeLabel l) { return std::string(idr::enum_value(l)); }
std::string relation(idr::RelationType r) { return std::string(idr::enum_value(r)); }

// Builds a bare edge map with exactly these five keys. Callers add "properties" afterwards where
// they need it, as for the amendment edge and for owned relations stamped with a chunk id.
Value edge(const std::string& type, const Value& source, const Value& target, const std::string& source_type,
           const std::string& target_type) {
    Value e = Value::object();
    e["type"] = type;
    e["source"] = source;
    e["target"] = target;
    e["source_type"] = source_type;
    e["target_type"] = target_type;
    return e;
}

// `req` fetches the required key. On top of that, metadata that is present but not a map raises
// TypeError, so later code can index into it as an object.
const Value& metadata_of(const Value& chunk) {
    const Value& meta = req(chunk, "metadata");
    if (!meta.is_object()) throw qavo::support::TypeError("chunk metadata must be a map");
    return meta;
}

/// A copy of the chunk whose metadata holds the new "nodes" and "edges" (an earlier value
/// is replaced in its place).
Value with_payload(const Value& chunk, Value nodes, Value edges) {
    // Called only for its check. A chunk whose metadata is not a map throws before the copy, so
    // `out["metadata"]` below always indexes into an object.
    metadata_of(chunk);
    Value out = chunk;
    Value& meta = out["metadata"];
    meta["nodes"] = std::move(nodes);
    meta["edges"] = std::move(edges);
    return out;
}

/// A list of regulation ids from a metadata value (a bare text is one id; null is none).
Value id_list(const Value& v) { return idr::detail::coerce_to_id_list(v); }

void append_all(Value& to, const Value& from) {
    for (const auto& x : from) to.push_back(x);
}

// `chunk_index` may arrive as a signed, unsigned, float or boolean number, and each is compared
// with one. For example 1, 1.0 and true count as one, while the text "1" and null do not.
bool number_equals_one(const Value& v) {
    if (v.is_number_integer()) return v.get<long long>() == 1;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() == 1;
    if (v.is_number_float()) return v.get<double>() == 1.0;
    if (v.is_boolean()) return v.get<bool>();
    return false;
}

/// Appends the next piece of an article to its text. Pieces cut from one long passage repeat
/// the end of the piece before them; that overlap is written once. Other pieces are separate
/// passages, joined as the chunker joins a group's elements (a blank line).
void append_piece(std::string& text, const std::string& piece) {
    // Overlaps are tried from longest to shortest, so the largest repeated tail wins. If text ends
    // with 50 bytes that piece starts with, only piece[50..] is appended. If there are fewer than
    // 32 matching bytes, the pieces are joined with a blank line instead.
    constexpr size_t kMinOverlap = 32;    // shorter matches are likely chance, not a cut's overlap
    constexpr size_t kMaxOverlap = 4096;  // well above the chunker's overlap, in bytes
    // Bounding k by both lengths keeps `text.size() - k` from underflowing. When either string is
    // shorter than 32 bytes, the loop does not run at all.
    const size_t longest = std::min({text.size(), piece.size(), kMaxOverlap});
    for (size_t k = longest; k >= kMinOverlap; --k) {
        if (text.compare(text.size() - k, k, piece, 0, k) == 0) {
            text.append(piece, k, std::string::npos);
            return;
        }
    }
    // The separator is added only between two non-empty texts, so an empty first piece never
    // leaves a leading blank line.
    if (!text.empty() && !piece.empty()) text += "\n\n";
    text += piece;
}

/// The texts of the chunks that make one article version (the pieces of a split article, or
/// the several chunks of an amending regulation's own article), in document order. The version
/// node, emitted once by the first of them, carries them all, so that no chunk's text is lost
/// from the graph.
class ArticleTexts {
public:
    // The first text seen for a version id records that chunk's output index. Each later text is
    // merged into it, and the entry is marked as joined. A text that is not a string is ignored,
    // and this includes the first text for an id.
    void add(const std::string& version_id, size_t chunk, const Value& text) {
        if (!text.is_string()) return;
        auto [it, fresh] = entries_.try_emplace(version_id, Entry{chunk, text.get<std::string>(), false});
        if (fresh) return;
        append_piece(it->second.text, text.get<std::string>());
        it->second.joined = true;
    }

    // Must run after every chunk has been generated, because later pieces arrive after the first
    // chunk's output is already built. Only joined versions are rewritten: the node with that id
    // and the ArticleVersion type in the recorded chunk's node list gets the merged text.
    void apply(Value& chunks) const {
        const std::string version_label = label(idr::NodeLabel::ARTICLE_VERSION);
        for (const auto& [id, entry] : entries_) {
            if (!entry.joined) continue;
            for (Value& node : chunks[entry.chunk]["metadata"]["nodes"]) {
                if (node["id"] != id || node["type"] != version_label) continue;
                node["properties"]["text"] = entry.text;
                break;
            }
        }
    }

private:
    // `chunk` indexes the output array of `generate`. `joined` stays false until a second piece is
    // merged, so single-piece versions keep the text their node was built with.
    struct Entry {
        size_t chunk;
        std::string text;
        bool joined;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace

// Looks the logger up by class name on every call, instead of keeping it in a member.
qavo::platform::qavo_core::LoggerPtr IDRegulationGraphDataGenerator::logger() const {
    return LoggerManager().get_logger(class_name());
}

// The gate depends only on the first element's metadata. If that element is not a map or has no
// truthy regulation_id, every chunk gets empty "nodes" and "edges" lists. Even on that path,
// with_payload still raises TypeError for a chunk whose metadata is not a map.
Value IDRegulationGraphDataGenerator::generate(Value elements, const Kwargs&) {
    auto log = logger();
    log->info("Starting IDRegulationGraphDataGenerator.");
    if (!elements.is_array()) throw qavo::support::TypeError("elements must be a list of element maps");
    bool gated = false;
    if (!elements.empty()) {
        const Value& first = elements[0];
        Value meta = first.is_object() ? get(first, "metadata", Value::object()) : Value::object();
        gated = truthy(get(meta, "regulation_id"));
    }
    Value out = Value::array();
    if (!gated) {
        log->debug("Skipping graph enrichment: no regulation_id in document metadata.");
        for (const auto& chunk : elements) out.push_back(with_payload(chunk, Value::array(), Value::array()));
        return out;
    }
    // These sets live for the whole call, so duplicates are judged across every chunk of the
    // document, not within each chunk alone.
    SeenNodes seen_nodes;
    SeenEdges seen_edges;
    ArticleTexts article_texts;
    for (const auto& chunk : elements) {
        Value version_id;
        // `version_id` is set only for body chunks whose handler produced nodes. Their text is
        // recorded against the index the chunk just took in `out`.
        out.push_back(generate_one(chunk, seen_nodes, seen_edges, &version_id));
        if (!version_id.is_null()) article_texts.add(id_text(version_id), out.size() - 1, req(chunk, "text"));
    }
    article_texts.apply(out);
    log->infof("Generated graph data for %d chunks.", {static_cast<long long>(out.size())});
    return out;
}

// Public entry without the version out-parameter. Texts of split articles are joined only by
// `generate`, not by this call.
Value IDRegulationGraphDataGenerator::_generate_one(const Value& chunk, SeenNodes& seen_nodes,
                                                    SeenEdges& seen_edges) const {
    return generate_one(chunk, seen_nodes, seen_edges, nullptr);
}

Value IDRegulationGraphDataGenerator::generate_one(const Value& chunk, SeenNodes& seen_nodes, SeenEdges& seen_edges,
                                                   Value* body_version_id) const {
    const Value& meta = metadata_of(chunk);
    const Value& reg_id = req(meta, "regulation_id");
    Value amends = idr::read_amends_regulations(meta, idr::metadata_key_name("amends_regulations"),
                                                idr::metadata_key_name("amends_regulation"));
    Value revokes = id_list(get(meta, "revokes_regulations"));
    // The amendment handlers need exactly one amended regulation. With zero or several, this stays
    // null, and `_handle_body` falls through to its logging branches for UPDATE, INSERT and DELETE
    // chunks.
    Value amends_reg_id = amends.size() == 1 ? amends[0] : Value();
    Value legal_bases = id_list(get(meta, "legal_bases"));

    Value nodes = Value::array();
    // Every chunk puts the regulation node first in its own list. The document-wide de-duplication
    // later decides which chunk keeps it.
    nodes.push_back(_build_regulation_node(reg_id, meta));
    Value edges = Value::array();
    Value article_version_id;

    // A chunk with no chunk_index defaults to 1, so it is treated as the first chunk.
    const bool is_first_chunk = number_equals_one(get(meta, "chunk_index", 1));
    const Value& section_type = req(meta, "section_type");
    const std::string regulation = label(idr::NodeLabel::REGULATION);
    // Document-level AMENDS, REVOKES and IMPLEMENTS edges come only from the first front-matter
    // chunk. No other chunk emits these edges.
    if (section_type == idr::enum_value(idr::RegulationStructure::FRONT_MATTER) && is_first_chunk) {
        for (const auto& id : amends) edges.push_back(edge(relation(idr::RelationType::AMENDS), reg_id, id, regulation, regulation));
        for (const auto& id : revokes) edges.push_back(edge(relation(idr::RelationType::REVOKES), reg_id, id, regulation, regulation));
        // A regulation is never its own legal basis: such an entry would make a self-loop.
        for (const auto& id : legal_bases)
            if (id != reg_id) edges.push_back(edge(relation(idr::RelationType::IMPLEMENTS), reg_id, id, regulation, regulation));
    }

    // Every piece of a split article is handled as the article: each one builds the article's
    // nodes (so that each mentions them) and its own clauses and citations, and the document
    // pass joins the pieces' texts into the one version they share.
    GraphPart part;
    // Sections other than body and elucidation add no article nodes, and they leave
    // `article_version_id` null for the concept and obligation steps.
    bool handled = false;
    if (section_type == idr::enum_value(idr::RegulationStructure::BODY)) {
        part = _handle_body(reg_id, amends_reg_id, meta, req(chunk, "text"));
        handled = true;
        // Skipped or unhandled body chunks return an empty part. Their text is therefore not
        // recorded for joining.
        if (body_version_id != nullptr && !part.nodes.empty()) *body_version_id = part.article_version_id;
    } else if (section_type == idr::enum_value(idr::RegulationStructure::EXPLANATION)) {
        part = _handle_explanation(reg_id, amends_reg_id, meta, req(chunk, "text"));
        handled = true;
    }
    if (handled) {
        article_version_id = part.article_version_id;
        append_all(nodes, part.nodes);
        append_all(edges, part.edges);
    }

    // Concepts and obligations hang from the article version found above. That version is null
    // outside body and elucidation chunks.
    auto [concept_nodes, concept_edges] = _process_concepts(meta, article_version_id);
    auto [obligation_nodes, obligation_edges] = _process_obligations(meta, article_version_id);
    append_all(nodes, concept_nodes);
    append_all(edges, concept_edges);
    append_all(nodes, obligation_nodes);
    append_all(edges, obligation_edges);

    // The chunk and file ids are stamped only on the nodes built so far. Stub nodes are appended
    // after this loop and do not get these properties.
    const Value chunk_id = get(meta, "chunk_id");
    const Value file_id = get(meta, "file_id");
    for (auto& n : nodes) {
        Value& props = n["properties"];
        props["chunk_id"] = chunk_id;
        props["file_id"] = file_id;
    }
    // Stubs are derived from the edges gathered up to this point. That is after the
    // regulation-level, section, concept and obligation edges have been added.
    append_all(nodes, _build_regulation_stub_nodes(reg_id, edges));

    // The manifest is built from the full node list before de-duplication and is appended after
    // it. Each chunk therefore mentions every node it touches, including nodes whose emission
    // another chunk kept. No manifest is built when chunk_id is null.
    Value manifest = Value::array();
    if (!chunk_id.is_null()) {
        const std::string chunk_label = label(idr::NodeLabel::CHUNK);
        const std::string mentions = relation(idr::RelationType::MENTIONS);
        for (const auto& n : nodes) manifest.push_back(edge(mentions, chunk_id, n["id"], chunk_label, req(n, "type").get<std::string>()));
    }

    // Only edges whose type parses to a relation in OWNED_RELATION_TYPES get the chunk id. If
    // "properties" is missing or is not a map, it is replaced with an empty map first.
    // Unrecognised type strings are left as they are.
    for (auto& e : edges) {
        auto type = idr::enum_from_value<idr::RelationType>(id_text(req(e, "type")));
        if (!type || idr::OWNED_RELATION_TYPES.count(*type) == 0) continue;
        if (!e.contains("properties") || !e["properties"].is_object()) e["properties"] = Value::object();
        e["properties"]["chunk_id"] = chunk_id;
    }

    // The chunk node is added after de-duplication, so every chunk's list ends with its own chunk
    // node.
    Value out_nodes = _dedup_nodes(nodes, seen_nodes);
    out_nodes.push_back(_build_chunk_node(chunk_id, file_id));
    Value out_edges = _dedup_edges(edges, seen_edges);
    append_all(out_edges, manifest);
    return with_payload(chunk, std::move(out_nodes), std::move(out_edges));
}

// The checks run in order. No operation with an article set is a structural article. UPDATE,
// INSERT and DELETE need a target article and a single amended regulation. For example, INSERT
// with target "5A" but no known amended regulation falls through to the final "Unhandled" warning.
// A chunk with neither an operation nor an article also ends there.
GraphPart IDRegulationGraphDataGenerator::_handle_body(const Value& reg_id, const Value& amends_reg_id, const Value& meta,
                                                       const Value& text) const {
    const Value operation = get(meta, "operation");
    const Value article = get(meta, "article");
    const Value target = get(meta, "target_article");
    const bool amends_known = truthy(amends_reg_id);
    auto is_op = [&](AmendmentOperation op) { return operation == idr::enum_value(op); };
    if (operation.is_null() && !article.is_null()) return _handle_structural_article(reg_id, meta, text);
    if (is_op(AmendmentOperation::UPDATE) && !target.is_null() && amends_known)
        return _handle_update_article(reg_id, amends_reg_id, meta, text);
    if (is_op(AmendmentOperation::INSERT) && !target.is_null() && amends_known)
        return _handle_insert_article(reg_id, amends_reg_id, meta, text);
    if (is_op(AmendmentOperation::DELETE) && !target.is_null() && amends_known)
        return _handle_delete_article(reg_id, amends_reg_id, meta, text);
    auto log = logger();
    // An INSERT with no target article adds a whole group (part, chapter or paragraph). It
    // produces no graph data, only a debug message.
    if (is_op(AmendmentOperation::INSERT) && target.is_null()) {
        log->debugf("Skipping graph representation for group-level INSERT (Bagian/BAB/Paragraf) chunk; deferred to "
                    "mid-term Part/Chapter node support: article=%s",
                    {article});
        return {};
    }
    // A DELETE with no target but with a group level removes a heading. It yields an empty part
    // with a warning that lists the heading's location fields.
    if (is_op(AmendmentOperation::DELETE) && target.is_null() && truthy(get(meta, "amendment_group_level"))) {
        log->warningf("No graph representation yet for a group-level DELETE (repealed %s heading); deferred to "
                      "heading-level graph support: number=%s, parent_chapter=%s, parent_part=%s, parent_paragraph=%s",
                      {get(meta, "amendment_group_level"), get(meta, "amendment_group_number"),
                       get(meta, "amendment_group_parent_chapter"), get(meta, "amendment_group_parent_part"),
                       get(meta, "amendment_group_parent_paragraph")});
        return {};
    }
    log->warningf("Unhandled body chunk: operation=%s, article=%s, target_article=%s", {operation, article, target});
    return {};
}

GraphPart IDRegulationGraphDataGenerator::_handle_structural_article(const Value& reg_id, const Value& meta,
                                                                     const Value& text) const {
    // The number is normalised so ids agree. For example, with `id_text` of reg_id giving R,
    // article " 5a " and version V, the ids are "article:R:5A" and "article_version:R:5A:V".
    const Value number = normalise_article_number(req(meta, "article"));
    const Value version = version_key(reg_id, meta);
    const std::string article_id = "article:" + id_text(reg_id) + ":" + id_text(number);
    const std::string version_id = "article_version:" + id_text(reg_id) + ":" + id_text(number) + ":" + id_text(version);
    GraphPart part;
    part.article_version_id = version_id;
    // The article node is attached to this document's own regulation id. Amendment versions
    // instead use the amended regulation.
    part.nodes.push_back(_build_article_node(article_id, number, reg_id,
                                             get(meta, "section_type", std::string(idr::enum_value(idr::RegulationStructure::BODY)))));
    part.nodes.push_back(_build_article_version_node(version_id, article_id, version, VersionType::ORIGINAL, text, meta));
    part.edges.push_back(edge(relation(idr::RelationType::HAS_VERSION), article_id, version_id,
                              label(idr::NodeLabel::ARTICLE), label(idr::NodeLabel::ARTICLE_VERSION)));
    // Adds the hierarchy nodes and edges that lead down to this article, ending in HAS_ARTICLE.
    _connect_article(article_id, reg_id, meta, part.nodes, part.edges);
    const Value clauses = get(meta, "clauses", Value::array());
    auto [clause_nodes, clause_edges] = _build_clause_nodes(clauses, reg_id, number, version, version_id);
    append_all(part.nodes, clause_nodes);
    append_all(part.edges, clause_edges);
    // These are the clause numbers of this version. They are passed to citation building so a
    // reference can be resolved against clauses of the same article.
    std::set<std::string> local;
    if (clauses.is_array())
        for (const auto& c : clauses) local.insert(id_text(req(c, "clause")));
    append_all(part.edges, _build_citation_edges(get(meta, "citations", Value::array()), reg_id, number, version,
                                                 version_id, local));
    return part;
}

void IDRegulationGraphDataGenerator::_connect_article(const std::string& article_id, const Value& reg_id,
                                                      const Value& meta, Value& nodes, Value& edges) const {
    using Builder = Value (*)(const Value&, const Value&);
    // The levels are walked from chapter down, and the walk stops at the first falsy key. For
    // example, with chapter and part set but no paragraph, the path is
    // Regulation→Chapter→Part→Article, and a subparagraph is then ignored. With no chapter,
    // HAS_ARTICLE leaves the regulation directly.
    struct Level {
        const char* key;
        Builder build;
        idr::RelationType relation;
    };
    static const Level levels[] = {
        {"chapter", &IDRegulationGraphDataGenerator::_build_chapter_node, idr::RelationType::HAS_CHAPTER},
        {"part", &IDRegulationGraphDataGenerator::_build_part_node, idr::RelationType::HAS_PART},
        {"paragraph", &IDRegulationGraphDataGenerator::_build_paragraph_node, idr::RelationType::HAS_PARAGRAPH},
        {"subparagraph", &IDRegulationGraphDataGenerator::_build_subparagraph_node, idr::RelationType::HAS_SUBPARAGRAPH},
    };
    // The parent starts at the regulation and moves down one level per present key. HAS_ARTICLE
    // therefore always hangs from the deepest level reached.
    Value parent_id = reg_id;
    std::string parent_type = label(idr::NodeLabel::REGULATION);
    for (const auto& level : levels) {
        if (!truthy(get(meta, level.key))) break;
        Value n = level.build(reg_id, meta);
        edges.push_back(edge(relation(level.relation), parent_id, n["id"], parent_type, n["type"].get<std::string>()));
        parent_id = n["id"];
        parent_type = n["type"].get<std::string>();
        nodes.push_back(std::move(n));
    }
    edges.push_back(edge(relation(idr::RelationType::HAS_ARTICLE), parent_id, article_id, parent_type,
                         label(idr::NodeLabel::ARTICLE)));
}

GraphPart IDRegulationGraphDataGenerator::amendment_version(const Value& reg_id, const Value& amends_reg_id,
                                                            const Value& meta, const Value& text,
                                                            VersionType version_type, AmendmentOperation operation,
                                                            bool with_clauses) const {
    // The ids are keyed on the amended regulation and its target article, so the new version sits
    // under the article being changed. The version key comes from the amending document, so two
    // amending documents never share a version id.
    const Value target = normalise_article_number(req(meta, "target_article"));
    const Value version = version_key(reg_id, meta);
    const std::string article_id = "article:" + id_text(amends_reg_id) + ":" + id_text(target);
    const std::string version_id =
        "article_version:" + id_text(amends_reg_id) + ":" + id_text(target) + ":" + id_text(version);
    const std::string op(idr::enum_value(operation));
    GraphPart part;
    part.article_version_id = version_id;
    part.nodes.push_back(_build_article_node(article_id, target, amends_reg_id,
                                             get(meta, "section_type", std::string(idr::enum_value(idr::RegulationStructure::BODY)))));
    part.nodes.push_back(_build_article_version_node(version_id, article_id, version, version_type, text, meta, op));
    part.edges.push_back(edge(relation(idr::RelationType::HAS_VERSION), article_id, version_id,
                              label(idr::NodeLabel::ARTICLE), label(idr::NodeLabel::ARTICLE_VERSION)));
    // The AMENDS edge runs from the amending regulation to the version node. Its properties record
    // the operation and the effective date.
    Value amends = edge(relation(idr::RelationType::AMENDS), reg_id, version_id, label(idr::NodeLabel::REGULATION),
                        label(idr::NodeLabel::ARTICLE_VERSION));
    amends["properties"] = Value{{"operation", op}, {"effective_date", get(meta, "effective_date")}};
    part.edges.push_back(std::move(amends));
    // When `with_clauses` is false, the part holds only the article, the version, HAS_VERSION and
    // AMENDS. Clauses and citations are left out.
    if (!with_clauses) return part;
    const Value clauses = get(meta, "clauses", Value::array());
    auto [clause_nodes, clause_edges] = _build_clause_nodes(clauses, amends_reg_id, target, version, version_id);
    append_all(part.nodes, clause_nodes);
    append_all(part.edges, clause_edges);
    std::set<std::string> local;
    if (clauses.is_array())
        for (const auto& c : clauses) local.insert(id_text(req(c, "clause")));
    append_all(part.edges, _build_citation_edges(get(meta, "citations", Value::array()), amends_reg_id, target, version,
                                                 version_id, local));
    return part;
}

GraphPart IDRegulationGraphDataGenerator::_handle_update_article(const Value& reg_id, const Value& amends_reg_id,
                                                                 const Value& meta, const Value& text) const {
    // An updated article becomes an AMENDED version and keeps its clauses and citations.
    return amendment_version(reg_id, amends_reg_id, meta, text, VersionType::AMENDED, AmendmentOperation::UPDATE, true);
}

GraphPart IDRegulationGraphDataGenerator::_handle_insert_article(const Value& reg_id, const Value& amends_reg_id,
                                                                 const Value& meta, const Value& text) const {
    // An inserted article has no earlier text, so its first version is ORIGINAL, even though an
    // amending document produces it.
    return amendment_version(reg_id, amends_reg_id, meta, text, VersionType::ORIGINAL, AmendmentOperation::INSERT, true);
}

GraphPart IDRegulationGraphDataGenerator::_handle_delete_article(const Value& reg_id, const Value& amends_reg_id,
                                                                 const Value& meta, const Value& text) const {
    // A deleted article becomes a REPEALED version. No clauses or citations are built for it,
    // though the chunk's text is still passed in.
    return amendment_version(reg_id, amends_reg_id, meta, text, VersionType::REPEALED, AmendmentOperation::DELETE, false);
}

}  // namespace qavo_vodoziv::data_generator::regulation
