// Elasticsearch and OpenSearch: index creation, _bulk, _search, _count, updates read and
// written back under version checks, and _delete_by_query over HTTP, with errors sorted into
// the store's error kinds.
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "platform/qavo_datastore/search_engine/unseen_writes.hpp"
#include "platform/qavo_datastore/store_request.hpp"
#include "support/ids/ids.hpp"
#include "support/json/value_write.hpp"

namespace qavo::platform::qavo_datastore {
namespace search_engine_detail {

namespace http = support::http;

struct Client {
    SearchEngineDataStore::Dialect dialect;
    SearchEngineSettings settings;
    std::unique_ptr<http::Session> session;
    std::mutex mutex;
    bool index_checked = false;
    bool index_has_vector = false;
    /// The server as messages name it.
    std::string server;
    /// The files this process wrote into the index unseen (shared by the stores on it), and
    /// whether this store's writes are unseen until the index refreshes.
    std::shared_ptr<UnseenWrites> unseen;
    bool writes_unseen = false;

    Client(SearchEngineDataStore::Dialect d, SearchEngineSettings s) : dialect(d), settings(std::move(s)) {
        while (!settings.url.empty() && settings.url.back() == '/') settings.url.pop_back();
        http::SessionOptions o;
        o.timeout = settings.timeout;
        o.connect_timeout = std::min(10.0, settings.timeout > 0 ? settings.timeout : 10.0);
        o.ca_file = settings.ca_file;
        o.verify_tls = settings.verify_certs;
        if (!settings.api_key.empty()) o.default_headers.emplace_back("Authorization", "ApiKey " + settings.api_key);
        else if (!settings.bearer_token.empty())
            o.default_headers.emplace_back("Authorization", "Bearer " + settings.bearer_token);
        else if (!settings.username.empty())
            o.default_headers.emplace_back(
                "Authorization", "Basic " + support::ids::base64_encode(settings.username + ":" + settings.password));
        session = std::make_unique<http::Session>(std::move(o));
        server = server_name(d == SearchEngineDataStore::Dialect::OpenSearch ? "OpenSearch" : "Elasticsearch",
                             settings.url);
        unseen = UnseenWrites::of(settings.url, settings.index_name);
        writes_unseen = settings.refresh != "true" && settings.refresh != "wait_for" && !settings.refresh.empty();
    }

    std::string index_path() const {
        std::string path = "/";
        return path += http::url_encode(settings.index_name);
    }

    /// What is wrong with a success answer for the request it answers ("" when nothing is).
    using AnswerCheck = std::function<std::string(const Value& answer)>;

    /// One request; transport failures and error answers become the store's error kinds. A
    /// success answer must be a JSON object that `check` finds sound, or the request fails
    /// with `unreadable_answer`: an answer the store cannot read never passes for a success.
    Value call(const std::string& method, const std::string& path, const std::string& body = {},
               const std::string& content_type = "application/json", const AnswerCheck& check = {}) {
        http::Request req;
        req.method = method;
        req.url = settings.url + path;
        req.body = body;
        if (!body.empty()) req.headers.emplace_back("Content-Type", content_type);
        // Answers come whole: the engines compress one only when asked, and on a store's own
        // network the compressing and inflating cost more than they save (3 ms of a 5 ms vector
        // question, whose hits carry their vectors). The engines' own clients do not ask either.
        req.accept_encoding = "identity";
        http::Response res = send_store_request(*session, req);
        if (res.ok()) {
            const std::string request = method + " " + path;
            Value answer = read_success_answer(server, request, res);
            std::string problem = answer.is_object() ? (check ? check(answer) : std::string())
                                                     : "a body that is not a JSON object";
            if (!problem.empty()) throw unreadable_answer(server, request, res, problem);
            return answer;
        }
        Value answer = parse_store_answer<Value>(res);
        std::string type, reason;
        if (answer.is_object() && answer.contains("error")) {
            const Value& err = answer["error"];
            if (err.is_object()) {
                type = err.value("type", "");
                reason = err.value("reason", "");
            } else if (err.is_string()) {
                reason = err.get<std::string>();
            }
        } else if (answer.is_object() && answer.contains("failures") && answer["failures"].is_array() &&
                   !answer["failures"].empty()) {
            // By-query calls that stop at a failed record name it in "failures", not "error".
            failure_reason(answer["failures"][0], type, reason);
        } else if (answer.is_string()) {
            reason = answer.get<std::string>();
        }
        std::string text = "[" + std::to_string(res.status) + "] " + (type.empty() ? "" : type + ": ") + reason;
        if (res.status == 404 && (type == "index_not_found_exception" || type.empty())) throw NotFoundError(text);
        if (is_unavailable_status(res.status)) throw StoreConnectionError(text);
        throw StoreError(text);
    }

