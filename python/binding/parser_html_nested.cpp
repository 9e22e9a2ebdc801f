// Python binding of the nested HTML walk's recording steps.
#include <pybind11/stl.h>

#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/html/nested/html_json_processor.hpp"

namespace py = pybind11;
namespace nested = qavo_vodoziv::parser::html::nested;
using qavo::support::Value;

namespace {

constexpr const char* kModule = "qavo_vodoziv.parser.html.nested.html_json_processor";

/// The walk's record of a Python `NestedElement` (an `Element` with `element_id`).
nested::NestedElement nested_from_py(py::handle obj) {
    qavo_vodoziv::model::Element e = qavo::binding::element_from_py(obj);
    nested::NestedElement out;
    out.text = e.text;
    out.structure = e.structure;
    out.metadata = e.metadata ? e.metadata->dump() : Value::object();
    out.element_id = py::getattr(obj, "element_id", py::int_(0)).cast<long long>();
    return out;
}

py::object nested_to_py(const nested::NestedElement& n) {
    py::object cls = py::module_::import("qavo_vodoziv.parser.html.nested.nested_element").attr("NestedElement");
    return cls(py::arg("text") = n.text, py::arg("structure") = n.structure,
               py::arg("metadata") = qavo::binding::from_value(n.metadata), py::arg("element_id") = n.element_id);
}

}  // namespace

void init_parser_html_nested(py::module_& m) {
    using namespace qavo::binding;
    auto cls = bind_class<nested::HTMLJsonProcessor>(m, kModule, "HTMLJsonProcessor",
        "Turns the tag tree that HTMLNestedLoader answers into flat element maps: reads the nested JSON "
        "of a page, answers its texts, headings, tables and media in reading order. No settings.");
    cls.def(py::init<>())
        .def(
            "process_item",
            [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle item) -> py::object {
                Value v = to_value(item);
                Value out = without_gil([&] { return self->process_item(v); });
                // Element records; on success the processor's own result list, after a failed
                // walk a new empty list.
                py::list records = qavo::binding::elements_to_py(qavo_vodoziv::model::Element::from_list_dict(out));
                if (!out.empty() || self->processor_result.empty()) ensure_live(self)["processor_result"] = records;
                return records;
            },
            py::arg("item"),
            "Reads one saved page map and answers its element maps, the title first when the page has one; a "
            "walk that fails is logged and answers an empty list.")
        .def("add_result", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle data) {
                 const size_t before = self->processor_result.size();
                 self->add_result(nested_from_py(data));
                 // The result list Python holds grows with the processor's own.
                 if (py::dict* live = find_live(self.get()); live && live->contains("processor_result"))
                     for (size_t i = before; i < self->processor_result.size(); ++i)
                         (*live)["processor_result"].attr("append")(py::cast(std::make_shared<qavo_vodoziv::model::Element>(
                             qavo_vodoziv::model::Element::from_dict(self->processor_result[i]))));
             },
             py::arg("data"),
             "Adds a nested element to the elements the walk answers.")
        .def("add_link", [](nested::HTMLJsonProcessor& self, py::handle data) { return nested_to_py(self.add_link(nested_from_py(data))); },
             py::arg("data"),
             "Gives a nested element the link it stands under and answers it.")
        .def("add_index", [](nested::HTMLJsonProcessor& self, py::handle data) { return nested_to_py(self.add_index(nested_from_py(data))); },
             py::arg("data"),
             "Gives a nested element its index in the page walk and answers it.")
        .def_readwrite("element_id", &nested::HTMLJsonProcessor::element_id)
        .def_property_readonly("processor_result", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self) -> py::object {
            if (py::dict* live = find_live(self.get()); live && live->contains("processor_result"))
                return (*live)["processor_result"];
            py::object element = py::module_::import("qavo_vodoziv.model.element").attr("Element");
            py::list out;
            for (const Value& e : self->processor_result) out.append(element.attr("from_dict")(from_value(e)));
            ensure_live(self)["processor_result"] = out;
            return out;
        });
}
