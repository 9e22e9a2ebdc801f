// The records a process wrote into an Elasticsearch or OpenSearch index that searches cannot see
// yet, by file, so that a delete or an update by query first makes them visible.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/qavo_datastore/filters.hpp"

namespace qavo::platform::qavo_datastore::search_engine_detail {

/// Files whose records this process wrote into one index with a refresh policy that leaves them
/// unseen until the index refreshes ("false"). A by-query call sees only what the last refresh
/// showed, so one that may match such records refreshes the index first; a first write of a
/// file never costs a refresh. Writes another process made without a refresh are not known
/// here: they show once the index refreshes by itself.
class UnseenWrites {
public:
    /// The one tally of the index `index` at `url` in this process, shared by its stores.
    static std::shared_ptr<UnseenWrites> of(const std::string& url, const std::string& index);

    /// A write of records of `files` (nullopt: a record of no file) begins; `end_write` with the
    /// same list follows it, whether it succeeded or not.
    void begin_write(const std::vector<std::optional<std::string>>& files);
    void end_write(const std::vector<std::optional<std::string>>& files);

    /// True when records matching `filter` may have been written unseen: a filter naming a file
    /// asks after that file, any other after every file.
    bool may_match(const Filter& filter) const;

    /// The tally's clock before a refresh is asked for; `refreshed` with it forgets the writes
    /// that ended before then (writes still under way stay).
    uint64_t clock() const;
    void refreshed(uint64_t clock_before);

    /// True when so many files are tallied that the index should be refreshed to forget them.
    bool crowded() const;

private:
    struct Writes {
        int under_way = 0;
        uint64_t ended = 0;  // the clock when the last one ended
    };
    static constexpr size_t kMostFiles = 10000;

    mutable std::mutex mutex_;
    uint64_t clock_ = 0;
    std::unordered_map<std::string, Writes> files_;
    std::optional<Writes> no_file_;  // records without a file id
};

}  // namespace qavo::platform::qavo_datastore::search_engine_detail
