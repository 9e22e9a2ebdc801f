// An in-memory store and embedder for the indexer tests: they record every call and can be
// told to fail, to report version conflicts or to miss their index.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"

namespace qavo::testing {

namespace ds = qavo::platform::qavo_datastore;
namespace inf = qavo::platform::qavo_inference;
using support::Value;

struct FakeStoreState {
    std::mutex mutex;
    // Keyed by chunk id, so a create with an id already present replaces that record instead of
    // adding one.
    std::map<std::string, ds::Chunk> records;
    // Filled only by create_from_vector, under the same id as the record it goes with.
    std::map<std::string, inf::Vector> vectors;
    std::vector<size_t> create_sizes;        // one entry per create / create_from_vector call
    // Each patch passed to update, in call order, recorded before matching, so a patch that
    // matches no record is still listed.
    std::vector<Value> update_patches;
    // The conflicts argument of each delete_records call, pushed after on_delete runs, so a delete
    // whose on_delete throws leaves no entry.
    std::vector<std::optional<std::string>> delete_conflict_args;
    // Call counters: retrieve_calls per retrieve, size_calls per get_size, constructed per store
    // the class builds, closed per FakeDataStore destroyed.
    int retrieve_calls = 0, size_calls = 0, constructed = 0, closed = 0;
    /// Called with the 1-based number of each write call; may throw.
    std::function<void(int)> on_write;
    /// Answers of the next deletes (the records are still removed); empty: a normal answer.
    std::deque<Value> delete_answers;
    // Runs before the lock is taken and before anything is recorded or removed, so a throw from it
    // aborts the delete with every record still in place.
    std::function<void()> on_delete;
    // Running count of create and create_from_vector calls, shared by all capabilities on this
    // state; its new value is the number passed to on_write, and a test may reset it to 0 to
    // number calls from 1 again.
    int writes = 0;
};

// An And filter needs every operand to match, so an And with no operands matches any chunk; every
// other kind is read as equality of one metadata value, and a chunk lacking the key never matches.
inline bool matches(const ds::Filter& f, const ds::Chunk& c) {
    if (f.kind == ds::Filter::Kind::And) {
        for (const auto& op : f.operands)
            if (!matches(op, c)) return false;
        return true;
    }
    std::string key = ds::metadata_key(f.field);
    return c.metadata.contains(key) && c.metadata[key] == f.value;
}

// Serves as both the full-text and the vector capability of a FakeDataStore, backed by the shared
// state; both searches always return nothing.
class FakeCapability : public ds::FulltextCapability, public ds::VectorCapability {
public:
    FakeCapability(std::shared_ptr<FakeStoreState> s, inf::EMInvokerPtr inv) : ds::VectorCapability(std::move(inv)), s_(std::move(s)) {}
    // write runs first and may throw through on_write, in which case none of the chunks are
    // stored, yet the call is already counted in writes and create_sizes.
    void create(const std::vector<ds::Chunk>& chunks) override {
        write(chunks.size());
        std::lock_guard lock(s_->mutex);
        for (const auto& c : chunks) s_->records[c.id] = c;
    }
    void create_from_vector(const std::vector<std::pair<ds::Chunk, inf::Vector>>& pairs) override {
        write(pairs.size());
        std::lock_guard lock(s_->mutex);
        for (const auto& [c, v] : pairs) {
            s_->records[c.id] = c;
            s_->vectors[c.id] = v;
        }
    }
    // Filters, then sorts by metadata "order" (missing counts as 0) when order_by is set, then
    // applies offset and limit; without order_by the result follows the map's id order, which the
    // stable sort also keeps among equal orders.
    std::vector<ds::Chunk> retrieve(const std::optional<ds::Filter>& f, const ds::QueryOptions& o) override {
        std::lock_guard lock(s_->mutex);
        ++s_->retrieve_calls;
        std::vector<ds::Chunk> all;
        for (const auto& [id, c] : s_->records)
            if (!f || matches(*f, c)) all.push_back(c);
        if (o.order_by)
            std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
                return a.metadata.value("order", 0.0) < b.metadata.value("order", 0.0);
            });
        std::vector<ds::Chunk> out;
        // Example: 45 matches, offset 40, limit 20 gives 5 chunks; an offset past the end gives
        // none, and a limit of 0 gives none because 0 < 0 fails at once.
        for (size_t i = o.offset; i < all.size() && (!o.limit || (int64_t)out.size() < *o.limit); ++i) out.push_back(all[i]);
        return out;
    }
    // Only the keys under the patch's "metadata" are merged into each matching record, overwriting
    // same-named keys; anything else in the patch is recorded but not applied.
    void update(const Value& u, const ds::Filter& f) override {
        std::lock_guard lock(s_->mutex);
        s_->update_patches.push_back(u);
        for (auto& [id, c] : s_->records)
            if (matches(f, c))
                for (auto& [k, v] : u["metadata"].items()) c.metadata[k] = v;
    }
    // Matching records are always removed; a queued answer, when present, is returned instead of
    // the real count, so it need not agree with what was deleted.
    Value delete_records(const ds::Filter& f, const std::optional<std::string>& conflicts) override {
        if (s_->on_delete) s_->on_delete();
        std::lock_guard lock(s_->mutex);
        s_->delete_conflict_args.push_back(conflicts);
        long long n = 0;
        for (auto it = s_->records.begin(); it != s_->records.end();)
            if (matches(f, it->second)) {
                it = s_->records.erase(it);
                ++n;
            } else {
                ++it;
            }
        if (!s_->delete_answers.empty()) {
            Value a = s_->delete_answers.front();
            s_->delete_answers.pop_front();
            return a;
        }
        // Example: with no answers queued and three matching records, the result is {"deleted":
        // 3}.
        return Value{{"deleted", n}};
    }
    std::vector<ds::ScoredChunk> search(const std::string&, int64_t, const std::optional<ds::Filter>&) override { return {}; }
    std::vector<ds::ScoredChunk> search_by_vector(const inf::Vector&, int64_t, const std::optional<ds::Filter>&) override {
        return {};
    }

