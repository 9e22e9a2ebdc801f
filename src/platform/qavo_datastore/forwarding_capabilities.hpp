// Full-text and vector capabilities that hand each call on to a store's backend, for stores whose
// backend offers the capabilities' operations under one set of names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::platform::qavo_datastore {

/// The operations both capabilities share, handed to `Backend`: `retrieve(filters, options)`,
/// `update(values, filters)` and `remove(filters[, conflicts])` (a backend that takes no
/// `conflicts` deletes without counting them).
template <class Backend, class Capability>
class ForwardingCapability : public Capability {
public:
    template <class... CapabilityArgs>
    explicit ForwardingCapability(std::shared_ptr<Backend> backend, CapabilityArgs&&... args)
        : Capability(std::forward<CapabilityArgs>(args)...), backend_(std::move(backend)) {}

    std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) override {
        return backend_->retrieve(filters, options);
    }
    void update(const Value& update_values, const Filter& filters) override { backend_->update(update_values, filters); }
    Value delete_records(const Filter& filters, const std::optional<std::string>& conflicts) override {
        if constexpr (requires { backend_->remove(filters, conflicts); })
            return backend_->remove(filters, conflicts);
        else
            return backend_->remove(filters);
    }

protected:
    std::shared_ptr<Backend> backend_;
};

/// A full-text capability over `Backend`, which also offers `upsert(chunks, vectors)` (called
/// with no vectors) and `search_text(query, limit, filters)`.
template <class Backend>
class ForwardingFulltext : public ForwardingCapability<Backend, FulltextCapability> {
public:
    using ForwardingCapability<Backend, FulltextCapability>::ForwardingCapability;

    void create(const std::vector<Chunk>& chunks) override { this->backend_->upsert(chunks, {}); }
    std::vector<ScoredChunk> search(const std::string& query, int64_t limit,
                                    const std::optional<Filter>& filters) override {
        return this->backend_->search_text(query, limit, filters);
    }
};

/// A vector capability over `Backend`, which also offers `upsert(chunks, vectors)` and
/// `search_vector(vector, limit, filters)`.
template <class Backend>
class ForwardingVector : public ForwardingCapability<Backend, VectorCapability> {
public:
    ForwardingVector(std::shared_ptr<Backend> backend, EMInvokerPtr em_invoker)
        : ForwardingCapability<Backend, VectorCapability>(std::move(backend), std::move(em_invoker)) {}

    void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& pairs) override {
        std::vector<Chunk> chunks;
        std::vector<const Vector*> vectors;
        chunks.reserve(pairs.size());
        vectors.reserve(pairs.size());
        for (const auto& [chunk, vector] : pairs) {
            chunks.push_back(chunk);
            vectors.push_back(&vector);
        }
        this->backend_->upsert(chunks, vectors);
    }
    std::vector<ScoredChunk> search_by_vector(const Vector& vector, int64_t limit,
                                              const std::optional<Filter>& filters) override {
        return this->backend_->search_vector(vector, limit, filters);
    }
};

}  // namespace qavo::platform::qavo_datastore