    /// Type and reason of one entry of a by-query answer's "failures".
    static void failure_reason(const Value& failure, std::string& type, std::string& reason) {
        const Value& cause = failure.is_object() && failure.contains("cause") ? failure["cause"] : failure;
        if (cause.is_object()) {
            type = cause.value("type", "");
            reason = cause.value("reason", "");
        }
        if (reason.empty()) reason = dump(failure);
    }

    static std::string dump(const Value& v) { return support::write_value(v, Value::error_handler_t::replace); }

    /// Creates the index with its mappings when it does not exist (vector dimensions when
    /// known); a concurrent creation by another writer is fine.
    void ensure_index(size_t dims) {
        std::lock_guard lock(mutex);
        if (index_checked && (dims == 0 || index_has_vector)) return;
        http::Request head;
        head.method = "HEAD";
        head.url = settings.url + index_path();
        long status = send_store_request(*session, head).status;
        if (status == 200) {
            index_checked = true;
            if (dims > 0 && !index_has_vector) {
                Value props = Value::object();
                props["vector"] = vector_mapping(dims);
                Value body = Value::object();
                body["properties"] = props;
                call("PUT", index_path() + "/_mapping", dump(body));
                index_has_vector = true;
            }
            return;
        }
        Value meta_props = Value::object();
        meta_props["file_id"] = Value{{"type", "keyword"}};
        meta_props["chunk_id"] = Value{{"type", "keyword"}};
        meta_props["order"] = Value{{"type", "float"}};
        Value props = Value::object();
        props["content"] = Value{{"type", "text"}};
        props["metadata"] = Value{{"properties", meta_props}};
        if (dims > 0) props["vector"] = vector_mapping(dims);
        Value strings = Value::object();
        strings["path_match"] = "metadata.*";
        strings["match_mapping_type"] = "string";
        strings["mapping"] = Value{{"type", "keyword"}, {"ignore_above", 8191}};
        // Every number as a double, so that a key holding 1 in one place and 2.5 in another
        // (a list of coordinates) does not fail the write of a record.
        Value whole = Value::object();
        whole["path_match"] = "metadata.*";
        whole["match_mapping_type"] = "long";
        whole["mapping"] = Value{{"type", "double"}};
        Value fractional = whole;
        fractional["match_mapping_type"] = "double";
        Value mappings = Value::object();
        mappings["dynamic_templates"] = Value::array({Value{{"metadata_strings", strings}},
                                                      Value{{"metadata_whole_numbers", whole}},
                                                      Value{{"metadata_fractional_numbers", fractional}}});
        mappings["properties"] = props;
        Value body = Value::object();
        if (dialect == SearchEngineDataStore::Dialect::OpenSearch) body["settings"] = Value{{"index", Value{{"knn", true}}}};
        body["mappings"] = mappings;
        try {
            call("PUT", index_path(), dump(body));
        } catch (const StoreError& e) {
            if (std::string(e.what()).find("resource_already_exists_exception") == std::string::npos) throw;
        }
        // A new index answers searches only once its shards have started; on a busy node that
        // lags the creation, and a search in between fails with "all shards failed".
        http::Request health;
        health.url = settings.url + "/_cluster/health" + index_path() + "?wait_for_status=yellow&timeout=30s";
        send_store_request(*session, health);
        index_checked = true;
        index_has_vector = dims > 0;
    }

