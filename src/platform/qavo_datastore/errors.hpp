// Errors of the search stores: the kinds callers retry on and the missing-index answer.
#pragma once

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_datastore {

using support::ConnectionError;
using support::Error;
using support::TimeoutError;

/// A store could not be reached.
QAVO_DEFINE_ERROR(StoreConnectionError, ConnectionError, ConnectionError);
/// A store did not answer in time.
QAVO_DEFINE_ERROR(StoreConnectionTimeout, TimeoutError, TimeoutError);
/// The index (or collection) that an operation addresses does not exist.
QAVO_DEFINE_ERROR(NotFoundError, Error, LookupError);
/// The store answered an operation with an error.
QAVO_DEFINE_ERROR(StoreError, Error, RuntimeError);
/// The store file is damaged: SQLite finds its pages inconsistent, or no database in it. The
/// message names the store and says what to do; `found` is what SQLite said.
class StoreDamagedError : public StoreError {
public:
    StoreDamagedError(std::string message, std::string found)
        : StoreError(std::move(message)), found_(std::move(found)) {}
    const std::string& found() const noexcept { return found_; }

private:
    std::string found_;
};

}  // namespace qavo::platform::qavo_datastore
