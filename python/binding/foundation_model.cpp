// Python face of the element records (qavo_vodoziv.model) and the core chunk and media records.
#include <pybind11/stl.h>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "stage_binding.hpp"
#include "support/errors.hpp"
#include "support/pyfmt.hpp"

namespace py = pybind11;

namespace qavo::binding {
namespace {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_core::Media;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementMetadata;
using qavo_vodoziv::model::ElementMetadataPtr;

bool is_declared(const std::string& key) {
    return key == "source" || key == "source_type" || key == "loaded_datetime";
}

/// A metadata value from Python: records nested as values become their dumps.
Value metadata_value(py::handle obj) {
    if (py::isinstance<ElementMetadata>(obj)) return obj.cast<ElementMetadata&>().dump();
    if (py::isinstance<Element>(obj)) return obj.cast<Element&>().to_dict();
    return to_value(obj);
}

ElementMetadataPtr metadata_from_kwargs(const py::kwargs& kwargs) {
    Value map = Value::object();
    for (auto kv : kwargs) map[py::str(kv.first).cast<std::string>()] = metadata_value(kv.second);
    return std::make_shared<ElementMetadata>(ElementMetadata::from_value(map));
}

ElementMetadataPtr metadata_arg(py::handle obj) {
    if (py::isinstance<ElementMetadata>(obj)) return obj.cast<ElementMetadataPtr>();
    if (py::isinstance<py::dict>(obj)) {
        for (auto kv : py::reinterpret_borrow<py::dict>(obj))
            if (!PyUnicode_Check(kv.first.ptr())) throw py::type_error("keywords must be strings");
        return std::make_shared<ElementMetadata>(ElementMetadata::from_value(to_value(obj)));
    }
    throw support::ValidationError(
        "1 validation error for Element\nmetadata\n  Input should be a valid dictionary or instance of "
        "ElementMetadata");
}

std::string text_arg(py::handle obj, const char* field) {
    if (!PyUnicode_Check(obj.ptr()))
        throw support::ValidationError(std::string("1 validation error for Element\n") + field +
                                       "\n  Input should be a valid string");
    return obj.cast<std::string>();
}

std::vector<Element> element_list(py::handle elements) {
    std::vector<Element> out;
    out.reserve(py::len(elements));
    for (auto item : elements) out.push_back(item.cast<Element>());
    return out;
}

Chunk chunk_arg(py::handle obj) { return obj.cast<Chunk>(); }

std::string metadata_repr(const ElementMetadata& m) {
    std::string out;
    const Value dumped = m.dump();
    for (const auto& [k, v] : dumped.items()) {
        if (!out.empty()) out += " ";
        out += k + "=" + support::pyfmt::repr(v);
    }
    return out;
}

}  // namespace
}  // namespace qavo::binding