    Value vector_mapping(size_t dims) const {
        Value m = Value::object();
        if (dialect == SearchEngineDataStore::Dialect::Elasticsearch) {
            m["type"] = "dense_vector";
            m["dims"] = dims;
            m["index"] = true;
            m["similarity"] = "cosine";
        } else {
            m["type"] = "knn_vector";
            m["dimension"] = dims;
            m["method"] = Value{{"name", "hnsw"}, {"space_type", "cosinesimil"}, {"engine", "lucene"}};
        }
        return m;
    }

    static Value query(const Filter& f) {
        if (f.kind == Filter::Kind::And) {
            Value parts = Value::array();
            for (const auto& op : f.operands) parts.push_back(query(op));
            return Value{{"bool", Value{{"filter", parts}}}};
        }
        if (f.field == CHUNK_KEYS::ID) return Value{{"ids", Value{{"values", Value::array({f.value})}}}};
        if (f.value.is_null())
            return Value{{"bool", Value{{"must_not", Value{{"exists", Value{{"field", f.field}}}}}}}};
        if (f.field == CHUNK_KEYS::CONTENT) return Value{{"match_phrase", Value{{f.field, f.value}}}};
        return Value{{"term", Value{{f.field, f.value}}}};
    }

    static Value query(const std::optional<Filter>& f) { return f ? query(*f) : Value{{"match_all", Value::object()}}; }

    /// The record of a hit. Hits carry their whole stored source (vector included): a
    /// filtered source comes back rebuilt from an unordered map, losing the metadata's key
    /// order.
    static Chunk hit_chunk(const Value& hit) {
        Chunk c;
        c.id = hit.value("_id", "");
        if (hit.contains("_source") && hit["_source"].is_object()) {
            const Value& src = hit["_source"];
            if (src.contains("content") && src["content"].is_string()) c.content = src["content"].get<std::string>();
            if (src.contains("metadata") && src["metadata"].is_object()) c.metadata = src["metadata"];
        }
        return c;
    }

    /// A search answer lists its hits, each with its id and its stored record.
    static std::string hits_problem(const Value& answer) {
        auto hits = answer.find("hits");
        if (hits == answer.end() || !hits->is_object() || !hits->contains("hits") || !(*hits)["hits"].is_array())
            return "no list of hits";
        for (const Value& hit : (*hits)["hits"]) {
            if (!hit.is_object()) return "a hit that is not a JSON object";
            auto id = hit.find("_id");
            auto source = hit.find("_source");
            if (id == hit.end() || !id->is_string() || source == hit.end() || !source->is_object())
                return "a hit without its id or its record";
        }
        return {};
    }

    /// The hits of a search answer that `hits_problem` found sound.
    static const Value& hits_of(const Value& answer) { return answer["hits"]["hits"]; }

    /// The answer's integer `key` ("count", "deleted").
    static AnswerCheck has_integer(const char* key) {
        return [key](const Value& answer) {
            auto it = answer.find(key);
            return it != answer.end() && it->is_number_integer() ? std::string() : "no integer \"" + std::string(key) + "\"";
        };
    }

    /// A record a bulk write did not store: its id and the error the engine gave.
    struct Refusal {
        std::string id;
        std::string type;
        std::string text;  // "type: reason", or the error as JSON
    };

