// Chroma over HTTP: collections, upsert, get, query, update, delete and count.
#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/qavo_datastore/forwarding_capabilities.hpp"
#include "platform/qavo_datastore/store_request.hpp"
#include "support/json/value_read.hpp"
#include "support/json/value_write.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_datastore {
namespace chroma_detail {

namespace http = support::http;

/// The metadata key holding the whole metadata map as JSON text.
const char* const kFullMetadataKey = "_qavo_metadata";

/// What is wrong with a success answer for the request it answers ("" when nothing is).
using AnswerCheck = std::function<std::string(const Value& answer)>;

/// A write answers no count of records, only that it was done: null (true or {} from other
/// versions of the server).
std::string write_problem(const Value& answer) {
    // Accepts only the forms a finished write answers with: null, true, or an empty object.
    if (answer.is_null() || answer == true || (answer.is_object() && answer.empty())) return {};
    return "an answer that is not a write's";
}

/// The lists `keys` of a get answer hold one entry per id (`nested`: one list of them, as a
/// query answers for its one question).
AnswerCheck columns_problem(std::vector<const char*> keys, bool nested) {
    // The closure checks that ids is a list of strings and that each listed key has a list of the
    // same length. With nested, each value must be a one-element list wrapping that list. For
    // example, {"ids":[["a","b"]],"distances":[[0.1,0.2]]} passes, while ids ["a"] with metadatas
    // [] fails.
    return [keys = std::move(keys), nested](const Value& answer) -> std::string {
        auto column = [&](const char* key) -> const Value* {
            if (!answer.is_object() || !answer.contains(key)) return nullptr;
            const Value* v = &answer[key];
            if (nested) v = v->is_array() && v->size() == 1 ? &(*v)[0] : nullptr;
            return v && v->is_array() ? v : nullptr;
        };
        const Value* ids = column("ids");
        if (!ids) return "no list of ids";
        for (const Value& id : *ids)
            if (!id.is_string()) return "an id that is not a string";
        for (const char* key : keys) {
            const Value* v = column(key);
            if (!v || v->size() != ids->size()) return "no list of " + std::string(key) + " beside the ids";
        }
        return {};
    };
}

// One Client per store, shared by the store and its forwarding capabilities. The mutex guards only
// the lazily fetched collection_id.
struct Client {
    std::string collection_name;
    std::string url;
    /// The server as messages name it.
    std::string server;
    std::unique_ptr<http::Session> session;
    std::mutex mutex;
    std::string collection_id;

