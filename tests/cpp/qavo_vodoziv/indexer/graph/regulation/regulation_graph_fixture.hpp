// Small regulation documents turned into chunk lists that carry the regulation graph payload
// ("nodes" and "edges" in each chunk's metadata) as the graph data generator writes it: one
// front-matter chunk and one chunk per article, content nodes stamped with their first
// producer, owned edges carrying `chunk_id`, a MENTIONS manifest per chunk, and nodes and
// structural edges emitted once per document.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/core/value.hpp"
#include "support/ids/ids.hpp"

namespace qavo::testing::graph_fixture {

using support::Value;

// One article of a regulation as the fixture turns it into graph nodes; `number` goes into the
// article, version and clause ids, and each entry of `concepts` becomes a Concept node whose id is
// the bare name.
struct Article {
    std::string number;
    std::string text;
    std::string chapter;                                       // "" when outside any chapter
    std::vector<std::pair<std::string, std::string>> clauses;  // (number, text)
    std::vector<std::pair<std::string, std::string>> cites;    // (citing clause, cited article)
    std::vector<std::string> concepts;
    std::vector<std::string> obligations;  // source texts
};

// A regulation with defaults that let a test fill only `articles`; `version_tag` goes into every
// article version id, clause id and chunk id.
struct Regulation {
    std::string id = "PP 35/2021";
    std::string file_id = "file-1";
    std::string title = "Peraturan Pemerintah tentang Contoh";
    long long year = 2021;
    std::string version_tag = "v1";
    // Each entry yields an AMENDS edge and a Regulation node with empty properties, which
    // `build_chunks` treats as a stub.
    std::vector<std::string> amends;
    std::vector<Article> articles;
};

// The first 16 hex digits of the SHA-256 of `text`, so equal obligation texts get one id and only
// the first survives deduplication.
inline std::string h16(const std::string& text) { return support::ids::sha256_hex(text).substr(0, 16); }

inline Value node(const std::string& id, const std::string& type, Value props) {
    Value n = Value::object();
    n["id"] = id;
    n["type"] = type;
    n["properties"] = std::move(props);
    return n;
}

// The "properties" key is set only when `props` is not null, so the default argument leaves it out
// entirely.
inline Value edge(const std::string& type, const std::string& source, const std::string& target,
                  const std::string& source_type, const std::string& target_type, Value props = Value()) {
    Value e = Value::object();
    e["type"] = type;
    e["source"] = source;
    e["target"] = target;
    e["source_type"] = source_type;
    e["target_type"] = target_type;
    if (!props.is_null()) e["properties"] = std::move(props);
    return e;
}

// For example, file "file-1", id "PP 35/2021", article "3", version "v1", index 4 gives
// "file-1-IDRegulationChunker-PP 35/2021-3-v1-4"; the front matter, with an empty article, gives
// "...-None-v1-1".
inline std::string chunk_id_of(const Regulation& r, const std::string& article, long long index) {
    return r.file_id + "-IDRegulationChunker-" + r.id + "-" + (article.empty() ? "None" : article) + "-" +
           r.version_tag + "-" + std::to_string(index);
}

/// The chunk list of one regulation, in document order.
inline Value build_chunks(const Regulation& r) {
    Value chunks = Value::array();
    // Keys are "id|type" shared across all chunks of the document, so a node is listed only in the
    // first chunk that produces it.
    std::set<std::string> emitted_nodes;
    // Keys are (source, type, target) only; a later edge that differs just in properties or
    // endpoint types is dropped.
    std::set<std::tuple<std::string, std::string, std::string>> emitted_edges;

    // `produce` fills the chunk's raw nodes and edges given its chunk id; this lambda then stamps,
    // deduplicates and wraps them into one chunk.
    auto make_chunk = [&](long long index, const std::string& article, const std::string& text,
                          const std::string& section, const std::function<void(std::vector<Value>&, std::vector<Value>&,
                                                                               const std::string&)>& produce) {
        const std::string cid = chunk_id_of(r, article, index);
        std::vector<Value> nodes, edges;
        produce(nodes, edges, cid);
        Value surviving_nodes = Value::array();
        Value mentions = Value::array();
        std::vector<Value> stubs;
        for (Value& n : nodes) {
            // A stub is a Regulation with no properties, the placeholder for an amended
            // regulation; it is never stamped with chunk_id or file_id.
            bool stub = n["properties"].empty() && n["type"] == "Regulation";
            if (!stub) {
                // Stamping happens before the dedup check, so a kept node carries the chunk id of
                // its first producer, and later copies are discarded after being stamped.
                n["properties"]["chunk_id"] = cid;
                n["properties"]["file_id"] = r.file_id;
            }
            // The MENTIONS manifest lists every node this chunk produced, including ones an
            // earlier chunk already emitted; a shared concept is mentioned by every article chunk.
            mentions.push_back(edge("MENTIONS", cid, n["id"].get<std::string>(), "Chunk", n["type"].get<std::string>()));
            if (emitted_nodes.insert(n["id"].get<std::string>() + "|" + n["type"].get<std::string>()).second) {
                if (stub)
                    stubs.push_back(n);
                else
                    surviving_nodes.push_back(n);
            }
        }
        // Stubs go after the stamped nodes, and the chunk's own Chunk node comes last.
        for (Value& s : stubs) surviving_nodes.push_back(s);
        Value chunk_props = Value::object();
        chunk_props["id"] = cid;
        chunk_props["chunk_id"] = cid;
        chunk_props["file_id"] = r.file_id;
        surviving_nodes.push_back(node(cid, "Chunk", chunk_props));
        Value surviving_edges = Value::array();
        for (Value& e : edges) {
            auto key = std::make_tuple(e["source"].get<std::string>(), e["type"].get<std::string>(),
                                       e["target"].get<std::string>());
            if (emitted_edges.insert(key).second) surviving_edges.push_back(e);
        }
        // MENTIONS edges bypass `emitted_edges`, so they are never deduplicated and each chunk
        // keeps its whole manifest.
        for (Value& m : mentions) surviving_edges.push_back(m);
        Value meta = Value::object();
        meta["source"] = r.file_id + ".pdf";
        meta["source_type"] = "pdf";
        meta["loaded_datetime"] = "2026-01-01T00:00:00";
        meta["file_id"] = r.file_id;
        meta["chunk_id"] = cid;
        meta["regulation_id"] = r.id;
        meta["regulation_title"] = r.title;
        // The front matter has no article, so its "article" is null.
        meta["article"] = article.empty() ? Value() : Value(article);
        meta["section_type"] = section;
        meta["chunk_index"] = index;
        meta["order"] = static_cast<double>(index);
        meta["nodes"] = std::move(surviving_nodes);
        meta["edges"] = std::move(surviving_edges);
        Value chunk = Value::object();
        chunk["text"] = text;
        chunk["structure"] = "paragraph";
        chunk["metadata"] = std::move(meta);
        chunks.push_back(std::move(chunk));
    };

    // The front matter is always chunk 1 and carries the Regulation node, with `is_amendment` true
    // exactly when `amends` is non-empty.
    make_chunk(1, "", r.title, "front_matter", [&](std::vector<Value>& nodes, std::vector<Value>& edges,
                                                  const std::string&) {
        Value props = Value::object();
        props["number"] = r.id;
        props["legislation_type"] = "PP";
        props["legislation_sub_type"] = nullptr;
        props["about"] = r.title;
        props["year"] = r.year;
        props["date"] = nullptr;
        props["effective_date"] = nullptr;
        props["is_amendment"] = !r.amends.empty();
        props["status"] = "berlaku";
        nodes.push_back(node(r.id, "Regulation", props));
        for (const std::string& other : r.amends) {
            edges.push_back(edge("AMENDS", r.id, other, "Regulation", "Regulation"));
            nodes.push_back(node(other, "Regulation", Value::object()));
        }
    });

    // Articles follow in document order with indexes from 2, so the article at position k gets
    // index k + 2.
    long long index = 2;
    for (const Article& a : r.articles) {
        make_chunk(index++, a.number, a.text, "body", [&](std::vector<Value>& nodes, std::vector<Value>& edges,
                                                          const std::string& cid) {
            // Without a chapter the article hangs directly from the regulation.
            std::string parent = r.id, parent_type = "Regulation";
            if (!a.chapter.empty()) {
                // Every article of a chapter produces the same Chapter node and HAS_CHAPTER edge;
                // deduplication keeps them only in the first such article's chunk.
                std::string ch = "chapter:" + r.id + ":" + a.chapter;
                Value p = Value::object();
                p["id"] = ch;
                p["regulation_number"] = r.id;
                p["chapter_number"] = a.chapter;
                nodes.push_back(node(ch, "Chapter", p));
                edges.push_back(edge("HAS_CHAPTER", r.id, ch, "Regulation", "Chapter"));
                parent = ch;
                parent_type = "Chapter";
            }
            std::string art = "article:" + r.id + ":" + a.number;
            std::string ver = "article_version:" + r.id + ":" + a.number + ":" + r.version_tag;
            Value ap = Value::object();
            ap["id"] = art;
            ap["regulation_number"] = r.id;
            ap["article_number"] = a.number;
            ap["section_type"] = "body";
            nodes.push_back(node(art, "Article", ap));
            edges.push_back(edge("HAS_ARTICLE", parent, art, parent_type, "Article"));
            Value vp = Value::object();
            vp["id"] = ver;
            vp["article_id"] = art;
            vp["version_index"] = r.version_tag;
            vp["version_type"] = "original";
            vp["text"] = a.text;
            vp["section_type"] = "body";
            vp["valid_from"] = nullptr;
            nodes.push_back(node(ver, "ArticleVersion", vp));
            edges.push_back(edge("HAS_VERSION", art, ver, "Article", "ArticleVersion"));
            for (const auto& [k, text] : a.clauses) {
                // Clause ids include the version tag, so they hang from the article version rather
                // than the article.
                std::string cl = "clause:" + r.id + ":" + a.number + ":" + r.version_tag + ":" + k;
                Value cp = Value::object();
                cp["id"] = cl;
                cp["regulation_number"] = r.id;
                cp["article_number"] = a.number;
                cp["version_index"] = r.version_tag;
                cp["clause_number"] = k;
                cp["text"] = text;
                nodes.push_back(node(cl, "Clause", cp));
                edges.push_back(edge("HAS_CLAUSE", ver, cl, "ArticleVersion", "Clause"));
            }
            // Each citation goes from one of this article's clauses to an unversioned article id,
            // and carries `chunk_id` so the edge is owned by this chunk.
            for (const auto& [from, to] : a.cites) {
                Value p = Value::object();
                p["citation_type"] = "intra";
                p["raw"] = "Pasal " + to;
                p["article"] = to;
                p["clause"] = nullptr;
                p["source_clause"] = from;
                p["chunk_id"] = cid;
                edges.push_back(edge("CITES", "clause:" + r.id + ":" + a.number + ":" + r.version_tag + ":" + from,
                                     "article:" + r.id + ":" + to, "Clause", "Article", p));
            }
            // Concept ids are not prefixed by regulation, so a name shared by several articles
            // becomes one node; the MENTIONS_CONCEPT key includes the version id, so every article
            // keeps its own edge.
            for (const std::string& name : a.concepts) {
                Value p = Value::object();
                p["id"] = name;
                p["name"] = name;
                p["type"] = "term";
                p["description"] = "";
                nodes.push_back(node(name, "Concept", p));
                Value ep = Value::object();
                ep["chunk_id"] = cid;
                edges.push_back(edge("MENTIONS_CONCEPT", ver, name, "ArticleVersion", "Concept", ep));
            }
            for (const std::string& source_text : a.obligations) {
                // For example, two articles with the same obligation text share one Obligation
                // node, but each keeps its CONTAINS_OBLIGATION edge, since the source version
                // differs.
                std::string id = "OBL_" + h16(source_text);
                Value p = Value::object();
                p["id"] = id;
                p["obligation_text"] = source_text;
                p["modality"] = "wajib";
                p["source_text"] = source_text;
                nodes.push_back(node(id, "Obligation", p));
                Value ep = Value::object();
                ep["chunk_id"] = cid;
                edges.push_back(edge("CONTAINS_OBLIGATION", ver, id, "ArticleVersion", "Obligation", ep));
            }
        });
    }
    return chunks;
}

/// A regulation of `articles` articles in chapters of three, two clauses each, a citation of
/// the article before, a concept shared by every article and an obligation per article.
inline Regulation sample_regulation(const std::string& id, const std::string& file_id, int articles) {
    // Title, year, version tag and the empty `amends` keep the `Regulation` defaults.
    Regulation r;
    r.id = id;
    r.file_id = file_id;
    for (int i = 1; i <= articles; ++i) {
        Article a;
        a.number = std::to_string(i);
        // Integer division groups articles by three: articles 1 to 3 get chapter "1", and article
        // 4 gives (4 - 1) / 3 + 1 = 2.
        a.chapter = std::to_string((i - 1) / 3 + 1);
        a.text = "Pasal " + a.number + " (1) Setiap orang wajib mendaftar. (2) Pendaftaran dilakukan secara daring.";
        a.clauses = {{"1", "Setiap orang wajib mendaftar pasal " + a.number + "."},
                     {"2", "Pendaftaran dilakukan secara daring."}};
        // Clause 1 of each article after the first cites the article before it, so article 1 cites
        // nothing and article n is cited only by article n + 1.
        if (i > 1) a.cites = {{"1", std::to_string(i - 1)}};
        // "Pendaftaran" is shared by every article, so its node appears only in article 1's chunk;
        // "Konsep n" is unique to article n.
        a.concepts = {"Pendaftaran", "Konsep " + a.number};
        // The obligation text repeats clause 1, which names the article number, so each article's
        // obligation id is distinct.
        a.obligations = {"Setiap orang wajib mendaftar pasal " + a.number + "."};
        r.articles.push_back(std::move(a));
    }
    return r;
}

}  // namespace qavo::testing::graph_fixture
