// Gathering the warnings of a thread's reads about the records they left out, for a caller that
// says them its own way.
#pragma once

#include <string>
#include <vector>

#include "support/core/thread_scope.hpp"

namespace qavo::platform::qavo_datastore {

/// While it lives, the warnings of this thread's reads about the records they left out (a
/// record that cannot be decoded, such as one another program wrote with metadata that is not
/// JSON, is that record's fault: the read answers the others) are gathered here instead of
/// logged, for a caller that says them its own way (the Python package as Python warnings) or
/// not at all (a read of records that an earlier read said already). When it goes, however its
/// scope ends, they go where they went before.
class LeftOutRecords {
public:
    LeftOutRecords();

    /// The warnings gathered so far, each naming the store, the record and why; they go.
    std::vector<std::string> take();

private:
    std::vector<std::string> said_;
    support::ThreadScope<std::vector<std::string>*> gathering_;  // this thread's: into said_
};

}  // namespace qavo::platform::qavo_datastore
