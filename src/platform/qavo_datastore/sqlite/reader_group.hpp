// The readers of a large index's scan: further read-only connections of the store's file, kept
// on its connection from one search to the next, begun together in one snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The readers of one scan of the file `c` holds, taken from those kept on `c` (opened when
/// missing, and closed with `c`), each in a read transaction of its own that ends when the group
/// goes. With `with_own`, `c` begins its read transaction with them, in the same snapshot, and
/// keeps it.
class ReaderGroup {
public:
    ReaderGroup(Connection& c, size_t count, bool with_own);
    ~ReaderGroup() { end(); }
    ReaderGroup(const ReaderGroup&) = delete;
    ReaderGroup& operator=(const ReaderGroup&) = delete;

    /// True when readers of `c` were opened by an earlier scan (of the same store object).
    static bool opened_before(Connection& c);

    size_t size() const { return readers_.size(); }
    const std::vector<Connection*>& readers() const { return readers_; }
    Connection& operator[](size_t i) const { return *readers_[i]; }

    /// Sets the page cache of reader `i` to hold `kib` kibibytes.
    void size_cache(size_t i, int64_t kib);

    /// Begins every reader's read transaction, each reading `probe`. In the write-ahead log a
    /// reader sees the last commit before its first read; so when the store's own connection
    /// sees the same count of other connections' commits before the first reader begins and
    /// after the last, no commit came between, and all read one snapshot. Answers false (the
    /// transactions ended again) when one came. The store's own connection, when it joins them,
    /// begins last: its count then is the one of the snapshot it reads.
    bool begin_together(const std::string& probe);

    /// Keeps the first reader alone and begins its read transaction.
    void begin_alone(const std::string& probe);

private:
    static void begin(Connection& r, const std::string& probe);
    void end();

    Connection& c_;
    bool with_own_;
    std::vector<Connection*> readers_;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