    /// One request; transport failures and error answers become the store's error kinds. A
    /// success answer must be JSON that `check` finds sound, or the request fails with
    /// `unreadable_answer`: an answer the store cannot read never passes for a success.
    Value call(const std::string& method, const std::string& path, const Value& body, const AnswerCheck& check) {
        http::Request req;
        req.method = method;
        req.url = url + path;
        // A null body sends no body and no Content-Type, as for the GET used by count.
        if (!body.is_null()) {
            // The replace handler turns invalid UTF-8 in strings into replacement characters
            // instead of failing the request.
            req.body = support::write_value(body, Value::error_handler_t::replace);
            req.headers.emplace_back("Content-Type", "application/json");
        }
        http::Response res = send_store_request(*session, req);
        if (res.ok()) {
            const std::string request = method + " " + path;
            Value answer = read_success_answer(server, request, res);
            if (std::string problem = check(answer); !problem.empty())
                throw unreadable_answer(server, request, res, problem);
            return answer;
        }
        // The error text is the status followed by the answer's "error", "message" and "detail" in
        // that order, with the trailing space trimmed. For example, 400 with
        // {"error":"x","detail":"y"} gives "[400] x y".
        Value answer = parse_store_answer<Value>(res);
        std::string text = "[" + std::to_string(res.status) + "] ";
        if (answer.is_object()) {
            for (const char* key : {"error", "message", "detail"})
                if (answer.contains(key)) {
                    const Value& v = answer[key];
                    text += (v.is_string() ? v.get<std::string>() : v.dump()) + " ";
                }
        } else if (answer.is_string()) {
            text += answer.get<std::string>();
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // 404 maps to NotFoundError, statuses counted as unavailable map to StoreConnectionError,
        // and anything else maps to StoreError.
        if (res.status == 404) throw NotFoundError(text);
        if (is_unavailable_status(res.status)) throw StoreConnectionError(text);
        throw StoreError(text);
    }

    std::string collection() {
        std::lock_guard lock(mutex);
        // The lock is held across the HTTP call, so concurrent first uses send one request and all
        // see the same id.
        if (!collection_id.empty()) return collection_id;
        Value body = Value::object();
        body["name"] = collection_name;
        body["get_or_create"] = true;
        // Cosine space is what lets search_vector turn a distance into a similarity with 1 -
        // distance.
        body["metadata"] = Value{{"hnsw:space", "cosine"}};
        Value answer = call("POST", "/api/v1/collections", body, [](const Value& a) {
            return a.is_object() && a.contains("id") && a["id"].is_string() ? std::string() : "no collection id";
        });
        // The id is cached only after the check above passed, so a bad answer leaves the next call
        // to try again.
        collection_id = answer["id"].get<std::string>();
        return collection_id;
    }

    // The collection id is URL-encoded before going into the path.
    std::string path(const std::string& op) { return "/api/v1/collections/" + http::url_encode(collection()) + "/" + op; }

    /// Chroma's where clause; ids go in a separate list.
    static Value where(const Filter& f, Value& ids) {
        // And clauses are flattened: null sub-clauses are dropped, one remaining part is returned
        // bare, and none gives null. So And(id = "a") yields no where clause and only an ids list.
        if (f.kind == Filter::Kind::And) {
            Value parts = Value::array();
            for (const auto& op : f.operands) {
                Value w = where(op, ids);
                if (!w.is_null()) parts.push_back(w);
            }
            if (parts.empty()) return Value();
            if (parts.size() == 1) return parts[0];
            return Value{{"$and", parts}};
        }
        // Equality on the id field goes into the separate ids list and adds nothing to the where
        // clause.
        if (f.field == CHUNK_KEYS::ID) {
            ids = Value::array({f.value});
            return Value();
        }
        // metadata_key answers empty for fields Chroma cannot filter on, and those are rejected
        // here.
        std::string key = metadata_key(f.field);
        if (key.empty()) throw support::ValueError("unsupported filter field for Chroma: " + f.field);
        if (f.value.is_null() || f.value.is_object() || f.value.is_array())
            throw support::ValueError("Chroma filters compare with a string, number or boolean only");
        return Value{{key, Value{{"$eq", f.value}}}};
    }

    // Only scalar entries are copied flat, so where filters can match them. Nulls, objects and
    // arrays survive only inside the JSON text under kFullMetadataKey.
    static Value flat_metadata(const Value& metadata) {
        Value flat = Value::object();
        for (auto& [k, v] : metadata.items())
            if (v.is_string() || v.is_number() || v.is_boolean()) flat[k] = v;
        flat[kFullMetadataKey] = support::write_value(metadata, Value::error_handler_t::replace);
        return flat;
    }

    static Value full_metadata(const Value& stored) {
        // A missing or unparseable JSON copy falls back to the flat map the server stored, minus
        // the JSON key itself.
        if (stored.is_object() && stored.contains(kFullMetadataKey) && stored[kFullMetadataKey].is_string()) {
            try {
                return support::read_value(stored[kFullMetadataKey].get_ref<const std::string&>());
            } catch (const std::exception&) {
            }
        }
        Value m = stored.is_object() ? stored : Value::object();
        m.erase(kFullMetadataKey);
        return m;
    }

    void upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
        // An empty batch sends no request.
        if (chunks.empty()) return;
        Value body = Value::object();
        Value ids = Value::array(), docs = Value::array(), metas = Value::array();
        // ids, documents and metadatas are parallel lists, so position i in each describes
        // chunks[i]. Non-empty vectors are read the same way.
        for (const Chunk& c : chunks) {
            ids.push_back(c.id);
            docs.push_back(c.content);
            metas.push_back(flat_metadata(c.metadata));
        }
        body["ids"] = ids;
        // With no vectors the embeddings key is left out of the request.
        if (!vectors.empty()) {
            Value embs = Value::array();
            for (const Vector* v : vectors) {
                Value e = Value::array();
                for (float x : *v) e.push_back(x);
                embs.push_back(std::move(e));
            }
            body["embeddings"] = embs;
        }
        body["metadatas"] = metas;
        body["documents"] = docs;
        call("POST", path("upsert"), body, write_problem);
    }

