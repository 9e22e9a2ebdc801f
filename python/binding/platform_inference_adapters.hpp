// Adapters that let a Python host's language-model objects (invokers, request processors,
// sync or async) act as the C++ ones, and readers of their answers.
#pragma once

#include "base/stage_binding.hpp"
#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_inference/lm_request_processor.hpp"

namespace qavo::binding {

/// A host's answer as an LMOutput: a bound LMOutput, or any object (or dict) whose
/// `structured_output` is None, a map, a record with `model_dump` (dumped under its JSON
/// names) or another value; `text` (or `response`) is read when present; a bare text is text.
platform::qavo_inference::LMOutput lm_output_from(py::handle obj);

/// The C++ processor behind `obj`: a bound processor itself, or an adapter calling the
/// object's `process(**variables)` (awaited when it answers an awaitable) with the GIL held.
platform::qavo_inference::LMRequestProcessorPtr as_lm_request_processor(py::handle obj);

/// The C++ invoker behind `obj`: a bound invoker, or an adapter calling `invoke(messages)`
/// (messages as a list of {"role", "content"} dicts; awaited when needed).
platform::qavo_inference::LMInvokerPtr as_lm_invoker(py::handle obj);

/// The Python object behind an adapter made by the functions above, or None.
py::object host_object_of(const platform::qavo_inference::LMRequestProcessorPtr& processor);

}  // namespace qavo::binding
