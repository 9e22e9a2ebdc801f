// XML-RPC messages: a method call written from values, a method answer read into values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/core/value.hpp"

namespace qavo_vodoziv::converter::detail {

using qavo::support::Value;

/// One call parameter. Strings, integers, booleans, null (<nil/>), lists and maps map to their
/// XML-RPC types; a Value holding binary data is sent as <base64>.
std::string method_call(std::string_view method, const std::vector<Value>& params);

/// A fault answer: the server's code and text.
struct Fault {
    long long code = 0;
    std::string text;
};

/// The single value of a method answer (base64 as binary, <nil/> as null), or the fault.
/// RuntimeError when the body is not an XML-RPC answer.
struct Answer {
    Value value;
    bool is_fault = false;
    Fault fault;
};
Answer parse_answer(std::string_view body);

}  // namespace qavo_vodoziv::converter::detail
