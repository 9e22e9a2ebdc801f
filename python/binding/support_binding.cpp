// Python face of the shared helpers that tests and hosts compare against Python itself.
#include "base/stage_binding.hpp"

#include "support/json/pyjson.hpp"
#include "support/kwargs/keywords.hpp"

namespace py = pybind11;

// The functions go into a `_support` submodule of `m`, wrapped in the binding's Module helper, so
// they are reached as `_support.dumps` and so on, not on `m` itself.
void init_support_binding(py::module_& m) {
    qavo::binding::Module s(m.def_submodule("_support", "Python-compatible helpers written in C++"));
    s.def("dumps", [](py::handle obj, py::object indent, bool ensure_ascii) {
        qavo::support::Value v = qavo::binding::to_value(obj);
        qavo::support::pyjson::DumpOptions o;
        // None leaves the indent at DumpOptions' own default; any other value must cast to int, so
        // a string indent such as "  " fails the cast instead of being used as text.
        if (!indent.is_none()) o.indent = indent.cast<int>();
        o.ensure_ascii = ensure_ascii;
        // The Value is built first with the GIL held, since reading Python objects needs it; only
        // the serialisation runs with the GIL released.
        return qavo::binding::without_gil([&] { return qavo::support::pyjson::dumps(v, o); });
    }, py::arg("obj"), py::arg("indent") = py::none(), py::arg("ensure_ascii") = true);
    s.def("loads", [](const std::string& text) {
        qavo::support::Value v = qavo::binding::without_gil([&] { return qavo::support::pyjson::loads(text); });
        return qavo::binding::from_value(v);
    });
    // Converts to the library's Value and straight back, so a test can see exactly what survives
    // the crossing.
    s.def("roundtrip", [](py::handle obj) { return qavo::binding::from_value(qavo::binding::to_value(obj)); });
    s.def("unexpected_keyword_message",
          [](const std::string& callable, const std::string& name, const std::vector<std::string>& accepted) {
              qavo::support::KeywordSpec spec;
              // Each accepted name becomes its own one-name entry of the spec, and the message
              // picks the entry nearest to `name`.
              for (const auto& a : accepted) spec.add({a});
              return qavo::support::unexpected_keyword_message(callable, name, spec);
          },
          py::arg("callable"), py::arg("name"), py::arg("accepted"),
          "Python's message for a keyword `callable` does not take, with the accepted name nearest to it.");
}