    /// Records matching the filter with their stored metadata, in store order.
    std::vector<std::pair<Chunk, Value>> get(const std::optional<Filter>& filters, std::optional<int64_t> limit,
                                             int64_t offset, bool with_documents) {
        Value body = Value::object();
        Value ids;
        if (filters) {
            Value w = where(*filters, ids);
            if (!w.is_null()) body["where"] = w;
        }
        // An id filter restricts the get to that id next to any where clause.
        if (!ids.is_null()) body["ids"] = ids;
        if (limit) body["limit"] = *limit;
        // An offset of 0 or less is not sent.
        if (offset > 0) body["offset"] = offset;
        body["include"] = with_documents ? Value::array({"documents", "metadatas"}) : Value::array({"metadatas"});
        Value answer = call("POST", path("get"), body,
                            columns_problem(with_documents ? std::vector<const char*>{"documents", "metadatas"}
                                                           : std::vector<const char*>{"metadatas"},
                                            false));
        std::vector<std::pair<Chunk, Value>> out;
        const Value& rid = answer["ids"];
        // Indexing documents and metadatas by i relies on columns_problem having checked that each
        // is as long as ids.
        for (size_t i = 0; i < rid.size(); ++i) {
            Chunk c;
            c.id = rid[i].get<std::string>();
            // A null document leaves the chunk's content empty.
            if (with_documents && answer["documents"][i].is_string()) c.content = answer["documents"][i].get<std::string>();
            // The raw stored metadata is returned beside the rebuilt map for callers that need the
            // flat form.
            Value stored = answer["metadatas"][i];
            c.metadata = full_metadata(stored);
            out.emplace_back(std::move(c), std::move(stored));
        }
        return out;
    }