    /// Reads a bulk answer against the ids sent, in their order: one result per record, for
    /// that record, each stored (a 2xx status) or refused with an error (put in `refused`).
    /// Answers what is wrong with the answer otherwise, naming the first record it does not
    /// show stored.
    static std::string read_bulk(const Value& answer, const std::vector<std::string>& ids, std::vector<Refusal>& refused) {
        refused.clear();
        auto items = answer.find("items");
        if (items == answer.end() || !items->is_array()) return "no list of results";
        const auto results = [&] {
            return "results for " + std::to_string(items->size()) + " of the " + std::to_string(ids.size()) + " records sent";
        };
        // A record refused before the one the answer fails on was not stored either, and is named first.
        const auto wrong = [&](std::string text) {
            if (!refused.empty()) text = "record '" + refused[0].id + "' refused (" + refused[0].text + "), and " + text;
            return text;
        };
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i == items->size()) return wrong(results() + ", none for record '" + ids[i] + "'");
            const Value& item = (*items)[i];
            const Value* result = item.is_object() && item.size() == 1 && item.begin()->is_object() ? &*item.begin() : nullptr;
            auto id = result ? result->find("_id") : item.end();
            if (!result || id == result->end() || !id->is_string() || id->get_ref<const std::string&>() != ids[i])
                return wrong("result " + std::to_string(i + 1) + " not for record '" + ids[i] + "'");
            if (auto err = result->find("error"); err != result->end()) {
                std::string type = err->is_object() ? err->value("type", "") : "";
                refused.push_back({ids[i], type, err->is_object() ? type + ": " + err->value("reason", "") : dump(*err)});
                continue;
            }
            auto status = result->find("status");
            if (status == result->end() || !status->is_number_integer() || status->get<long long>() < 200 ||
                status->get<long long>() > 299)
                return wrong("result " + std::to_string(i + 1) + " neither storing nor refusing record '" + ids[i] + "'");
        }
        if (items->size() != ids.size()) return wrong(results());
        return {};
    }

    /// Sends the bulk write `body` of the records `ids` (in their order) with the refresh policy
    /// `refresh`; answers the records the engine refused.
    std::vector<Refusal> bulk(const std::string& body, const std::vector<std::string>& ids, const std::string& refresh) {
        std::vector<Refusal> refused;
        call("POST", "/_bulk?refresh=" + http::url_encode(refresh), body, "application/x-ndjson",
             [&](const Value& answer) { return read_bulk(answer, ids, refused); });
        return refused;
    }

