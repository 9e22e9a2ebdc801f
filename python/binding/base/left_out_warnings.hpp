// Reads of a store's records from Python: the records they left out said as Python warnings.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "host_calls.hpp"
#include "platform/qavo_datastore/sqlite/left_out_records.hpp"

namespace qavo::binding {

/// Runs the read `fn` without the GIL and answers what it answers. The records it left out (one
/// another program wrote that the store cannot decode is that record's fault: the read answers
/// the others) are each said as a UserWarning naming the store, the record and why.
template <class Fn>
auto reading_records(Fn&& fn) {
    std::vector<std::string> said;
    auto answer = without_gil([&] {
        platform::qavo_datastore::LeftOutRecords gathered;
        auto out = fn();
        said = gathered.take();
        return out;
    });
    for (const auto& text : said)
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw pybind11::error_already_set();
    return answer;
}

}  // namespace qavo::binding
