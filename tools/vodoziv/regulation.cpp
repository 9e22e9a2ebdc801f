// The regulation road of the host: a regulation PDF is routed by its trial parse, then loaded,
// tagged, chunked per article and indexed; search hits name their regulation, article and clause.
#include "regulation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "names.hpp"
#include "prepare.hpp"
#include "support/core/errors.hpp"
#include "support/system/per_thread.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"
#include "warnings.hpp"

namespace vodoziv {

namespace rt = qavo_vodoziv::orx_router::id_regulation;
namespace lt = qavo_vodoziv::model::LoaderType;
namespace text = qavo::support::text;
using qavo::support::Kwargs;

namespace {

/// Non-blank characters of the loaded text, images left out: a scan without a text layer has
/// next to none.
size_t text_characters(const Value& loaded) {
    size_t n = 0;
    for (const auto& e : loaded) {
        if (!e.is_object() || e.value("structure", std::string()) == "image") continue;
        auto t = e.find("text");
        if (t == e.end() || !t->is_string()) continue;
        for (unsigned char c : t->get_ref<const std::string&>()) n += !std::isspace(c);
    }
    return n;
}

/// The loaded elements without the PDF's pictures: this road reads none (as the main road,
/// whose chunker drops them), so that no chunk holds a picture's placeholder.
Value without_pictures(Value loaded) {
    Value kept = Value::array();
    for (auto& e : loaded)
        if (!e.is_object() || e.value("structure", std::string()) != qavo_vodoziv::model::IMAGE) kept.push_back(std::move(e));
    return kept;
}

}  // namespace

PreparedFile prepare_regulation_file(const InputFile& input, const CloudLoaderOptions& cloud) {
    static qavo::support::PerThread<rt::IDRegulationLoaderRouter> loader_routers;
    static qavo::support::PerThread<rt::IDRegulationChunkerRouter> chunker_routers;
    return prepare_framed(input, [&](PreparedFile& out) {
        FileReport& r = out.report;
        const std::string& path = input.path;
        Value routed = loader_routers.get().route(Value(path));
        r.loader_type = routed[qavo_vodoziv::model::LOADER_TYPE_KEY].get<std::string>();
        const bool to_cloud = r.loader_type == lt::ID_REGULATION_CLOUD_PDF_LOADER;
        if (!to_cloud && r.loader_type != lt::ID_REGULATION_LOCAL_PDF_LOADER) {
            r.skip_kind = "not a PDF";
            r.skip_reason = "not a regulation PDF (routed to " + r.loader_type + ")";
            return;
        }
        std::string reasons;
        if (to_cloud)
            for (const auto& reason : routed[rt::ROUTE_DECISION_KEY]["reasons"])
                reasons += (reasons.empty() ? "" : ", ") + reason.get<std::string>();
        r.file_id = file_id_for(path);
        Value loaded;
        if (to_cloud && cloud.configured()) {
            qavo_vodoziv::loader::pdf::AzureAIDocumentIntelligenceLoader azure(cloud.azure_endpoint, cloud.azure_key);
            azure.pacing = cloud.pacing;
            loaded = azure.load(path, Value::array(), Kwargs());
        } else {
            qavo_vodoziv::loader::pdf::PyMuPDFLoader pymupdf;
            pymupdf.keep_line_starts = true;  // headings are read at the text layer's line starts
            pymupdf.set_read_pictures(false);
            loaded = pymupdf.load(path, Value::array(), Kwargs());
        }
        r.pages = page_count(loaded);
        loaded = without_pictures(std::move(loaded));
        if (to_cloud && !cloud.configured()) {
            // Without the cloud loader a text layer is still read: the router's doubts (an
            // amendment, a damaged heading) rarely make it unreadable. A scan has none.
            if (text_characters(loaded) < 10 * static_cast<size_t>(std::max<long long>(1, r.pages)))
                throw qavo::support::ValueError(
                    "needs the cloud PDF loader: give --azure-endpoint URL and VODOZIV_AZURE_KEY to read it through "
                    "Azure AI Document Intelligence (reasons: " +
                    reasons + ")");
            r.notes.push_back("read locally; the router would use the cloud loader: " + reasons);
        }
        Value parsed = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(std::move(loaded), Kwargs());
        r.elements = parsed.size();
        std::string chunker_type = chunker_routers.get().route(parsed)[qavo_vodoziv::model::CHUNKER_TYPE_KEY].get<std::string>();
        if (chunker_type == qavo_vodoziv::model::ChunkerType::ID_REGULATION_CHUNKER) {
            Kwargs kw;
            kw.set("file_id", r.file_id);
            out.chunks = qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(std::move(parsed), kw);
        } else {
            out.chunks = chunk_elements(std::move(parsed), r.file_id);
        }
        set_source_path(out.chunks, r.display);
        r.chunks = out.chunks.size();
        if (out.chunks.empty()) {
            const std::string damage = damage_found(r.warnings, path);
            throw qavo::support::ValueError("no text could be read from it" +
                                            (damage.empty() ? std::string() : ", and " + damage) + " (stored chunks kept)");
        }
    });
}

namespace {

/// The Neo4j of `store.graph`, credentials missing from its URL taken from the environment.
std::shared_ptr<qavo::platform::qavo_datastore::Neo4jGraphCapability> graph_capability(const StoreOptions& store) {
    namespace ds = qavo::platform::qavo_datastore;
    if (!store.graph) throw qavo::support::ValueError("no graph store configured");
    ds::Neo4jSettings settings = ds::Neo4jSettings::from_url(store.graph->url);
    if (settings.username.empty())
        if (const char* user = std::getenv("VODOZIV_NEO4J_USER")) settings.username = user;
    if (settings.password.empty())
        if (const char* password = std::getenv("VODOZIV_NEO4J_PASSWORD")) settings.password = password;
    return std::make_shared<ds::Neo4jGraphCapability>(settings);
}

}  // namespace

Value index_regulation_graph(const Value& chunks, const std::string& file_id, const StoreOptions& store) {
    auto capability = graph_capability(store);
    Value payload = qavo_vodoziv::data_generator::regulation::IDRegulationGraphDataGenerator().generate(chunks, Kwargs());
    qavo_vodoziv::indexer::graph::regulation::GraphIndexer indexer(capability, store.index_name);
    return indexer.index_file_chunks(payload, file_id, Kwargs());
}

std::string remove_regulation_graph(const std::string& file_id, const StoreOptions& store) {
    try {
        qavo_vodoziv::indexer::graph::regulation::GraphIndexer indexer(graph_capability(store), store.index_name);
        const Value answer = indexer.delete_file_chunks(file_id, Kwargs());
        return answer.value("success", false) ? "" : answer.value("error_message", std::string("not removed"));
    } catch (const std::exception& e) {
        return e.what();
    }
}

namespace {

std::string str(const Value& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

/// The clause the query names ("Pasal 27 ayat (1)") when the article has it; else the first
/// clause whose text holds a word of the query (letter case ignored).
std::string matching_clause(const Value& clauses, const std::string& query) {
    if (auto named = qavo::support::pyre::search(R"(\bayat\s*\(?\s*(\d{1,3}[a-z]?)\b)", query, qavo::support::pyre::IGNORECASE)) {
        const std::string wanted = text::lower(named->group(1));
        for (const auto& c : clauses)
            if (c.is_object() && c["clause"].is_string() && c["clause"].get<std::string>() == wanted) return wanted;
    }
    // The words of an article reference ("UU 11/2008 Pasal 27") name no clause's content.
    const std::string content = qavo::support::pyre::sub(
        R"(\b[A-Za-z]{2,12}\s+\d{1,4}\s*/\s*\d{4}\b|\bpasal\s+\S+|\bayat\s*\(?\s*\d{1,3}[a-z]?\s*\)?)", " ", query, 0,
        qavo::support::pyre::IGNORECASE);
    std::vector<std::string> words;
    for (const auto& w : text::split_whitespace(text::lower(content)))
        if (text::length(w) >= 3) words.push_back(w);
    for (const auto& c : clauses) {
        if (!c.is_object() || !c["text"].is_string() || !c["clause"].is_string()) continue;
        std::string body = text::lower(c["text"].get<std::string>());
        for (const auto& w : words)
            if (body.find(w) != std::string::npos) return c["clause"].get<std::string>();
    }
    return "";
}

}  // namespace

std::string regulation_citation(const Value& m, const std::string& query) {
    if (!m.is_object() || !m.contains("section_type") || !m.contains("regulation_number")) return "";
    std::string type = str(m, "legislation_type"), number = str(m, "regulation_number");
    std::string label;
    if (!type.empty() && type != "UNKNOWN" && !number.empty() && number != "UNKNOWN") {
        label = type + " " + number;
        const auto year = m.contains("regulation_year") ? qavo::support::integer_text(m["regulation_year"]) : std::nullopt;
        if (year && *year != "0" && number.find('/') == std::string::npos) label += "/" + *year;
    } else {
        label = str(m, "regulation_id");
    }
    if (label.empty()) label = str(m, "title");
    std::string section = str(m, "section_type"), article = str(m, "article");
    if (section == "explanation") return label + ", Penjelasan" + (article.empty() ? "" : " Pasal " + article);
    if (section == "annex") {
        std::string annex = str(m, "annex_number");
        return label + ", Lampiran" + (annex.empty() ? "" : " " + annex);
    }
    if (article.empty()) return label;
    std::string out = label + ", Pasal " + article;
    if (m.contains("amendment_item_number"))
        if (const auto item = qavo::support::integer_text(m["amendment_item_number"])) out += " angka " + *item;
    std::string target = str(m, "target_article");
    if (!target.empty()) out += " (Pasal " + target + ")";
    if (m.contains("clauses") && m["clauses"].is_array()) {
        std::string clause = matching_clause(m["clauses"], query);
        if (!clause.empty()) out += " ayat (" + clause + ")";
    }
    return out;
}

}  // namespace vodoziv