    void upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
        if (chunks.empty()) return;
        ensure_index(vectors.empty() || !vectors[0] ? 0 : vectors[0]->size());
        std::string body;
        std::vector<std::string> ids;
        ids.reserve(chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            ids.push_back(chunks[i].id);
            Value action = Value{{"index", Value{{"_index", settings.index_name}, {"_id", chunks[i].id}}}};
            Value doc = Value::object();
            doc["content"] = chunks[i].content;
            doc["metadata"] = chunks[i].metadata;
            if (!vectors.empty() && vectors[i]) {
                Value v = Value::array();
                for (float x : *vectors[i]) v.push_back(x);
                doc["vector"] = std::move(v);
            }
            body += dump(action) + "\n" + dump(doc) + "\n";
        }
        std::vector<Refusal> refused;
        if (!writes_unseen) {
            refused = bulk(body, ids, settings.refresh);
        } else {
            std::vector<std::optional<std::string>> files;
            std::unordered_set<std::string> named;
            bool unnamed = false;
            for (const Chunk& c : chunks) {
                auto file = c.metadata.find("file_id");
                if (file == c.metadata.end() || !file->is_string()) {
                    if (!std::exchange(unnamed, true)) files.emplace_back();
                } else if (named.insert(file->get<std::string>()).second) {
                    files.emplace_back(file->get<std::string>());
                }
            }
            // Noted before the records are sent, so that a delete meanwhile refreshes to see them.
            unseen->begin_write(files);
            try {
                refused = bulk(body, ids, settings.refresh);
            } catch (...) {
                unseen->end_write(files);
                throw;
            }
            unseen->end_write(files);
            if (unseen->crowded()) refresh_index();
        }
        if (!refused.empty())
            throw StoreError("Bulk write failed for " + std::to_string(refused.size()) + " of " +
                             std::to_string(chunks.size()) + " records; first error: record '" + refused[0].id +
                             "': " + refused[0].text);
    }

    /// A window within the engine's result window is one search; everything, or a window
    /// reaching past it (a search would refuse it), is read through a scroll.
    std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
        const int64_t from = std::max<int64_t>(0, options.offset);
        Value sort = options.order_by ? Value::array({Value{{*options.order_by, Value{{"order", "asc"},
                                                                                      {"missing", "_last"},
                                                                                      {"unmapped_type", "float"}}}}})
                                      : Value();
        std::vector<Value> hits;
        if (options.limit && from + *options.limit <= kResultWindow) {
            Value body = Value::object();
            body["query"] = query(filters);
            body["from"] = from;
            body["size"] = *options.limit;
            if (!sort.is_null()) body["sort"] = sort;
            Value answer = call("POST", index_path() + "/_search", dump(body), "application/json", hits_problem);
            for (auto& h : answer["hits"]["hits"]) hits.push_back(std::move(h));
        } else {
            hits = scroll_all(query(filters), sort.is_null() ? Value::array({"_doc"}) : sort, from, options.limit);
        }
        std::vector<Chunk> out;
        for (const auto& h : hits) out.push_back(hit_chunk(h));
        return out;
    }

    /// The largest from + size a search answers (the engines' default index.max_result_window).
    static constexpr int64_t kResultWindow = 10000;

    int64_t count(const std::optional<Filter>& filters) {
        Value body = Value{{"query", query(filters)}};
        return call("POST", index_path() + "/_count", dump(body), "application/json", has_integer("count"))["count"]
            .get<int64_t>();
    }

    /// The hits of `q` in `sort` order, each with its sequence number and primary term, read
    /// through a scroll: the first `skip` are passed over, and reading stops after `take`.
    std::vector<Value> scroll_all(const Value& q, const Value& sort = Value::array({"_doc"}), int64_t skip = 0,
                                  std::optional<int64_t> take = std::nullopt) {
        Value body = Value::object();
        body["query"] = q;
        body["size"] = kScrollPage;
        body["seq_no_primary_term"] = true;
        body["sort"] = sort;
        Value answer = call("POST", index_path() + "/_search?scroll=1m", dump(body), "application/json", hits_problem);
        std::vector<Value> out;
        std::string scroll_id;
        int64_t seen = 0;
        while (!take || static_cast<int64_t>(out.size()) < *take) {
            Value& hits = answer["hits"]["hits"];
            if (answer.contains("_scroll_id") && answer["_scroll_id"].is_string())
                scroll_id = answer["_scroll_id"].get<std::string>();
            for (auto& h : hits) {
                if (seen++ < skip || (take && static_cast<int64_t>(out.size()) >= *take)) continue;
                out.push_back(std::move(h));
            }
            if (hits.size() < static_cast<size_t>(kScrollPage) || scroll_id.empty()) break;
            if (take && static_cast<int64_t>(out.size()) >= *take) break;
            answer = call("POST", "/_search/scroll", dump(Value{{"scroll", "1m"}, {"scroll_id", scroll_id}}),
                          "application/json", hits_problem);
        }
        if (!scroll_id.empty()) {
            try {
                call("DELETE", "/_search/scroll", dump(Value{{"scroll_id", Value::array({scroll_id})}}));
            } catch (const StoreError&) {
                // The scroll expires by itself within a minute.
            } catch (const StoreConnectionError&) {
            }
        }
        return out;
    }

    /// Merges the patch into each matching record's metadata here, so the keys keep their
    /// order, and writes the records back only if unchanged since they were read. A record
    /// changed in between (a version conflict) is read and patched again, up to a few times.
    void update(const Value& update_values, const Filter& filters) {
        if (!update_values.is_object() || !update_values.contains(CHUNK_KEYS::METADATA) ||
            !update_values[CHUNK_KEYS::METADATA].is_object())
            throw support::ValueError("update_values must map 'metadata' to a map");
        const Value& patch = update_values[CHUNK_KEYS::METADATA];
        see_unseen_writes(filters);
        Value q = query(filters);
        size_t conflicts = 0;
        for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
            std::vector<Value> hits = scroll_all(q);
            if (hits.empty()) return;
            std::string body;
            std::vector<std::string> ids;
            ids.reserve(hits.size());
            for (const Value& hit : hits) {
                ids.push_back(hit["_id"].get<std::string>());
                Value action = Value::object();
                action["_index"] = settings.index_name;
                action["_id"] = ids.back();
                if (hit.contains("_seq_no")) action["if_seq_no"] = hit["_seq_no"];
                if (hit.contains("_primary_term")) action["if_primary_term"] = hit["_primary_term"];
                Value source = hit["_source"];
                if (!source.contains("metadata") || !source["metadata"].is_object()) source["metadata"] = Value::object();
                for (auto& [k, v] : patch.items()) source["metadata"][k] = v;
                body += dump(Value{{"index", action}}) + "\n" + dump(source) + "\n";
            }
            const std::vector<Refusal> refused = bulk(body, ids, "true");
            Value changed = Value::array();
            std::string first_error;
            size_t failed = 0;
            for (const Refusal& r : refused) {
                if (r.type == "version_conflict_engine_exception") {
                    changed.push_back(r.id);
                    continue;
                }
                if (failed++ == 0) first_error = "record '" + r.id + "': " + r.text;
            }
            if (failed)
                throw StoreError("Update failed for " + std::to_string(failed) + " of " + std::to_string(hits.size()) +
                                 " records; first error: " + first_error);
            conflicts = changed.size();
            if (conflicts == 0) return;
            // Read the changed records again, as the index shows them after a refresh.
            refresh_index();
            q = Value{{"bool", Value{{"filter", Value::array({q, Value{{"ids", Value{{"values", changed}}}}})}}}};
        }
        throw StoreError("Update still met " + std::to_string(conflicts) + " version conflict(s) after " +
                         std::to_string(kUpdateAttempts) + " attempts; those records were not updated");
    }

    static constexpr int kScrollPage = 1000;
    static constexpr int kUpdateAttempts = 4;

    /// Refreshes the index when records this process wrote unseen may match `filters`, so that
    /// a by-query call finds every record it replaces, whatever the refresh policy.
    void see_unseen_writes(const Filter& filters) {
        if (unseen->may_match(filters)) refresh_index();
    }

    Value remove(const Filter& filters, const std::optional<std::string>& conflicts) {
        see_unseen_writes(filters);
        std::string path = index_path() + "/_delete_by_query?refresh=true";
        if (conflicts) path += "&conflicts=" + http::url_encode(*conflicts);
        Value answer = call("POST", path, dump(Value{{"query", query(filters)}}), "application/json", has_integer("deleted"));
        // Records met as version conflicts were changed after the last refresh; refresh now
        // (the call itself does only when it deleted something) so that a retry sees them.
        if (version_conflicts(answer) > 0) refresh_index();
        return answer;
    }

    static int64_t version_conflicts(const Value& answer) {
        if (!answer.is_object() || !answer.contains("version_conflicts")) return 0;
        const Value& c = answer["version_conflicts"];
        return c.is_number_integer() ? c.get<int64_t>() : 0;
    }

    void refresh_index() {
        uint64_t before = unseen->clock();
        call("POST", index_path() + "/_refresh");
        unseen->refreshed(before);
    }

    std::vector<ScoredChunk> search_text(const std::string& text, int64_t limit, const std::optional<Filter>& filters) {
        Value b = Value::object();
        b["must"] = Value{{"match", Value{{"content", text}}}};
        if (filters) b["filter"] = Value::array({query(*filters)});
        Value body = Value::object();
        body["query"] = Value{{"bool", b}};
        body["size"] = limit;
        Value answer = call("POST", index_path() + "/_search", dump(body), "application/json", hits_problem);
        std::vector<ScoredChunk> out;
        for (const auto& h : hits_of(answer))
            out.push_back({hit_chunk(h), h.contains("_score") && h["_score"].is_number() ? h["_score"].get<double>() : 0.0});
        return out;
    }

    std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit, const std::optional<Filter>& filters) {
        Value v = Value::array();
        for (float x : vector) v.push_back(x);
        Value body = Value::object();
        if (dialect == SearchEngineDataStore::Dialect::Elasticsearch) {
            Value knn = Value::object();
            knn["field"] = "vector";
            knn["query_vector"] = v;
            knn["k"] = limit;
            knn["num_candidates"] = std::max<int64_t>(100, limit);
            if (filters) knn["filter"] = query(*filters);
            body["knn"] = knn;
        } else {
            Value inner = Value::object();
            inner["vector"] = v;
            inner["k"] = limit;
            if (filters) inner["filter"] = query(*filters);
            body["query"] = Value{{"knn", Value{{"vector", inner}}}};
        }
        body["size"] = limit;
        Value answer = call("POST", index_path() + "/_search", dump(body), "application/json", hits_problem);
        std::vector<ScoredChunk> out;
        for (const auto& h : hits_of(answer))
            out.push_back({hit_chunk(h), h.contains("_score") && h["_score"].is_number() ? h["_score"].get<double>() : 0.0});
        return out;
    }
};

}  // namespace search_engine_detail

