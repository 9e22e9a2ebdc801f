// Python binding of the language-model layer: answers, prompt builders, request processors,
// invokers and their provider registry, with adapters for a host's own objects.
#include "base/stage_binding.hpp"
#include "platform_inference_adapters.hpp"

#include "platform/qavo_inference/openai_compatible_lm.hpp"
#include "platform/qavo_inference/prompt_builder.hpp"
#include "support/core/errors.hpp"

namespace inf = qavo::platform::qavo_inference;
namespace py = pybind11;

namespace qavo::binding {

namespace {

// Module path under which every class and function in this file is registered.
constexpr const char* kModule = "qavo_vodoziv.platform.qavo_inference";

/// The error a host raised, as a library error with the same text (the original is the cause),
/// so that it can be logged from any thread.
[[noreturn]] void rethrow_model_error(py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) rethrow_host_error(e);  // a request to stop passes unchanged
    // Type name, message and traceback are copied into C++ strings here, so the thrown library
    // error carries plain text.
    std::string type = py::str(e.type().attr("__name__")).cast<std::string>();
    std::string message = py::str(e.value()).cast<std::string>();
    std::string traceback = host_traceback(e);
    // An empty message falls back to the type name, so `raise TimeoutError()` becomes an error
    // whose text is "TimeoutError". std::current_exception() is the error_already_set being
    // handled, kept as the cause.
    throw inf::HostModelError(message.empty() ? type : message, traceback, std::current_exception());
}

// Adapter that lets a host object with a `process` operation serve as a C++ request processor; it
// holds the host object and calls back into Python on each request.
class PyLMRequestProcessor : public inf::BaseLMRequestProcessor {
public:
    explicit PyLMRequestProcessor(py::object obj) : obj_(std::move(obj)) {}
    // Each variable becomes a keyword argument, so {"question": "hi"} calls
    // process(question="hi"). The answer, awaited if it is awaitable, is read by lm_output_from,
    // and Python errors leave as HostModelError through rethrow_model_error.
    inf::LMOutput process(const Value& variables) override {
        // The bound `process` releases the GIL before calling in here, so it must be taken again
        // before any Python object is touched.
        qavo::binding::GilAcquire gil;
        try {
            py::dict kwargs;
            for (auto& [k, v] : variables.items()) kwargs[py::str(k)] = from_value(v);
            return lm_output_from(drive_awaitable(obj_.get().attr("process")(**kwargs)));
        } catch (py::error_already_set& e) {
            rethrow_model_error(e);
        }
    }
    // Lets host_object_of hand the host's own object back instead of this wrapper.
    py::object object() const { return obj_.get(); }

private:
    PyRef obj_;
};

// Adapter for a host object with an `invoke` operation, used wherever a C++ invoker is expected.
class PyLMInvoker : public inf::BaseLMInvoker {
public:
    explicit PyLMInvoker(py::object obj) : obj_(std::move(obj)) {}
    inf::LMOutput invoke(const std::vector<inf::Message>& messages) override {
        qavo::binding::GilAcquire gil;
        try {
            // Messages go out in the same shape the bound `invoke` reads back: a list of dicts
            // with "role" and "content" keys.
            py::list list;
            for (const auto& m : messages) {
                py::dict d;
                d["role"] = m.role;
                d["content"] = m.content;
                list.append(d);
            }
            return lm_output_from(drive_awaitable(obj_.get().attr("invoke")(list)));
        } catch (py::error_already_set& e) {
            rethrow_model_error(e);
        }
    }
    // A host without `model_id` gives an empty string; any other value is passed through str, so
    // an id of 7 reads as "7".
    std::string model_id() const override {
        qavo::binding::GilAcquire gil;
        py::object obj = obj_.get();
        return py::hasattr(obj, "model_id") ? py::str(obj.attr("model_id")).cast<std::string>() : std::string();
    }

private:
    PyRef obj_;
};

/// A response schema from a record type (bound schema classes and pydantic models alike).
inf::ResponseSchema schema_from(py::handle type) {
    // Only the type's __name__ is required; json_schema is filled only for types with
    // model_json_schema and is otherwise left at its default.
    inf::ResponseSchema s;
    s.name = py::str(type.attr("__name__")).cast<std::string>();
    if (py::hasattr(type, "model_json_schema")) s.json_schema = dumped_value(type.attr("model_json_schema")(), true);
    return s;
}

// None gives a default config and a non-dict raises TypeError. The three known keys are parsed;
// every other key lands in options, so {"temperature": 0.2} sets options["temperature"].
inf::LMInvokerConfig config_from(py::handle config) {
    inf::LMInvokerConfig c;
    if (config.is_none()) return c;
    if (!py::isinstance<py::dict>(config)) throw py::type_error("config must be a dict");
    for (auto kv : py::reinterpret_borrow<py::dict>(config)) {
        std::string key = py::str(kv.first).cast<std::string>();
        py::handle v = kv.second;
        if (key == "response_schema") {
            // A None schema leaves response_schema unset rather than failing on __name__.
            if (!v.is_none()) c.response_schema = schema_from(v);
        } else if (key == "retry_config") {
            if (v.is_none()) continue;
            // Retry settings are accepted as a dict, as a record with model_dump, or as a plain
            // object whose attributes are read by name.
            Value settings;
            if (py::isinstance<py::dict>(v)) {
                settings = to_value(v);
            } else if (py::hasattr(v, "model_dump")) {
                settings = dumped_value(v.attr("model_dump")(), true);
            } else {
                // Only the six listed attributes are copied; ones the object lacks are simply
                // absent from the map, so retry_config_from_value sees only what is there.
                settings = Value::object();
                for (const char* name : {"max_retries", "base_delay", "max_delay", "jitter", "timeout", "retry_on_exceptions"})
                    if (py::hasattr(v, name)) settings[name] = to_value(v.attr(name));
            }
            c.retry_config = inf::retry_config_from_value(settings);
        } else if (key == "default_hyperparameters") {
            // None is stored as an empty map rather than a null, which is what the provider
            // callback's empty() test relies on.
            c.default_hyperparameters = v.is_none() ? Value::object() : to_value(v);
        } else {
            c.options[key] = to_value(v);
        }
    }
    return c;
}

}  // namespace

