// The regulation graph data generator: maps every chunk of one regulation to the knowledge-graph
// nodes and edges it contributes (regulation, hierarchy, articles and their versions, clauses,
// citations, amendments, elucidations, concepts, obligations, the chunk and its manifest) and
// keeps them in the chunk's metadata under "nodes" and "edges", free of duplicates across the
// document.
#pragma once

#include <set>
#include <string>
#include <unordered_set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator::regulation {

using utils::id_regulation::AmendmentOperation;
using utils::id_regulation::VersionType;

/// What a body or elucidation handler answers: the article version the chunk's concepts and
/// obligations hang from (null when none), and its nodes and edges (two lists).
struct GraphPart {
    Value article_version_id;
    Value nodes = Value::array();
    Value edges = Value::array();
};

/// Node ids and edge triples already emitted within one `generate` call.
using SeenNodes = std::unordered_set<std::string>;
using SeenEdges = std::unordered_set<std::string>;

/// Article numbers as every id holds them: the number's text, trimmed and upper-cased (null
/// stays null), so that "5a " and "5A" name one article wherever an id is built.
Value normalise_article_number(const Value& number);

/// The version part of version-scoped ids (ArticleVersion, Clause): the chunk's version tag,
/// or the producing document's regulation id when the tag is null or empty, so that versions
/// made by two documents never share an id.
Value version_key(const Value& reg_id, const Value& meta);

class IDRegulationGraphDataGenerator : public BaseDataGenerator {
public:
    IDRegulationGraphDataGenerator() = default;
    /// Takes no settings: TypeError for any.
    explicit IDRegulationGraphDataGenerator(const Kwargs& kwargs) {
        if (!kwargs.empty())
            throw qavo::support::TypeError("IDRegulationGraphDataGenerator() takes no arguments, got '" +
                                           kwargs.names().front() + "'");
    }
    /// The settings it is built from: none.
    static const qavo::support::Settings& settings() {
        static const qavo::support::Settings none;
        return none;
    }

    /// The chunks of one document in document order; keyword arguments are ignored.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "IDRegulationGraphDataGenerator"; }
    qavo::platform::qavo_core::LoggerPtr logger() const;

    Value _generate_one(const Value& chunk, SeenNodes& seen_nodes, SeenEdges& seen_edges) const;

    // Article and amendment handling.
    GraphPart _handle_body(const Value& reg_id, const Value& amends_reg_id, const Value& meta, const Value& text) const;
    GraphPart _handle_structural_article(const Value& reg_id, const Value& meta, const Value& text) const;
    void _connect_article(const std::string& article_id, const Value& reg_id, const Value& meta, Value& nodes,
                          Value& edges) const;
    GraphPart _handle_update_article(const Value& reg_id, const Value& amends_reg_id, const Value& meta,
                                     const Value& text) const;
    GraphPart _handle_insert_article(const Value& reg_id, const Value& amends_reg_id, const Value& meta,
                                     const Value& text) const;
    GraphPart _handle_delete_article(const Value& reg_id, const Value& amends_reg_id, const Value& meta,
                                     const Value& text) const;
    GraphPart _handle_explanation(const Value& reg_id, const Value& amends_reg_id, const Value& meta,
                                  const Value& text) const;

    // Node and edge builders.
    static Value _build_regulation_node(const Value& reg_id, const Value& meta);
    static Value _build_regulation_stub_nodes(const Value& reg_id, const Value& edges);
    static Value _build_chapter_node(const Value& reg_id, const Value& meta);
    static Value _build_part_node(const Value& reg_id, const Value& meta);
    static Value _build_paragraph_node(const Value& reg_id, const Value& meta);
    static Value _build_subparagraph_node(const Value& reg_id, const Value& meta);
    static Value _build_article_node(const std::string& article_id, const Value& article_number, const Value& reg_id,
                                     const Value& section_type);
    static Value _build_article_version_node(const std::string& article_version_id, const std::string& article_id,
                                             const Value& version_index, VersionType version_type, const Value& text,
                                             const Value& meta, const Value& operation = Value());
    /// Clause nodes and their HAS_CLAUSE edges, as a pair of lists {nodes, edges}.
    std::pair<Value, Value> _build_clause_nodes(const Value& clauses, const Value& reg_id, const Value& article_number,
                                                const Value& version_index, const std::string& article_version_id) const;
    Value _build_citation_edges(const Value& citations, const Value& reg_id, const Value& article_number,
                                const Value& version_tag, const std::string& article_version_id,
                                const std::set<std::string>& local_clause_numbers) const;
    Value _resolve_citation_target(const Value& citation, const Value& reg_id, const Value& article_number,
                                   const Value& version_tag, const std::set<std::string>& local_clause_numbers) const;
    static Value _build_explanation_node(const std::string& explanation_id, const Value& text);
    std::pair<Value, Value> _process_concepts(const Value& meta, const Value& article_version_id) const;
    std::pair<Value, Value> _process_obligations(const Value& meta, const Value& article_version_id) const;
    static Value _build_chunk_node(const Value& chunk_id, const Value& file_id);
    static Value _dedup_nodes(const Value& nodes, SeenNodes& seen_nodes);
    static Value _dedup_edges(const Value& edges, SeenEdges& seen_edges);

private:
    /// `_generate_one`, also answering through `body_version_id` the article version a body
    /// chunk's text belongs to (left untouched for other chunks).
    Value generate_one(const Value& chunk, SeenNodes& seen_nodes, SeenEdges& seen_edges, Value* body_version_id) const;
    GraphPart amendment_version(const Value& reg_id, const Value& amends_reg_id, const Value& meta, const Value& text,
                                VersionType version_type, AmendmentOperation operation, bool with_clauses) const;
};

}  // namespace qavo_vodoziv::data_generator::regulation
