// Python binding of the nested HTML walk's recording steps.
#include <pybind11/stl.h>

#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/parser/html/nested/html_json_processor.hpp"

namespace py = pybind11;
namespace nested = qavo_vodoziv::parser::html::nested;
using qavo::support::Value;

namespace {

// Exposes the C++ nested HTML walk to Python as HTMLJsonProcessor, turning Python NestedElement
// objects into the walk's own records on the way in and back into Python objects on the way out.
// Steps that record elements take the processor's result count, run, then append each new record
// to the Python list cached for this processor, so a list fetched earlier through processor_result
// grows as the steps run. Steps that shape one element (handle_current_tag, handle_table,
// handle_media) copy their changes back into the caller's object instead of answering a new one.
// The processor_result property builds and caches that Python list on first read when no step has
// made one yet.
constexpr const char* kModule = "qavo_vodoziv.parser.html.nested.html_json_processor";

/// The walk's record of a Python `NestedElement` (an `Element` with `element_id`).
nested::NestedElement nested_from_py(py::handle obj) {
    qavo_vodoziv::model::Element e = qavo::binding::element_from_py(obj);
    nested::NestedElement out;
    out.text = e.text;
    out.structure = e.structure;
    // A missing metadata map becomes an empty object, so the walk gets a map to read and write.
    out.metadata = e.metadata ? e.metadata->dump() : Value::object();
    // An object without element_id, such as a plain Element, reads as id 0 rather than failing.
    out.element_id = py::getattr(obj, "element_id", py::int_(0)).cast<long long>();
    return out;
}

py::object nested_to_py(const nested::NestedElement& n) {
    // The Python class is looked up on every call, so the record comes back as the package's own
    // NestedElement with its id carried over.
    py::object cls = py::module_::import("qavo_vodoziv.parser.html.nested.nested_element").attr("NestedElement");
    return cls(py::arg("text") = n.text, py::arg("structure") = n.structure,
               py::arg("metadata") = qavo::binding::from_value(n.metadata), py::arg("element_id") = n.element_id);
}

/// Writes what a step did to the walk's record back into the caller's `NestedElement`, which
/// the step answers itself.
void write_back(py::handle data, const nested::NestedElement& n) {
    // Only text, structure and metadata go back; element_id on the caller's object is left as it
    // was, whatever the step did to the record's id.
    py::setattr(data, "text", py::str(n.text));
    py::setattr(data, "structure", py::str(n.structure));
    py::setattr(data, "metadata", qavo::binding::from_value(n.metadata));
}

/// The elements recorded since `before` joined to the result list Python holds.
void show_new_results(const std::shared_ptr<nested::HTMLJsonProcessor>& self, size_t before) {
    // Without a cached Python list there is nothing to append to: the new records stay in the C++
    // list and appear when processor_result is first read, which builds the list from all of them.
    // Records from before up to the current size are the ones the step added; e.g. before 3 and
    // size 5 appends records 3 and 4.
    if (py::dict* live = qavo::binding::find_live(self.get()); live && live->contains("processor_result"))
        for (size_t i = before; i < self->processor_result.size(); ++i)
            (*live)["processor_result"].attr("append")(py::cast(std::make_shared<qavo_vodoziv::model::Element>(
                qavo_vodoziv::model::Element::from_dict(self->processor_result[i]))));
}

/// A step that records elements: runs it, then shows what it recorded.
template <class Fn>
void recording(const std::shared_ptr<nested::HTMLJsonProcessor>& self, Fn&& step) {
    // The count is taken before the step so that show_new_results copies only the records that
    // follow it.
    const size_t before = self->processor_result.size();
    step();
    show_new_results(self, before);
}

/// The binding of a step that takes a tree node and its element and records what it yields.
template <void (nested::HTMLJsonProcessor::*Step)(const Value&, nested::NestedElement)>
auto recording_step() {
    // The step gets a fresh record built from data, passed by value, so these steps never change
    // the caller's NestedElement; only what they record becomes visible.
    return [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle current, py::handle data) {
        Value v = qavo::binding::to_value(current);
        recording(self, [&] { ((*self).*Step)(v, nested_from_py(data)); });
    };
}

}  // namespace