// Converts a host's answer in order: an LMOutput is copied as is, a str becomes the text, and
// anything else is probed for fields by dict key or by attribute.
inf::LMOutput lm_output_from(py::handle obj) {
    if (py::isinstance<inf::LMOutput>(obj)) return obj.cast<inf::LMOutput>();
    inf::LMOutput out;
    if (py::isinstance<py::str>(obj)) {
        out.text = obj.cast<std::string>();
        return out;
    }
    // A missing key or attribute yields an empty py::object, which is false in the checks below,
    // so absent and None fields are both skipped.
    auto read = [&](const char* name) -> py::object {
        if (py::isinstance<py::dict>(obj)) {
            py::dict d = py::reinterpret_borrow<py::dict>(obj);
            return d.contains(name) ? py::reinterpret_borrow<py::object>(d[name]) : py::object();
        }
        return py::hasattr(obj, name) ? obj.attr(name) : py::object();
    };
    py::object so = read("structured_output");
    if (so && !so.is_none()) {
        // A dict is dumped as a map; a record with model_dump is dumped by alias so its JSON names
        // are used, and is flagged as a record; any other value, such as a list or a number, is
        // dumped as given.
        if (py::isinstance<py::dict>(so)) {
            out.structured_output = dumped_value(so, true);
        } else if (py::hasattr(so, "model_dump")) {
            out.structured_output = dumped_value(so.attr("model_dump")(py::arg("by_alias") = true), true);
            out.structured_is_record = true;
        } else {
            out.structured_output = dumped_value(so, true);
        }
    }
    // "text" is read before "response" and only a str counts: {"text": None, "response": "hi"}
    // gives the text "hi". With neither, the text stays empty.
    for (const char* name : {"text", "response"}) {
        py::object t = read(name);
        if (t && py::isinstance<py::str>(t)) {
            out.text = t.cast<std::string>();
            break;
        }
    }
    return out;
}

// A bound processor is used directly; any other object must have `process` and is wrapped in an
// adapter holding a new reference to it.
inf::LMRequestProcessorPtr as_lm_request_processor(py::handle obj) {
    if (py::isinstance<inf::BaseLMRequestProcessor>(obj)) return obj.cast<inf::LMRequestProcessorPtr>();
    if (!py::hasattr(obj, "process")) throw py::type_error("a request processor needs a process(**variables) operation");
    return std::make_shared<PyLMRequestProcessor>(py::reinterpret_borrow<py::object>(obj));
}

// Same rule for invokers: a bound invoker is cast, an object with `invoke` is wrapped, and
// anything else raises TypeError.
inf::LMInvokerPtr as_lm_invoker(py::handle obj) {
    if (py::isinstance<inf::BaseLMInvoker>(obj)) return obj.cast<inf::LMInvokerPtr>();
    if (!py::hasattr(obj, "invoke")) throw py::type_error("an invoker needs an invoke(messages) operation");
    return std::make_shared<PyLMInvoker>(py::reinterpret_borrow<py::object>(obj));
}

