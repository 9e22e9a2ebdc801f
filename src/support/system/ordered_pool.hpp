// A bounded worker pool whose jobs start in input order and whose results come back in
// input order, whatever order the jobs finish in.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/system/parallel.hpp"

namespace qavo::support::ordered_pool {

/// Runs `job(i)` for i in [0, n) with at most `limit` jobs in flight (at least one) and answers
/// the results at their input positions. Jobs are taken in index order, so a job never starts
/// before one of a lower index has been taken. After a failure no further job starts, and the
/// first failure is rethrown once every running job has returned.
template <class Job>
auto map_ordered(size_t n, size_t limit, const Job& job) {
    using Result = std::invoke_result_t<const Job&, size_t>;
    std::vector<std::optional<Result>> slots(n);
    parallel::for_each_index_blocking(n, limit == 0 ? 1 : limit, [&](size_t i) { slots[i].emplace(job(i)); });
    std::vector<Result> out;
    out.reserve(n);
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
}

}  // namespace qavo::support::ordered_pool
