// The tally of unseen writes of an index (see unseen_writes.hpp).
#include "platform/qavo_datastore/search_engine/unseen_writes.hpp"

#include <map>

namespace qavo::platform::qavo_datastore::search_engine_detail {

namespace {

/// The file a filter restricts records to, when it names one.
std::optional<std::string> file_of(const Filter& f) {
    // An And filter names the first file any of its operands names; any other filter names one
    // only when it is itself a string test on metadata.file_id.
    if (f.kind == Filter::Kind::And) {
        for (const auto& op : f.operands)
            if (auto file = file_of(op)) return file;
        return std::nullopt;
    }
    if (f.field == "metadata.file_id" && f.value.is_string()) return f.value.get<std::string>();
    return std::nullopt;
}

}  // namespace

// Keyed by url and index together, so every store of one index in this process shares a tally and
// its mutex.
std::shared_ptr<UnseenWrites> UnseenWrites::of(const std::string& url, const std::string& index) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<UnseenWrites>> tallies;
    std::lock_guard lock(mutex);
    auto& tally = tallies[{url, index}];
    if (!tally) tally = std::make_shared<UnseenWrites>();
    return tally;
}

void UnseenWrites::begin_write(const std::vector<std::optional<std::string>>& files) {
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
        // The no-file entry is made on its first use, a file's entry by operator[].
        Writes& w = file ? files_[*file] : (no_file_ ? *no_file_ : no_file_.emplace());
        ++w.under_way;
    }
}

void UnseenWrites::end_write(const std::vector<std::optional<std::string>>& files) {
    std::lock_guard lock(mutex_);
    // One tick per ended write, so every file in the list gets the same stamp: a refresh asked for
    // at clock 5 forgets a write stamped 5 but keeps one stamped 6.
    ++clock_;
    for (const auto& file : files) {
        Writes& w = file ? files_[*file] : (no_file_ ? *no_file_ : no_file_.emplace());
        --w.under_way;
        w.ended = clock_;
    }
}

bool UnseenWrites::may_match(const Filter& filter) const {
    std::lock_guard lock(mutex_);
    // An unseen record without a file id may match any filter, so each by-query call refreshes
    // while it stays tallied.
    if (no_file_) return true;
    auto file = file_of(filter);
    // With only file a tallied, a filter on file b gives false, and a filter naming no file gives
    // true.
    return file ? files_.count(*file) > 0 : !files_.empty();
}

uint64_t UnseenWrites::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void UnseenWrites::refreshed(uint64_t clock_before) {
    std::lock_guard lock(mutex_);
    // A file is forgotten only when none of its writes is under way and its last one ended by the
    // clock read before the refresh.
    auto seen = [&](const Writes& w) { return w.under_way == 0 && w.ended <= clock_before; };
    for (auto it = files_.begin(); it != files_.end();) it = seen(it->second) ? files_.erase(it) : std::next(it);
    if (no_file_ && seen(*no_file_)) no_file_.reset();
}

bool UnseenWrites::crowded() const {
    std::lock_guard lock(mutex_);
    // Only files count toward the limit; the no-file entry is at most one more.
    return files_.size() > kMostFiles;
}

}  // namespace qavo::platform::qavo_datastore::search_engine_detail