namespace {

using search_engine_detail::Client;

using SearchEngineFulltext = ForwardingFulltext<Client>;

SearchEngineSettings settings_from(const Kwargs& kw) {
    SearchEngineSettings s;
    auto index = string_setting(kw, "index_name");
    if (!index || index->empty()) throw support::ValueError("index_name is required");
    s.index_name = *index;
    if (auto v = string_setting(kw, "url")) s.url = *v;
    if (auto v = string_setting(kw, "api_key")) s.api_key = *v;
    if (auto v = string_setting(kw, "username")) s.username = *v;
    if (auto v = string_setting(kw, "password")) s.password = *v;
    if (auto v = string_setting(kw, "bearer_token")) s.bearer_token = *v;
    if (auto v = string_setting(kw, "ca_file")) s.ca_file = *v;
    if (auto v = string_setting(kw, "refresh")) s.refresh = *v;
    if (auto v = number_setting(kw, "timeout")) s.timeout = *v;
    s.verify_certs = kw.get_or<bool>("verify_certs", s.verify_certs);
    return s;
}

DataStoreClassPtr make_class(const std::string& name, std::function<DataStorePtr(const Kwargs&)> construct) {
    auto c = std::make_shared<DataStoreClass>();
    c->name = name;
    c->init = {{required("self"), required("index_name", "str"), optional("url", "str", "'http://localhost:9200'"),
                optional("api_key", "str", "''"), optional("username", "str", "''"), optional("password", "str", "''"),
                optional("bearer_token", "str", "''"), optional("ca_file", "str", "''"),
                optional("verify_certs", "bool", "True"), optional("timeout", "float", "30.0"),
                optional("refresh", "str", "'wait_for'")},
               false,
               true};
    c->with_vector = Signature{{required("self"), required("em_invoker")}, false, false};
    c->with_fulltext = Signature{{required("self")}, false, false};
    c->construct = std::move(construct);
    return c;
}

}  // namespace