    std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
        std::vector<Chunk> out;
        // Without order_by, limit and offset are passed straight to the server.
        if (!options.order_by) {
            for (auto& [c, m] : get(filters, options.limit, options.offset, true)) out.push_back(std::move(c));
            return out;
        }
        // Chroma cannot sort: take every match, sort here, then cut the window.
        auto all = get(filters, std::nullopt, 0, true);
        std::string key = metadata_key(*options.order_by);
        auto value_of = [&](const Chunk& c) -> const Value* {
            if (key.empty()) return nullptr;
            auto it = c.metadata.find(key);
            return it == c.metadata.end() || it->is_null() ? nullptr : &*it;
        };
        // Chunks with no value, or a null value, for the order key sort after those that have one.
        // The stable sort keeps store order among ties and missing values.
        std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
            const Value* va = value_of(a.first);
            const Value* vb = value_of(b.first);
            if (!va || !vb) return va != nullptr && vb == nullptr;
            return *va < *vb;
        });
        // offset is clamped to [0, size] and the end to size. With 10 matches, offset 8 and limit
        // 5 give items 8 and 9, and offset 20 gives none.
        int64_t begin = std::min<int64_t>(std::max<int64_t>(0, options.offset), all.size());
        int64_t end = options.limit ? std::min<int64_t>(all.size(), begin + *options.limit) : all.size();
        for (int64_t i = begin; i < end; ++i) out.push_back(std::move(all[i].first));
        return out;
    }

    int64_t count(const std::optional<Filter>& filters) {
        // Without filters the server's count endpoint answers directly.
        if (!filters) {
            Value answer = call("GET", path("count"), Value(), [](const Value& a) {
                return a.is_number_integer() ? std::string() : "no count";
            });
            return answer.get<int64_t>();
        }
        // With filters, count fetches only the metadatas of every match and counts the rows.
        return static_cast<int64_t>(get(filters, std::nullopt, 0, false).size());
    }

    void update(const Value& update_values, const Filter& filters) {
        if (!update_values.is_object() || !update_values.contains(CHUNK_KEYS::METADATA) ||
            !update_values[CHUNK_KEYS::METADATA].is_object())
            throw support::ValueError("update_values must map 'metadata' to a map");
        // The update is read-modify-write: matching records are fetched, their full metadata is
        // merged, and then both flat and JSON forms are written back.
        auto rows = get(filters, std::nullopt, 0, false);
        if (rows.empty()) return;
        Value ids = Value::array(), metas = Value::array();
        for (auto& [c, stored] : rows) {
            // Keys in the update overwrite the same top-level keys; other keys are kept.
            for (auto& [k, v] : update_values[CHUNK_KEYS::METADATA].items()) c.metadata[k] = v;
            ids.push_back(c.id);
            metas.push_back(flat_metadata(c.metadata));
        }
        call("POST", path("update"), Value{{"ids", ids}, {"metadatas", metas}}, write_problem);
    }

    Value remove(const Filter& filters) {
        Value body = Value::object();
        Value ids;
        Value w = where(filters, ids);
        if (!w.is_null()) body["where"] = w;
        if (!ids.is_null()) body["ids"] = ids;
        // Servers answer null, or the ids deleted.
        Value answer = call("POST", path("delete"), body, [](const Value& a) {
            return a.is_array() ? std::string() : write_problem(a);
        });
        Value out = Value::object();
        if (answer.is_array()) out["deleted"] = answer.size();
        return out;
    }

    std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit, const std::optional<Filter>& filters) {
        Value body = Value::object();
        Value e = Value::array();
        for (float x : vector) e.push_back(x);
        // One query embedding is sent, so the answer holds one nested list per column, which
        // columns_problem checks with nested set.
        body["query_embeddings"] = Value::array({e});
        body["n_results"] = limit;
        if (filters) {
            Value ids;
            Value w = where(*filters, ids);
            if (!w.is_null()) body["where"] = w;
        }
        body["include"] = Value::array({"documents", "metadatas", "distances"});
        Value answer = call("POST", path("query"), body, columns_problem({"documents", "metadatas", "distances"}, true));
        std::vector<ScoredChunk> out;
        const Value& ids = answer["ids"][0];
        for (size_t i = 0; i < ids.size(); ++i) {
            ScoredChunk s;
            s.chunk.id = ids[i].get<std::string>();
            if (answer["documents"][0][i].is_string()) s.chunk.content = answer["documents"][0][i].get<std::string>();
            s.chunk.metadata = full_metadata(answer["metadatas"][0][i]);
            // With cosine distance, a distance of 0.25 gives a score of 0.75. A non-number
            // distance leaves the score at its default.
            if (answer["distances"][0][i].is_number())
                s.score = 1.0 - answer["distances"][0][i].get<double>();
            out.push_back(std::move(s));
        }
        return out;
    }

    std::vector<ScoredChunk> search_text(const std::string& text, int64_t limit, const std::optional<Filter>& filters) {
        // Chroma has no ranking for text: records whose document holds the text, in store order.
        Value body = Value::object();
        Value ids;
        if (filters) {
            Value w = where(*filters, ids);
            if (!w.is_null()) body["where"] = w;
        }
        body["where_document"] = Value{{"$contains", text}};
        body["limit"] = limit;
        body["include"] = Value::array({"documents", "metadatas"});
        // Matches are those whose document contains the text, up to limit, and every one is scored
        // 1.0.
        Value answer = call("POST", path("get"), body, columns_problem({"documents", "metadatas"}, false));
        std::vector<ScoredChunk> out;
        for (size_t i = 0; i < answer["ids"].size(); ++i) {
            ScoredChunk s;
            s.chunk.id = answer["ids"][i].get<std::string>();
            if (answer["documents"][i].is_string()) s.chunk.content = answer["documents"][i].get<std::string>();
            s.chunk.metadata = full_metadata(answer["metadatas"][i]);
            s.score = 1.0;
            out.push_back(std::move(s));
        }
        return out;
    }
};

}  // namespace chroma_detail