// Unwraps an adapter to the host object it holds; a bound processor is cast back to its own Python
// object.
py::object host_object_of(const inf::LMRequestProcessorPtr& processor) {
    if (auto py_processor = std::dynamic_pointer_cast<PyLMRequestProcessor>(processor)) return py_processor->object();
    return py::cast(processor);
}

}  // namespace qavo::binding

namespace {

using namespace qavo::binding;

/// Binds LMOutput, a model's answer: its text and its structured output.
void bind_lm_output(py::module_& m) {
    // Constructor settings: text defaults to "" and structured_output to None.
    static const qavo::support::Settings kSettings{{"text", "str", ""}, {"structured_output", "Any", nullptr}};
    bind_class<inf::LMOutput>(m, kModule, "LMOutput",
                              "What a model call answers. `structured_output` is null when the answer carried none; it is a "
                              "map when the model answered JSON, and `structured_is_record` marks a typed schema record handed "
                              "over by a host (already valid, dumped under its JSON names). Any other value (a text, a list, a "
                              "number) is kept as given.")
        .def(py::init([](std::string text, py::object structured_output) {
                 // structured_output is wrapped in a dict and run through lm_output_from, so a
                 // constructed answer follows the same rules as a host's answer, record flag
                 // included; the text is set afterwards because that dict carries none.
                 inf::LMOutput o = lm_output_from(py::dict(py::arg("structured_output") = structured_output));
                 o.text = std::move(text);
                 return std::make_shared<inf::LMOutput>(std::move(o));
             }),
             settings(kSettings))
        .def_readonly("text", &inf::LMOutput::text)
        .def_property_readonly("response", [](const inf::LMOutput& o) { return o.text; })
        .def_property_readonly("structured_output", [](const inf::LMOutput& o) { return from_value(o.structured_output); });
}

/// Binds PromptBuilder: its two templates and the messages it formats from variables.
void bind_prompt_builder(py::module_& m) {
    // Both templates default to empty strings.
    static const qavo::support::Settings kSettings{{"system_template", "str", ""}, {"user_template", "str", ""}};
    bind_class<inf::PromptBuilder>(m, kModule, "PromptBuilder",
                                   "A system and a user template. `format` answers the system message (when its template is not "
                                   "empty) and the user message.")
        .def(py::init([](std::string system_template, std::string user_template) {
                 return std::make_shared<inf::PromptBuilder>(std::move(system_template), std::move(user_template));
             }),
             settings(kSettings))
        .def_property_readonly("system_template", &inf::PromptBuilder::system_template)
        .def_property_readonly("user_template", &inf::PromptBuilder::user_template)
        .def("format", [](const inf::PromptBuilder& b, py::kwargs variables) {
            py::list out;
            // Variables are converted to a Value under the GIL, and the messages format answers
            // are turned back into role/content dicts.
            for (const auto& msg : b.format(to_value(variables))) {
                py::dict d;
                d["role"] = msg.role;
                d["content"] = msg.content;
                out.append(d);
            }
            return out;
        },
            "Answers the prompt's messages with the variables filled in.");
}

/// Binds BaseLMInvoker: its model id and `invoke` over role and content messages.
void bind_lm_invoker(py::module_& m) {
    bind_class<inf::BaseLMInvoker>(m, kModule, "BaseLMInvoker",
                                   "Sends messages to a model. Implementations must allow concurrent calls; errors pass out.")
        .def_property_readonly("model_id", &inf::BaseLMInvoker::model_id)
        .def("invoke", [](inf::BaseLMInvoker& invoker, py::list messages) {
            std::vector<inf::Message> list;
            for (py::handle item : messages) {
                // Each item is read as a dict; role and content pass through str, so a non-str
                // content is stored as its text form.
                py::dict d = py::reinterpret_borrow<py::dict>(item);
                list.push_back({py::str(d["role"]).cast<std::string>(), py::str(d["content"]).cast<std::string>()});
            }
            // The model call runs with the GIL released, which is why the invoker adapter takes it
            // again in invoke.
            return without_gil([&] { return invoker.invoke(list); });
        },
            "Sends the messages to the language model and answers its output (text, and any tool calls).");
}

/// Binds BaseLMRequestProcessor and its `process` over keyword variables.
void bind_base_lm_request_processor(py::module_& m) {
    bind_class<inf::BaseLMRequestProcessor>(m, kModule, "BaseLMRequestProcessor",
        "Answers one model output for a map of named template variables. Implementations must allow "
        "concurrent calls; errors pass out.")
        .def("process", [](inf::BaseLMRequestProcessor& p, py::kwargs variables) {
            // Variables are converted before the GIL is released, since to_value reads Python
            // objects.
            Value vars = to_value(variables);
            return without_gil([&] { return p.process(vars); });
        },
            "Fills the prompt with the variables, sends it (with `extra_contents` pictures where given) and "
            "answers the model's output.");
}

/// Binds LMRequestProcessor, built from a prompt builder and an invoker (a host's own included).
void bind_lm_request_processor(py::module_& m) {
    // Both arguments are required; lm_invoker is typed Any because host invokers are accepted too.
    static const qavo::support::Settings kSettings{{"prompt_builder", "PromptBuilder", qavo::support::kRequired}, {"lm_invoker", "Any", qavo::support::kRequired}};
    bind_class<inf::LMRequestProcessor, inf::BaseLMRequestProcessor>(m, kModule, "LMRequestProcessor",
        "The prompt builder's messages, sent through the invoker.")
        .def(py::init([](py::object prompt_builder, py::object lm_invoker) {
                 // The builder must be the bound type, while the invoker may be any object
                 // as_lm_invoker accepts.
                 if (!py::isinstance<inf::PromptBuilder>(prompt_builder))
                     throw py::type_error("prompt_builder must be a PromptBuilder");
                 return std::make_shared<inf::LMRequestProcessor>(prompt_builder.cast<inf::PromptBuilderPtr>(),
                                                                  as_lm_invoker(lm_invoker));
             }),
             settings(kSettings))
        .def_property_readonly("prompt_builder", &inf::LMRequestProcessor::prompt_builder);
}

/// Binds the module functions that build invokers and register a host's providers of them.
void bind_lm_invoker_providers(py::module_& m) {
    auto mod = core_module(m, kModule);
    mod.def(
        "build_lm_invoker",
        [](const std::string& model_id, py::object credentials, py::object config) {
            // Missing credentials pass as an empty Value; the config is parsed here while the GIL
            // is still held.
            Value cred = credentials.is_none() ? Value() : to_value(credentials);
            inf::LMInvokerConfig c = config_from(config);
            return without_gil([&] { return inf::build_lm_invoker(model_id, cred, c); });
        },
        py::arg("model_id"), py::arg("credentials") = py::none(), py::arg("config") = py::none());
    mod.def(
        "register_lm_invoker_provider",
        [](const std::string& provider, py::object factory) {
            // The factory is held through a shared pointer captured by the registered callback, so
            // it stays alive for as long as the registry keeps that callback.
            auto holder = std::make_shared<PyRef>(std::move(factory));
            inf::register_lm_invoker_provider(
                provider, [holder](const std::string& model, const Value& credentials, const inf::LMInvokerConfig& config) {
                    // build_lm_invoker is called with the GIL released, so the callback takes it
                    // before building Python arguments.
                    qavo::binding::GilAcquire gil;
                    py::dict cfg;
                    // The factory gets a dict with at most three keys: the schema's name only (not
                    // its JSON schema), the dumped retry settings, and the hyperparameters when
                    // not empty; options are not included.
                    if (config.response_schema) cfg["response_schema"] = config.response_schema->name;
                    if (config.retry_config) cfg["retry_config"] = from_value(config.retry_config->dump());
                    if (!config.default_hyperparameters.empty())
                        cfg["default_hyperparameters"] = from_value(config.default_hyperparameters);
                    try {
                        // The factory's answer goes through as_lm_invoker, so it may be a bound
                        // invoker or any object with invoke; errors it raises come out as
                        // HostModelError.
                        return as_lm_invoker(holder->get()(model, from_value(credentials), cfg));
                    } catch (py::error_already_set& e) {
                        rethrow_model_error(e);
                    }
                });
        },
        py::arg("provider"), py::arg("factory"));
    mod.def("unregister_lm_invoker_provider", &inf::unregister_lm_invoker_provider, py::arg("provider"));
}

}  // namespace

// Base classes are bound before the classes deriving from them (BaseLMRequestProcessor before
// LMRequestProcessor), since pybind11 needs a base registered first.
void init_platform_inference(py::module_& m) {
    bind_lm_output(m);
    bind_prompt_builder(m);
    bind_lm_invoker(m);
    bind_base_lm_request_processor(m);
    bind_lm_request_processor(m);
    bind_lm_invoker_providers(m);
}
