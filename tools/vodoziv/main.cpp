// vodoziv: ingest PDF files into a searchable SQLite index, and search it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host.hpp"

namespace {

const char* kUsage =
    "usage:\n"
    "  vodoziv ingest FILE... --store PATH [--embeddings URL] [--embedding-model NAME] [--index NAME]\n"
    "  vodoziv search PATH QUERY [--limit N] [--embeddings URL] [--embedding-model NAME] [--index NAME]\n"
    "\n"
    "ingest  loads each PDF, finds its structure and tables, cuts it into chunks and writes them into\n"
    "        the SQLite store at PATH (created when absent); ingesting a file again replaces its chunks.\n"
    "        With --embeddings, chunks are embedded through the OpenAI-compatible endpoint at URL\n"
    "        (API key from VODOZIV_EMBEDDINGS_API_KEY) and stored with their vectors.\n"
    "search  prints the best chunks for QUERY with file, page and heading context (full-text\n"
    "        ranking; nearest vectors with --embeddings).\n";

int usage_error(const std::string& message) {
    std::cerr << "vodoziv: " << message << "\n\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    std::string command = args[0];
    std::vector<std::string> positional;
    vodoziv::StoreOptions store;
    std::string embeddings_url, model = "text-embedding-3-small";
    long long limit = 5;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) return nullptr;
            (void)name;
            return &args[++i];
        };
        if (a == "--store" || a == "--embeddings" || a == "--embedding-model" || a == "--index" || a == "--limit") {
            const std::string* v = value(a.c_str());
            if (!v) return usage_error(a + " needs a value");
            if (a == "--store") store.path = *v;
            else if (a == "--embeddings") embeddings_url = *v;
            else if (a == "--embedding-model") model = *v;
            else if (a == "--index") store.index_name = *v;
            else {
                try {
                    limit = std::stoll(*v);
                } catch (...) {
                    return usage_error("--limit needs a number");
                }
                if (limit <= 0) return usage_error("--limit must be greater than 0");
            }
        } else if (a.rfind("--", 0) == 0) {
            return usage_error("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (!embeddings_url.empty()) {
        if (!vodoziv::is_http_url(embeddings_url))
            return usage_error("--embeddings needs an http:// or https:// URL, not '" +
                               vodoziv::cut_error_text(embeddings_url, 200) + "'");
        vodoziv::EmbeddingOptions e;
        e.url = embeddings_url;
        e.model = model;
        if (const char* key = std::getenv("VODOZIV_EMBEDDINGS_API_KEY")) e.api_key = key;
        store.embeddings = e;
    }

    if (command == "ingest") {
        if (store.path.empty()) return usage_error("ingest needs --store PATH");
        if (positional.empty()) return usage_error("ingest needs at least one FILE");
        int failed = 0;
        size_t chunks = 0;
        for (const auto& file : positional) {
            vodoziv::FileReport r = vodoziv::ingest_file(file, store);
            (r.ok() ? std::cout : std::cerr) << vodoziv::progress_line(r) << std::endl;
            failed += !r.ok();
            chunks += r.ok() ? r.chunks : 0;
        }
        std::cout << "indexed " << positional.size() - failed << " of " << positional.size() << " file(s), " << chunks
                  << " chunks, into " << store.path << std::endl;
        return failed ? 1 : 0;
    }
    if (command == "search") {
        if (positional.size() != 2) return usage_error("search needs PATH and QUERY");
        store.path = positional[0];
        try {
            auto hits = vodoziv::search(store, positional[1], limit);
            if (hits.empty()) std::cout << "no matching chunks" << std::endl;
            for (size_t i = 0; i < hits.size(); ++i) std::cout << vodoziv::format_hit(i + 1, hits[i]);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "vodoziv: " << vodoziv::cut_error_text(e.what(), vodoziv::kMaxErrorBytes) << std::endl;
            return 1;
        }
    }
    return usage_error("unknown command '" + command + "'");
}