private:
    // The counter and batch size are recorded under the lock, but on_write is called after the
    // lock is released, so a callback that throws leaves the mutex free and the attempt still
    // counted; the third write of a run passes 3.
    void write(size_t n) {
        int call;
        {
            std::lock_guard lock(s_->mutex);
            call = ++s_->writes;
            s_->create_sizes.push_back(n);
        }
        if (s_->on_write) s_->on_write(call);
    }
    std::shared_ptr<FakeStoreState> s_;
};

// One store over the shared state: each instance made by fake_store_class sees the same records,
// so a rebuilt or evicted store loses no data.
class FakeDataStore : public ds::BaseDataStore {
public:
    explicit FakeDataStore(std::shared_ptr<FakeStoreState> s) : s_(std::move(s)) {}
    // Destruction stands for closing the store, letting a test check that an evicted cache entry
    // was released.
    ~FakeDataStore() override {
        std::lock_guard lock(s_->mutex);
        ++s_->closed;
    }
    // Reuses a capability with_vector already made, so a later with_fulltext keeps the vector
    // invoker; otherwise makes one with no invoker.
    void with_fulltext(const ds::Kwargs&) override {
        cap_ = cap_ ? cap_ : std::make_shared<FakeCapability>(s_, nullptr);
        fulltext_ = cap_;
    }
    // Always makes a fresh capability with the invoker em_invoker_setting derives from kw, and
    // sets it as both the vector and the full-text capability.
    void with_vector(const ds::Kwargs& kw) override {
        cap_ = std::make_shared<FakeCapability>(s_, ds::em_invoker_setting(kw));
        vector_ = cap_;
        fulltext_ = cap_;
    }
    int64_t get_size(const std::optional<ds::Filter>& f) override {
        std::lock_guard lock(s_->mutex);
        ++s_->size_calls;
        int64_t n = 0;
        // Adds 1 per record that passes; with no filter every record counts.
        for (const auto& [id, c] : s_->records) n += !f || matches(*f, c);
        return n;
    }
    std::string class_name() const override { return "FakeDataStore"; }

private:
    std::shared_ptr<FakeStoreState> s_;
    std::shared_ptr<FakeCapability> cap_;
};

/// A store class named "FakeDataStore": constructor (name required, options optional),
/// with_vector(em_invoker), with_fulltext().
inline ds::DataStoreClassPtr fake_store_class(std::shared_ptr<FakeStoreState> state) {
    // The construct function ignores its arguments, bumps constructed under the lock and returns a
    // new FakeDataStore on the shared state.
    auto c = std::make_shared<ds::DataStoreClass>();
    c->name = "FakeDataStore";
    c->init = {{ds::required("self"), ds::required("name"), ds::optional("options")}, false, true};
    c->with_vector = ds::Signature{{ds::required("self"), ds::required("em_invoker")}, false, false};
    c->with_fulltext = ds::Signature{{ds::required("self")}, false, false};
    c->construct = [state](const ds::Kwargs&) -> ds::DataStorePtr {
        {
            std::lock_guard lock(state->mutex);
            ++state->constructed;
        }
        return std::make_shared<FakeDataStore>(state);
    };
    return c;
}

