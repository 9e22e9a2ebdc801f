// Checks of a generated regulation graph payload that must hold for any document: unique node
// ids, edge endpoints among the document's nodes, ownership stamps, chunk node and manifest.
// Used on fixture chunk lists (strictly) and on the chunks the regulation chunker makes from real
// regulation PDFs (graph_corpus_test.cpp), where edges may name nodes of other chunks or documents.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/core/value.hpp"

namespace qavo::testing {

/// Whether an edge endpoint that no chunk of the document emits is one the payload may leave
/// open for the graph writer to drop: the elucidated ArticleVersion of a HAS_EXPLANATION edge
/// (and of the concept and obligation edges of an elucidation chunk), the Article a CITES edge
/// points at (possibly of another regulation), the citing clause of a CITES edge (its number is
/// taken from the citation, not looked up among the chunk's clauses), and the version an
/// article-level AMENDS edge names. Every other endpoint, Regulation targets of document-level
/// edges included, must exist.
inline bool endpoint_may_be_open(const support::Value& edge, const std::string& end, const support::Value& meta) {
    const std::string type = edge["type"].get<std::string>();
    if (end == "source")
        return (type == "CITES" && edge["source_type"] == "Clause") ||
               (edge["source_type"] == "ArticleVersion" &&
                (type == "HAS_EXPLANATION" ||
                 ((type == "MENTIONS_CONCEPT" || type == "CONTAINS_OBLIGATION") && meta["section_type"] == "explanation")));
    return (type == "CITES" && edge["target_type"] == "Article") ||
           (type == "AMENDS" && edge["target_type"] == "ArticleVersion");
}

/// Problems found in the output of one `generate` call (empty when all hold). With
/// `allow_open_endpoints`, the edges `endpoint_may_be_open` describes may name a node that no
/// chunk of the document emits; otherwise every endpoint must be among the document's nodes.
inline std::vector<std::string> graph_payload_problems(const support::Value& chunks, bool allow_open_endpoints = false) {
    using support::Value;
    static const std::set<std::string> owned = {"CITES", "MENTIONS_CONCEPT", "CONTAINS_OBLIGATION"};
    std::vector<std::string> problems;
    std::set<std::string> ids;
    for (const auto& chunk : chunks)
        for (const auto& n : chunk["metadata"]["nodes"]) {
            std::string id = n["id"].is_string() ? n["id"].get<std::string>() : n["id"].dump();
            if (n["type"] != "Chunk" && !ids.insert(id).second) problems.push_back("node emitted twice: " + id);
            if (n["type"] == "Chunk") ids.insert(id);
        }
    for (const auto& chunk : chunks) {
        const Value& meta = chunk["metadata"];
        const Value& nodes = meta["nodes"];
        const Value& edges = meta["edges"];
        const Value chunk_id = meta.value("chunk_id", Value());
        if (nodes.empty() || nodes.back()["type"] != "Chunk") {
            problems.push_back("chunk without a final Chunk node: " + chunk_id.dump());
            continue;
        }
        for (const auto& n : nodes) {
            if (n["type"] == "Chunk") continue;
            const Value& p = n["properties"];
            bool stub = n["type"] == "Regulation" && p.empty();
            if (!stub && (!p.contains("chunk_id") || !p.contains("file_id")))
                problems.push_back("node without ownership stamps: " + n["id"].dump());
            if (!stub && p.contains("chunk_id") && p["chunk_id"] != chunk_id)
                problems.push_back("node stamped by another chunk: " + n["id"].dump());
        }
        bool mentions_regulation = false;
        for (const auto& e : edges) {
            for (const char* end : {"source", "target"})
                if (!e[end].is_string() ||
                    (ids.count(e[end].get<std::string>()) == 0 &&
                     !(allow_open_endpoints && endpoint_may_be_open(e, end, meta))))
                    problems.push_back(std::string("edge ") + e["type"].get<std::string>() + " has no " + end +
                                       " node: " + e[end].dump());
            if (e["source"] == e["target"]) problems.push_back("self-loop " + e.dump());
            bool is_owned = owned.count(e["type"].get<std::string>()) != 0;
            bool stamped = e.contains("properties") && e["properties"].contains("chunk_id");
            if (is_owned != stamped) problems.push_back("ownership stamp wrong on " + e.dump());
            if (is_owned && stamped && e["properties"]["chunk_id"] != chunk_id)
                problems.push_back("owned edge stamped by another chunk: " + e.dump());
            if (e["type"] == "MENTIONS" && e["target"] == meta["regulation_id"]) mentions_regulation = true;
        }
        if (!chunk_id.is_null() && !mentions_regulation)
            problems.push_back("chunk does not mention its regulation: " + chunk_id.dump());
    }
    return problems;
}

/// The ArticleVersion ids of one generated document.
inline std::set<std::string> article_version_ids(const support::Value& chunks) {
    std::set<std::string> out;
    for (const auto& chunk : chunks)
        for (const auto& n : chunk["metadata"]["nodes"])
            if (n["type"] == "ArticleVersion") out.insert(n["id"].get<std::string>());
    return out;
}

}  // namespace qavo::testing
