// The search-store contract: a store with a full-text and a vector capability, and the
// class records through which stores are named, checked and built from settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "platform/qavo_datastore/errors.hpp"
#include "platform/qavo_datastore/filters.hpp"
#include "platform/qavo_datastore/signature.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::platform::qavo_datastore {

using qavo_core::Chunk;
using qavo_inference::EMInvokerPtr;
using qavo_inference::Vector;
using support::Kwargs;

/// One search hit: the record and its score (higher is better).
struct ScoredChunk {
    Chunk chunk;
    double score = 0.0;
};

/// Operations shared by both capabilities. All calls block until the store has answered.
class BaseCapability {
public:
    virtual ~BaseCapability() = default;
    /// Records matching `filters` (all records when absent) in the order and window of
    /// `options`.
    virtual std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) = 0;
    /// Merges `update_values["metadata"]` into the metadata of every matching record;
    /// content, vector and the other keys stay.
    virtual void update(const Value& update_values, const Filter& filters) = 0;
    /// Deletes matching records. `conflicts` "proceed" asks stores that delete by query to
    /// count concurrently changed records instead of failing. Answers a map that may hold
    /// "deleted" and "version_conflicts". NotFoundError when the index does not exist.
    virtual Value delete_records(const Filter& filters, const std::optional<std::string>& conflicts = std::nullopt) = 0;
};

/// Full-text writes and queries.
class FulltextCapability : public virtual BaseCapability {
public:
    /// Writes each record under its id, overwriting a record of the same id.
    virtual void create(const std::vector<Chunk>& chunks) = 0;
    void create(const Chunk& chunk) { create(std::vector<Chunk>{chunk}); }
    /// The best `limit` records for a free-text query, best first.
    virtual std::vector<ScoredChunk> search(const std::string& query, int64_t limit,
                                            const std::optional<Filter>& filters = std::nullopt) = 0;
};

/// Writes and nearest-neighbour queries with embeddings.
class VectorCapability : public virtual BaseCapability {
public:
    explicit VectorCapability(EMInvokerPtr em_invoker) : em_invoker_(std::move(em_invoker)) {}
    /// The invoker handed to `with_vector`.
    const EMInvokerPtr& em_invoker() const { return em_invoker_; }
    /// Writes every (record, vector) pair, overwriting records of the same id.
    virtual void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& pairs) = 0;
    /// The `limit` records nearest to `vector` by cosine similarity, best first.
    virtual std::vector<ScoredChunk> search_by_vector(const Vector& vector, int64_t limit,
                                                      const std::optional<Filter>& filters = std::nullopt) = 0;

private:
    EMInvokerPtr em_invoker_;
};

using FulltextCapabilityPtr = std::shared_ptr<FulltextCapability>;
using VectorCapabilityPtr = std::shared_ptr<VectorCapability>;

/// Writes that stand or fall together: those this thread makes through the store's
/// capabilities (or through another instance of the same store) between `begin_transaction`
/// and `commit`. Readers see none of them before the commit. Dropped without a commit, it
/// undoes them all.
class StoreTransaction {
public:
    virtual ~StoreTransaction() = default;
    /// Makes the writes stand; a failure raises and undoes them.
    virtual void commit() = 0;
};

using StoreTransactionPtr = std::unique_ptr<StoreTransaction>;

/// A search store. Constructed from keyword settings; `with_fulltext` and `with_vector` set
/// up the capabilities that `fulltext()` and `vector()` then answer. Connections close when
/// the last holder lets go of the store.
class BaseDataStore {
public:
    virtual ~BaseDataStore() = default;
    /// Sets up the full-text capability from the entries its parameter list names.
    virtual void with_fulltext(const Kwargs& kwargs) = 0;
    /// Sets up the vector capability; the invoker comes as the handle "em_invoker".
    virtual void with_vector(const Kwargs& kwargs) = 0;
    /// AttributeError when the capability was not set up.
    FulltextCapabilityPtr fulltext() const;
    VectorCapabilityPtr vector() const;
    /// Number of records matching `filters` (all when absent).
    virtual int64_t get_size(const std::optional<Filter>& filters) = 0;
    /// Number of records matching `filters` that `check` takes: as many as a retrieve with the same
    /// filter and check gives, where the store looks at its records (the SQLite store); by
    /// default `get_size`.
    virtual int64_t get_size_checked(const std::optional<Filter>& filters, const RecordCheck& /*check*/) {
        return get_size(filters);
    }
    /// The class name ("SQLiteDataStore", ...).
    virtual std::string class_name() const = 0;
    /// Starts a transaction (see StoreTransaction); nullptr from a store that cannot group
    /// writes, where each write stands on its own.
    virtual StoreTransactionPtr begin_transaction() { return nullptr; }

    /// The best `limit` records for `query` (matching `filters`), best first: ranked by the
    /// store's full-text search, or, with `em_invoker`, the query embedded by that model and the
    /// records nearest to its vector. A search changes nothing, neither the records nor the
    /// store's capabilities, so several threads may search one store at once. StoreError when
    /// the model answers other than one vector.
    std::vector<ScoredChunk> search(const std::string& query, int64_t limit, const EMInvokerPtr& em_invoker = nullptr,
                                    const std::optional<Filter>& filters = std::nullopt);

protected:
    /// The two searches `search` runs; by default through the capabilities, which must then be
    /// set up. A store answers a vector search without its vector capability by its own means.
    virtual std::vector<ScoredChunk> search_text(const std::string& query, int64_t limit,
                                                 const std::optional<Filter>& filters);
    virtual std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit,
                                                   const std::optional<Filter>& filters);

    FulltextCapabilityPtr fulltext_;
    VectorCapabilityPtr vector_;
};

using DataStorePtr = std::shared_ptr<BaseDataStore>;

/// What a store class declares at run time: its name, the parameter lists of its
/// constructor, `with_vector` (absent when it has none) and `with_fulltext`, and how to build
/// it from filtered settings.
struct DataStoreClass {
    std::string name;
    Signature init;
    std::optional<Signature> with_vector;
    Signature with_fulltext;
    std::function<DataStorePtr(const Kwargs&)> construct;
};

using DataStoreClassPtr = std::shared_ptr<const DataStoreClass>;

/// Reads a string setting (nullopt when absent or null; ValueError for another type).
std::optional<std::string> string_setting(const Kwargs& kwargs, const std::string& name);
/// Reads a number setting (nullopt when absent or null; ValueError for another type).
std::optional<double> number_setting(const Kwargs& kwargs, const std::string& name);
/// The embedding invoker passed as the handle "em_invoker" (nullptr when absent).
EMInvokerPtr em_invoker_setting(const Kwargs& kwargs);

}  // namespace qavo::platform::qavo_datastore