/// Embeds a text as {length, number of 'a'}; records every call.
struct FakeEmbedder : inf::BaseEMInvoker {
    // Guards only calls; fail and drop_last are read without it.
    std::mutex mutex;
    std::vector<size_t> calls;
    // Called after the call is recorded, so a throwing fail still leaves an entry in calls.
    std::function<void()> fail;
    // When set, invoke returns one vector fewer than it got inputs; an empty input stays empty.
    bool drop_last = false;
    std::vector<inf::Vector> invoke(const std::vector<std::string>& inputs) override {
        {
            std::lock_guard lock(mutex);
            calls.push_back(inputs.size());
        }
        if (fail) fail();
        std::vector<inf::Vector> out;
        // Example: "banana" becomes {6, 3}, its length and its count of 'a'.
        for (const auto& t : inputs) out.push_back({float(t.size()), float(std::count(t.begin(), t.end(), 'a'))});
        if (drop_last && !out.empty()) out.pop_back();
        return out;
    }
    std::string model_id() const override { return "fake"; }
};

/// Registers the provider "fake" answering `embedder` for every model name while it lives.
struct FakeEmbedderProvider {
    // The same embedder is handed out for every model name asked for; models keeps each name in
    // request order.
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::vector<std::string> models;
    FakeEmbedderProvider() {
        // The registered function captures this, so the provider object has to stay where it is
        // for as long as it is registered.
        inf::register_em_invoker_provider("fake", [this](const std::string& m, const Value&, const Value&) -> inf::EMInvokerPtr {
            models.push_back(m);
            return embedder;
        });
    }
    // Removes the "fake" registration, so the provider answers only while this object lives.
    ~FakeEmbedderProvider() { inf::unregister_em_invoker_provider("fake"); }
};

/// An element map of a chunk of `file` at 1-based position `order`.
inline Value chunk_element(const std::string& file, int order, const std::string& text = "") {
    Value meta = Value::object();
    meta["source"] = file + ".pdf";
    meta["source_type"] = "pdf";
    meta["loaded_datetime"] = "2026-01-01 00:00:00";
    meta["file_id"] = file;
    meta["chunk_id"] = file + "-c" + std::to_string(order);
    // Stored as a double, matching the 0.0 default the fake's order sort reads with.
    meta["order"] = double(order);
    // Ten chunks per page: orders 1 to 10 give page 1, order 11 gives page 2.
    meta["page_number"] = (order + 9) / 10;
    Value e = Value::object();
    // An empty text picks the default, e.g. "chunk 3 of f" for order 3.
    e["text"] = text.empty() ? "chunk " + std::to_string(order) + " of " + file : text;
    e["structure"] = "paragraph";
    e["metadata"] = meta;
    return e;
}

inline Value chunk_elements(const std::string& file, int n) {
    Value out = Value::array();
    // Orders run from 1 to n; n of 0 or less gives an empty array.
    for (int i = 1; i <= n; ++i) out.push_back(chunk_element(file, i));
    return out;
}

/// Two chunks of `file` with privacy-named metadata keys: the first carries the caller's own
/// "entities" (every indexer keeps them), the second what the PII anonymiser writes, all three
/// keys together (every indexer drops them before a write).
inline Value privacy_elements(const std::string& file) {
    Value own = chunk_element(file, 1);
    own["metadata"]["entities"] = Value::array({"Bank Indonesia", "OJK"});
    // The second chunk gets a masked text, and all three anonymiser keys are set on it below.
    Value anonymised = chunk_element(file, 2, "Surat dari <PERSON_1>");
    anonymised["metadata"]["entities"] = Value::array({"Budi Santoso"});
    anonymised["metadata"]["pii_mapping"] = Value{{"<PERSON_1>", "Budi Santoso"}};
    anonymised["metadata"]["unmasked_text"] = "Surat dari Budi Santoso";
    return Value::array({own, anonymised});
}

// The three metadata keys that privacy_elements' second chunk carries together.
inline constexpr const char* kAnonymisationKeys[] = {"entities", "pii_mapping", "unmasked_text"};

}  // namespace qavo::testing