void init_foundation_model(py::module_& m) {
    using namespace qavo::binding;

    // Core records first: the element's chunk conversions answer them.
    auto chunk = bind_class<Chunk>(m, "qavo_vodoziv.platform.qavo_core.schema", "Chunk");
    chunk.def(py::init([](std::string content, py::handle metadata, py::handle id) {
                  auto c = std::make_shared<Chunk>();
                  c->content = std::move(content);
                  c->metadata = metadata.is_none() ? Value::object() : to_value(metadata);
                  if (!id.is_none()) c->id = py::str(id).cast<std::string>();
                  return c;
              }),
              py::kw_only(), py::arg("content"), py::arg("metadata") = py::none(), py::arg("id") = py::none())
        .def_readwrite("id", &Chunk::id)
        .def_readwrite("content", &Chunk::content)
        .def_property(
            "metadata", [](const Chunk& c) { return from_value(c.metadata); },
            [](Chunk& c, py::handle v) { c.metadata = to_value(v); })
        .def("model_dump", [](const Chunk& c) {
            py::dict d;
            d["id"] = c.id;
            d["content"] = c.content;
            d["metadata"] = from_value(c.metadata);
            return d;
        })
        .def("__repr__", [](const Chunk& c) {
            return "Chunk(id=" + qavo::support::pyfmt::repr_str(c.id) + ", content=" + qavo::support::pyfmt::repr_str(c.content) +
                   ", metadata=" + qavo::support::pyfmt::repr(c.metadata) + ")";
        });

    auto media = bind_class<Media>(m, "qavo_vodoziv.platform.qavo_core.schema", "Media");
    media.def_static("create", &Media::create, py::arg("media_type"), py::arg("media_content"),
                     py::arg("media_content_type"))
        .def(py::init([](std::string media_type, std::string media_content, std::string media_content_type) {
                 return std::make_shared<Media>(Media::create(std::move(media_type), std::move(media_content),
                                                              std::move(media_content_type)));
             }),
             py::kw_only(), py::arg("media_type"), py::arg("media_content"), py::arg("media_content_type"))
        .def_readonly("media_id", &Media::media_id)
        .def_readonly("media_type", &Media::media_type)
        .def_readonly("media_content", &Media::media_content)
        .def_readonly("media_content_type", &Media::media_content_type)
        .def("model_dump", [](const Media& x) { return from_value(x.dump()); });

    auto meta = bind_class<ElementMetadata>(m, "qavo_vodoziv.model.element_metadata", "ElementMetadata");
    meta.def(py::init([](py::kwargs kwargs) { return metadata_from_kwargs(kwargs); }))
        .def_property(
            "source", [](const ElementMetadata& x) { return x.source; },
            [](ElementMetadata& x, std::string v) { x.source = std::move(v); })
        .def_property(
            "source_type", [](const ElementMetadata& x) { return x.source_type; },
            [](ElementMetadata& x, std::string v) { x.source_type = std::move(v); })
        .def_property(
            "loaded_datetime", [](const ElementMetadata& x) { return x.loaded_datetime; },
            [](ElementMetadata& x, std::string v) { x.loaded_datetime = std::move(v); })
        .def("__getattr__",
             [](const ElementMetadata& x, const std::string& name) -> py::object {
                 if (const Value* v = x.find(name)) return from_value(*v);
                 throw py::attribute_error("'ElementMetadata' object has no attribute '" + name + "'");
             })
        .def("__setattr__",
             [](py::object self, const std::string& name, py::handle value) {
                 auto& x = self.cast<ElementMetadata&>();
                 if (is_declared(name)) {
                     x.set(name, Value(text_arg(value, name.c_str())));
                     return;
                 }
                 x.set(name, metadata_value(value));
             })
        .def("__delattr__",
             [](ElementMetadata& x, const std::string& name) {
                 if (!x.erase(name)) throw py::attribute_error(name);
             })
        .def("model_dump", [](const ElementMetadata& x) { return from_value(x.dump()); })
        .def("__eq__",
             [](const ElementMetadata& a, py::handle b) {
                 return py::isinstance<ElementMetadata>(b) && a.dump() == b.cast<ElementMetadata&>().dump();
             })
        .def("__repr__", [](const ElementMetadata& x) { return "ElementMetadata(" + metadata_repr(x) + ")"; })
        .def("__str__", [](const ElementMetadata& x) { return metadata_repr(x); });
    meta.attr("__hash__") = py::none();

    auto element = bind_class<Element>(m, "qavo_vodoziv.model.element", "Element");
    element
        .def(py::init([](py::handle text, py::handle structure, py::handle metadata, py::kwargs) {
                 // Undeclared keywords are dropped, as the record's default configuration does.
                 std::string t = text_arg(text, "text");
                 std::string s = text_arg(structure, "structure");
                 return std::make_shared<Element>(std::move(t), std::move(s), metadata_arg(metadata));
             }),
             py::kw_only(), py::arg("text"), py::arg("structure") = qavo_vodoziv::model::UNCATEGORIZED_TEXT,
             py::arg("metadata"))
        .def_readwrite("text", &Element::text)
        .def_readwrite("structure", &Element::structure)
        .def_property(
            "metadata", [](const Element& e) { return e.metadata; },
            [](Element& e, py::handle v) { e.metadata = metadata_arg(v); })
        .def("model_dump",
             [](const Element& e) { return from_value(e.to_dict()); })
        .def_static(
            "to_list_dict",
            [](py::handle elements) {
                // Read the records in place (no copies), then build the maps without the GIL.
                std::vector<const Element*> list;
                list.reserve(py::len(elements));
                for (auto item : elements) list.push_back(&item.cast<const Element&>());
                Value out = without_gil([&] {
                    Value maps = Value::array();
                    maps.get_ref<Value::array_t&>().reserve(list.size());
                    for (const Element* e : list) maps.push_back(e->to_dict());
                    return maps;
                });
                return from_value(out);
            },
            py::arg("elements"))
        .def_static(
            "from_dict",
            [](py::handle element) {
                if (!py::isinstance<py::dict>(element)) throw py::type_error("element must be a dict");
                py::dict d = py::reinterpret_borrow<py::dict>(element);
                if (!d.contains("text")) throw py::key_error("text");
                if (!d.contains("metadata")) throw py::key_error("metadata");
                py::handle md = d["metadata"];
                if (!py::isinstance<py::dict>(md))
                    throw py::type_error("argument after ** must be a mapping, not " +
                                         py::str(md.get_type().attr("__name__")).cast<std::string>());
                return Element::from_dict(to_value(element));
            },
            py::arg("element"))
        .def_static(
            "from_list_dict",
            [](py::handle elements) {
                Value v = to_value(elements);
                return without_gil([&] { return Element::from_list_dict(v); });
            },
            py::arg("elements"))
        .def("to_chunk", &Element::to_chunk)
        .def_static("from_chunk", [](py::handle c) { return Element::from_chunk(chunk_arg(c)); }, py::arg("chunk"))
        .def_static(
            "to_list_chunk", [](py::handle elements) { return Element::to_list_chunk(element_list(elements)); },
            py::arg("elements"))
        .def_static(
            "from_list_chunk",
            [](py::handle chunks) {
                std::vector<Chunk> list;
                for (auto c : chunks) list.push_back(chunk_arg(c));
                return Element::from_list_chunk(list);
            },
            py::arg("chunks"))
        .def("__eq__",
             [](const Element& a, py::handle b) {
                 if (!py::isinstance<Element>(b)) return false;
                 return a.to_dict() == b.cast<Element&>().to_dict();
             })
        .def("__repr__", [](const Element& e) {
            return "Element(text=" + qavo::support::pyfmt::repr_str(e.text) +
                   ", structure=" + qavo::support::pyfmt::repr_str(e.structure) + ", metadata=ElementMetadata(" +
                   (e.metadata ? metadata_repr(*e.metadata) : std::string()) + "))";
        });
    element.attr("__hash__") = py::none();

    auto chunker_utils = core_module(m, "qavo_vodoziv.chunker.utils");
    chunker_utils.attr("ORIGINAL_FILE_METADATA") = qavo_vodoziv::chunker::ORIGINAL_FILE_METADATA;
    chunker_utils.def(
        "create_base_chunk_metadata",
        [](py::handle metadata) {
            if (!py::isinstance<ElementMetadata>(metadata))
                throw py::attribute_error("'" + py::str(metadata.get_type().attr("__name__")).cast<std::string>() +
                                          "' object has no attribute 'source'");
            return std::make_shared<ElementMetadata>(
                qavo_vodoziv::chunker::create_base_chunk_metadata(metadata.cast<ElementMetadata&>()));
        },
        py::arg("metadata"));
}