void init_parser_html_nested(py::module_& m) {
    using namespace qavo::binding;
    // Shared argument types for every step that takes a tree node and a NestedElement.
    const Typed kNodeAndData{{"current", "dict[str, Any]"}, {"data", "NestedElement"}};
    auto cls = bind_class<nested::HTMLJsonProcessor>(m, kModule, "HTMLJsonProcessor",
        "Turns the tag tree that HTMLNestedLoader answers into flat element maps: reads the nested JSON "
        "of a page, answers its texts, headings, tables and media in reading order. No settings.");
    cls.def(py::init<>())
        .def(
            "process_item",
            [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle item) -> py::object {
                Value v = to_value(item);
                // The item is converted to a Value while the GIL is still held, because conversion
                // touches Python objects; only the walk itself runs without the GIL.
                Value out = without_gil([&] { return self->process_item(v); });
                // Element records; on success the processor's own result list, after a failed
                // walk a new empty list.
                py::list records = qavo::binding::elements_to_py(qavo_vodoziv::model::Element::from_list_dict(out));
                // The cached list is replaced when the walk answered records, or when the
                // processor holds none; an empty answer while processor_result still holds records
                // leaves the earlier cached list in place. E.g. a failed second call with three
                // records left from the first keeps those three visible through processor_result.
                if (!out.empty() || self->processor_result.empty()) ensure_live(self)["processor_result"] = records;
                return records;
            },
            py::arg("item"),
            "Reads one saved page map and answers its element maps, the title first when the page has one; a "
            "walk that fails is logged and answers an empty list.")
        .def("add_result", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle data) {
                 // The record is built fresh from data, so add_result does not change the caller's
                 // object; the stored copy shows up in the cached list.
                 recording(self, [&] { self->add_result(nested_from_py(data)); });
             },
             py::arg("data"),
             "Adds a nested element to the elements the walk answers.")
        .def("add_title_element", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle item) {
                 Value v = to_value(item);
                 recording(self, [&] { self->add_title_element(v); });
             },
             py::arg("item"), Typed{{"item", "list[dict[str, Any]]"}},
             "Records the page's title element (its title text, structure \"title\", the page metadata) when "
             "the first node's page metadata has a title; logs \"Failed to add title element\" otherwise.")
        .def("extract_data", recording_step<&nested::HTMLJsonProcessor::extract_data>(),
             py::arg("current"), py::arg("data"), kNodeAndData,
             "Walks one tree node and everything under it, recording what it yields: a table, a medium, a text "
             "(its \"content\" a string) or an element node, in that order of tests.")
        .def("handle_string_content", recording_step<&nested::HTMLJsonProcessor::handle_string_content>(),
             py::arg("current"), py::arg("data"), kNodeAndData,
             "Records a text node: its text, \"paragraph\" unless an enclosing node set a structure, its link "
             "and list marker written in.")
        .def("handle_other_cases", recording_step<&nested::HTMLJsonProcessor::handle_other_cases>(),
             py::arg("current"), py::arg("data"), kNodeAndData,
             "Walks an element node: its tag's rule (`handle_current_tag`), then its children (`handle_content`).")
        .def("handle_current_tag", [](nested::HTMLJsonProcessor& self, py::handle current, py::handle data) {
                 Value v = to_value(current);
                 nested::NestedElement n = nested_from_py(data);
                 std::optional<long long> list_number = self.handle_current_tag(v, n);
                 // The step changes the record in place; write_back then copies text, structure
                 // and metadata onto the caller's object, which is answered itself rather than a
                 // copy.
                 write_back(data, n);
                 py::dict args;
                 // list_number is set only when the tag rule answered one, so an empty map tells
                 // the caller that no list was opened.
                 if (list_number) args["list_number"] = *list_number;
                 return py::make_tuple(data, args);
             },
             py::arg("current"), py::arg("data"),
             Typed{{"current", "dict[str, Any]"}, {"data", "NestedElement"}, {"return", "tuple[NestedElement, dict[str, Any]]"}},
             "Applies the node's rule to `data` (changed in place and answered with the argument map): the "
             "structure of a heading, header, footer or title tag when none is set; a list's type and group "
             "(the map then holds \"list_number\" 1); a paragraph's group when it has more than one child; an "
             "anchor's link.")
        .def("handle_content", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self, py::handle current,
                                  py::handle data, py::dict args) {
                 Value v = to_value(current);
                 std::optional<long long> list_number;
                 // A missing or None entry leaves list_number empty for the walk.
                 if (args.contains("list_number") && !args["list_number"].is_none())
                     list_number = args["list_number"].cast<long long>();
                 recording(self, [&] { self->handle_content(v, nested_from_py(data), list_number); });
                 // Written back into args after the walk whenever it holds a value; an empty
                 // number leaves args as it was.
                 if (list_number) args["list_number"] = *list_number;
             },
             py::arg("current"), py::arg("data"), py::arg("args"),
             Typed{{"current", "dict[str, Any]"}, {"data", "NestedElement"}, {"args", "dict[str, Any]"}},
             "Walks the children of an element node, each with its own copy of `data` marked with its list "
             "number, first-item, continuation, line-break and formatting marks; raises \"list_number\" of "
             "`args` for each list item.")
        .def("handle_table_data", recording_step<&nested::HTMLJsonProcessor::handle_table_data>(),
             py::arg("current"), py::arg("data"), kNodeAndData,
             "Records the elements of a table node, one per header group.")
        .def("handle_media_data", recording_step<&nested::HTMLJsonProcessor::handle_media_data>(),
             py::arg("current"), py::arg("data"), kNodeAndData,
             "Records the element of a media node, its link and list marker written in.")
        .def("handle_table", [](nested::HTMLJsonProcessor& self, py::handle current, py::handle data) {
                 Value v = to_value(current);
                 // Every group is built from the same converted copy of data.
                 std::vector<nested::NestedElement> groups = self.handle_table(v, nested_from_py(data));
                 py::list out;
                 // All groups but the last become new NestedElement objects; for three groups,
                 // entries 0 and 1 are new copies and entry 2 is written into data itself.
                 for (size_t i = 0; i + 1 < groups.size(); ++i) out.append(nested_to_py(groups[i]));
                 write_back(data, groups.back());
                 out.append(data);
                 return out;
             },
             py::arg("current"), py::arg("data"),
             Typed{{"current", "dict[str, Any]"}, {"data", "NestedElement"}, {"return", "list[NestedElement]"}},
             "Answers the \"table\" elements of a table node, one per header group in table order: pipe-drawn "
             "lines, a dash separator under the header rows, footer rows at the end of each group; the last is "
             "`data` itself, the earlier ones copies of it.")
        .def("handle_media", [](nested::HTMLJsonProcessor& self, py::handle current, py::handle data) {
                 Value v = to_value(current);
                 write_back(data, self.handle_media(v, nested_from_py(data)));
                 // reinterpret_borrow adds a reference, so the caller's own object is answered and
                 // not a new one.
                 return py::reinterpret_borrow<py::object>(data);
             },
             py::arg("current"), py::arg("data"),
             Typed{{"current", "dict[str, Any]"}, {"data", "NestedElement"}, {"return", "NestedElement"}},
             "Sets `data`'s structure and text for a media node (\"[alt ...]\" when it has an alt, then its "
             "address in parentheses, \"unknown source\" without one) and answers it.")
        .def("print_row", [](const nested::HTMLJsonProcessor&, const std::vector<std::string>& row,
                             std::optional<std::vector<long long>> col_size) {
                 // A None col_size becomes a null pointer, which print_row takes as no widths
                 // given.
                 return qavo_vodoziv::loader::html::nested::TableUtils::print_row(row, col_size ? &*col_size : nullptr);
             },
             py::arg("row"), py::arg("col_size") = py::none(),
             "Answers one table line: each cell between blanks, filled to its width in `col_size` where given, "
             "the cells between \"|\".")
        .def("print_table_separator", [](const nested::HTMLJsonProcessor&, const std::vector<long long>& row) {
                 return qavo_vodoziv::loader::html::nested::TableUtils::print_table_separator(row);
             }, py::arg("row"), "Answers the separator line for the column widths `row`: dashes, two more than each width.")
        .def("add_link", [](nested::HTMLJsonProcessor& self, py::handle data) { return nested_to_py(self.add_link(nested_from_py(data))); },
             py::arg("data"),
             "Gives a nested element the link it stands under and answers it.")
        .def("add_index", [](nested::HTMLJsonProcessor& self, py::handle data) { return nested_to_py(self.add_index(nested_from_py(data))); },
             py::arg("data"),
             "Gives a nested element its index in the page walk and answers it.")
        .def_readwrite("element_id", &nested::HTMLJsonProcessor::element_id)
        .def_property_readonly("processor_result", [](const std::shared_ptr<nested::HTMLJsonProcessor>& self) -> py::object {
            // A list cached by a recording step or an earlier read is answered as it is, so every
            // reader shares one list object.
            if (py::dict* live = find_live(self.get()); live && live->contains("processor_result"))
                return (*live)["processor_result"];
            py::object element = py::module_::import("qavo_vodoziv.model.element").attr("Element");
            py::list out;
            // Built through Python's Element.from_dict from the C++ records, then cached so later
            // recording steps append to this same list.
            for (const Value& e : self->processor_result) out.append(element.attr("from_dict")(from_value(e)));
            ensure_live(self)["processor_result"] = out;
            return out;
        });
}