SearchEngineDataStore::SearchEngineDataStore(Dialect dialect, SearchEngineSettings settings) {
    if (settings.index_name.empty()) throw support::ValueError("index_name is required");
    client_ = std::make_shared<Client>(dialect, std::move(settings));
}

SearchEngineDataStore::~SearchEngineDataStore() = default;

const SearchEngineSettings& SearchEngineDataStore::settings() const { return client_->settings; }

void SearchEngineDataStore::with_fulltext(const Kwargs&) { fulltext_ = std::make_shared<SearchEngineFulltext>(client_); }

void SearchEngineDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<SearchEngineVectorCapability>(client_, em_invoker_setting(kwargs));
}

void ElasticsearchDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<ElasticsearchVectorCapability>(client_, em_invoker_setting(kwargs));
}

void OpenSearchDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<OpenSearchVectorCapability>(client_, em_invoker_setting(kwargs));
}

int64_t SearchEngineDataStore::get_size(const std::optional<Filter>& filters) { return client_->count(filters); }

std::vector<ScoredChunk> SearchEngineDataStore::search_vector(const Vector& vector, int64_t limit,
                                                              const std::optional<Filter>& filters) {
    return client_->search_vector(vector, limit, filters);
}

DataStoreClassPtr ElasticsearchDataStore::data_store_class() {
    static DataStoreClassPtr cls = make_class("ElasticsearchDataStore", [](const Kwargs& kw) -> DataStorePtr {
        return std::make_shared<ElasticsearchDataStore>(settings_from(kw));
    });
    return cls;
}

DataStoreClassPtr OpenSearchDataStore::data_store_class() {
    static DataStoreClassPtr cls = make_class("OpenSearchDataStore", [](const Kwargs& kw) -> DataStorePtr {
        return std::make_shared<OpenSearchDataStore>(settings_from(kw));
    });
    return cls;
}

}  // namespace qavo::platform::qavo_datastore