namespace {

using chroma_detail::Client;

using ChromaFulltext = ForwardingFulltext<Client>;
using ChromaVector = ForwardingVector<Client>;

}  // namespace

ChromaDataStore::ChromaDataStore(std::string collection_name, std::string url, std::string auth_token,
                                 std::string ca_file, double timeout) {
    if (collection_name.empty()) throw support::ValueError("collection_name is required");
    client_ = std::make_shared<Client>();
    client_->collection_name = std::move(collection_name);
    while (!url.empty() && url.back() == '/') url.pop_back();
    client_->url = std::move(url);
    client_->server = server_name("Chroma", client_->url);
    support::http::SessionOptions o;
    o.timeout = timeout;
    o.ca_file = std::move(ca_file);
    // An empty token sends no Authorization header.
    if (!auth_token.empty()) o.default_headers.emplace_back("Authorization", "Bearer " + auth_token);
    client_->session = std::make_unique<support::http::Session>(std::move(o));
}

ChromaDataStore::~ChromaDataStore() = default;

// The capability objects share client_, so they use the same session and cached collection id as
// the store.
void ChromaDataStore::with_fulltext(const Kwargs&) { fulltext_ = std::make_shared<ChromaFulltext>(client_); }

void ChromaDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<ChromaVector>(client_, em_invoker_setting(kwargs));
}

int64_t ChromaDataStore::get_size(const std::optional<Filter>& filters) { return client_->count(filters); }

std::vector<ScoredChunk> ChromaDataStore::search_vector(const Vector& vector, int64_t limit,
                                                        const std::optional<Filter>& filters) {
    return client_->search_vector(vector, limit, filters);
}

DataStoreClassPtr ChromaDataStore::data_store_class() {
    // The function-local static is built once, on first call, and then shared by every caller.
    static DataStoreClassPtr cls = [] {
        auto c = std::make_shared<DataStoreClass>();
        c->name = "ChromaDataStore";
        // The defaults listed here match the constructor's own defaults and those used by
        // construct below.
        c->init = {{required("self"), required("collection_name", "str"), optional("url", "str", "'http://localhost:8000'"),
                    optional("auth_token", "str", "''"), optional("ca_file", "str", "''"),
                    optional("timeout", "float", "30.0")},
                   false,
                   true};
        c->with_vector = Signature{{required("self"), required("em_invoker")}, false, false};
        c->with_fulltext = Signature{{required("self")}, false, false};
        // construct reads the same settings by name from the keyword map. A missing
        // collection_name fails here, before any connection is made.
        c->construct = [](const Kwargs& kw) -> DataStorePtr {
            auto name = string_setting(kw, "collection_name");
            if (!name) throw support::ValueError("collection_name is required");
            return std::make_shared<ChromaDataStore>(*name, string_setting(kw, "url").value_or("http://localhost:8000"),
                                                     string_setting(kw, "auth_token").value_or(""),
                                                     string_setting(kw, "ca_file").value_or(""),
                                                     number_setting(kw, "timeout").value_or(30.0));
        };
        return c;
    }();
    return cls;
}

}  // namespace qavo::platform::qavo_datastore
