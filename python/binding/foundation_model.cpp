// Python face of the element records (qavo_vodoziv.model) and the core chunk and media records.
#include <pybind11/stl.h>

#include <unordered_map>

#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace py = pybind11;

namespace qavo::binding {
namespace {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_core::Media;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementMetadata;
using qavo_vodoziv::model::ElementMetadataPtr;

// These are the three declared fields. Every other key is an extra, which is kept in the record by
// name.
bool is_declared(const std::string& key) {
    return key == "source" || key == "source_type" || key == "loaded_datetime";
}

// Only lists and dicts (including their subclasses) are kept as live Python objects, so in-place
// changes to them stay visible through the record.
bool is_container(py::handle obj) { return PyList_Check(obj.ptr()) || PyDict_Check(obj.ptr()); }

/// Keeps (or stops keeping) the Python object given for an extra key.
void remember(const ElementMetadataPtr& record, const std::string& key, py::handle obj) {
    // A list or dict is stored in the record's live map under its key, so later reads answer that
    // same object. For any other value, a previously held object is dropped, so reads see the new
    // value. Passing None, as `__delattr__` does, only drops.
    if (is_container(obj)) {
        ensure_live(record)[py::str(key)] = obj;
    } else if (py::dict* live = find_live(record.get())) {
        if (live->contains(key)) PyDict_DelItemString(live->ptr(), key.c_str());
    }
}

ElementMetadataPtr metadata_from_kwargs(py::handle kwargs) {
    // The first pass turns every keyword into a `Value` and builds the record from the whole map.
    // The second pass attaches the caller's containers for the extra keys. Declared keys are never
    // kept live.
    Value map = Value::object();
    for (auto kv : py::reinterpret_borrow<py::dict>(kwargs))
        map[py::str(kv.first).cast<std::string>()] = element_metadata_value(kv.second);
    auto record = std::make_shared<ElementMetadata>(ElementMetadata::from_value(map));
    for (auto kv : py::reinterpret_borrow<py::dict>(kwargs)) {
        std::string key = py::str(kv.first).cast<std::string>();
        if (!is_declared(key) && is_container(kv.second)) remember(record, key, kv.second);
    }
    return record;
}

ElementMetadataPtr metadata_arg(py::handle obj) {
    // An existing record is used as the same pointer, so elements built from one record share it.
    if (py::isinstance<ElementMetadata>(obj)) return obj.cast<ElementMetadataPtr>();
    if (py::isinstance<py::dict>(obj)) {
        for (auto kv : py::reinterpret_borrow<py::dict>(obj))
            if (!PyUnicode_Check(kv.first.ptr())) throw py::type_error("keywords must be strings");
        return metadata_from_kwargs(obj);
    }
    // Anything that is neither a record nor a dict, None included, raises this validation error.
    throw support::ValidationError(
        "1 validation error for Element\nmetadata\n  Input should be a valid dictionary or instance of "
        "ElementMetadata");
}

std::string text_arg(py::handle obj, const char* field) {
    // Only str and its subclasses pass; there is no coercion. For example, text=5 raises a
    // ValidationError that names "text".
    if (!PyUnicode_Check(obj.ptr()))
        throw support::ValidationError(std::string("1 validation error for Element\n") + field +
                                       "\n  Input should be a valid string");
    return obj.cast<std::string>();
}

std::vector<Element> element_list(py::handle elements) {
    std::vector<Element> out;
    // `len` is taken for `reserve`, so `elements` must support `len` as well as iteration.
    out.reserve(py::len(elements));
    for (auto item : elements) out.push_back(element_from_py(item));
    return out;
}

Chunk chunk_arg(py::handle obj) { return chunk_from_py(obj); }

std::string metadata_repr(const ElementMetadata& m) {
    // The record is synced first so that in-place changes to live containers reach `dump`. The
    // result is "key=repr" pairs joined by spaces, such as "source='a.pdf' source_type='pdf' …".
    sync_metadata(m);
    std::string out;
    const Value dumped = m.dump();
    for (const auto& [k, v] : dumped.items()) {
        if (!out.empty()) out += " ";
        out += k + "=" + support::pyfmt::repr(v);
    }
    return out;
}

/// Pickling with every protocol: the record is rebuilt by `__new__` and `__setstate__` (the
/// default reduction of protocols 0 and 1 would build it without its C++ part).
template <class Cls>
void reduce_by_state(Cls& cls) {
    // The protocol argument is ignored. The tuple tells pickle to call `copyreg.__newobj__(cls)`
    // and then to pass the `__getstate__` result to `__setstate__`, both of which `py::pickle`
    // provides for each class that uses this.
    cls.def("__reduce_ex__", [](py::object self, int) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                              self.attr("__getstate__")());
    });
}

// Answering NotImplemented lets Python try the other operand's comparison instead.
py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

/// A shallow copy: a new record whose lists and maps are the original's own objects.
ElementMetadataPtr metadata_shallow_copy(const ElementMetadataPtr& m) {
    // The record is synced before the copy constructor runs, so the copy starts from the current
    // values.
    sync_metadata(*m);
    auto copy = std::make_shared<ElementMetadata>(*m);
    for (const auto& [key, value] : m->extra().items()) {
        // For each structured extra, the original gets a live object if it has none yet, and the
        // copy's live map points at that same object. For example, appending to `copy.tags` also
        // changes `original.tags`.
        if (!value.is_structured()) continue;
        py::dict& live = ensure_live(m);
        py::str k(key);
        if (!live.contains(k)) live[k] = from_value(value);
        ensure_live(copy)[k] = live[k];
    }
    return copy;
}

// The deep copy round-trips through `metadata_dump`, so no live object is shared; containers are
// rebuilt on first read.
ElementMetadataPtr metadata_deep_copy(const ElementMetadata& m) { return std::make_shared<ElementMetadata>(
    ElementMetadata::from_value(metadata_dump(m))); }

/// `model_copy`: a new element sharing the metadata record, or holding a deep copy of it
/// (through `copy.deepcopy`, so that elements sharing one record still share its copy).
std::shared_ptr<Element> element_copy(const Element& e, py::handle update, bool deep, py::dict memo) {
    // The element copy constructor keeps the same metadata pointer, so a shallow copy shares the
    // record.
    auto copy = std::make_shared<Element>(e);
    if (deep && e.metadata)
        copy->metadata = py::module_::import("copy").attr("deepcopy")(py::cast(e.metadata), memo).cast<ElementMetadataPtr>();
    if (update.is_none()) return copy;
    // Update keys other than `text`, `structure` and `metadata` are ignored. Values are checked
    // the same way the constructor checks them.
    for (auto kv : py::dict(py::reinterpret_borrow<py::object>(update))) {
        std::string key = py::str(kv.first);
        // Fields given here are taken as they are, as the record's copy does.
        if (key == "text") copy->text = text_arg(kv.second, "text");
        else if (key == "structure") copy->structure = text_arg(kv.second, "structure");
        else if (key == "metadata") copy->metadata = metadata_arg(kv.second);
    }
    return copy;
}

void set_metadata_attr(const ElementMetadataPtr& x, const std::string& name, py::handle value) {
    // Declared fields must be str; for example, `m.source = 5` raises a ValidationError that names
    // "source".
    if (is_declared(name)) {
        x->set(name, Value(text_arg(value, name.c_str())));
        return;
    }
    // An extra is stored as a `Value`, and a list or dict is also kept live. For example, after
    // `m.tags = ["a"]`, `m.tags` answers that same list.
    x->set(name, element_metadata_value(value));
    remember(x, name, value);
}

}  // namespace

}  // namespace qavo::binding

namespace {

/// The core chunk record, whose metadata map Python holds once read.
void bind_chunk(py::module_& m) {
    using namespace qavo::binding;

    // `content` is required; `metadata` and `id` are optional. All three are keyword-only.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"content", "str", qavo::support::kRequired},
                                {"metadata", "Optional[Mapping[str, Any]]", nullptr},
                                {"id", "Optional[str]", nullptr}}
            .keyword_only();
    auto chunk = bind_class<Chunk>(m, "qavo_vodoziv.platform.qavo_core.schema", "Chunk",
                                   "A chunk as search stores keep it: id, content text and a metadata map.");
    chunk.def(py::init([](std::string content, py::handle metadata, py::handle id) {
                  auto c = std::make_shared<Chunk>();
                  c->content = std::move(content);
                  // No metadata gives an empty map. An `id` of None leaves the `id` the `Chunk`
                  // has by default.
                  c->metadata = metadata.is_none() ? Value::object() : element_metadata_value(metadata);
                  if (!id.is_none()) c->id = py::str(id).cast<std::string>();
                  // A given list or dict is kept, so `chunk.metadata` answers the very object
                  // passed in.
                  if (is_container(metadata)) ensure_live(c)["metadata"] = metadata;
                  return c;
              }),
              settings(kSettings))
        .def_readwrite("id", &Chunk::id)
        .def_readwrite("content", &Chunk::content)
        .def_property(
            "metadata",
            [](const std::shared_ptr<Chunk>& c) -> py::object {
                // The map read is the stored one: changes made to it in place are the chunk's.
                if (py::dict* live = find_live(c.get())) {
                    // The first read converts the map and stores the result, so repeated reads
                    // answer the same dict.
                    PyObject* held = PyDict_GetItemString(live->ptr(), "metadata");
                    if (held != nullptr) return py::reinterpret_borrow<py::object>(held);
                }
                py::object out = from_value(c->metadata);
                ensure_live(c)["metadata"] = out;
                return out;
            },
            [](const std::shared_ptr<Chunk>& c, py::handle v) {
                // Setting a non-container drops the held map, so the next read converts
                // `c->metadata` afresh.
                c->metadata = element_metadata_value(v);
                if (is_container(v)) ensure_live(c)["metadata"] = v;
                else if (py::dict* live = find_live(c.get())) PyDict_DelItemString(live->ptr(), "metadata");
            })
        .def("model_dump", [](const Chunk& c) {
            // The chunk is synced first so that in-place changes to the held dict are included.
            sync_chunk(c);
            py::dict d;
            d["id"] = c.id;
            d["content"] = c.content;
            d["metadata"] = from_value(c.metadata);
            return d;
        })
        .def(py::pickle(
            [](const Chunk& c) {
                sync_chunk(c);
                // The state is (id, content, metadata). Unpickling builds a new chunk with no held
                // map; one is made on the first read.
                return py::make_tuple(c.id, c.content, from_value(c.metadata));
            },
            [](py::tuple t) {
                auto c = std::make_shared<Chunk>();
                c->id = t[0].cast<std::string>();
                c->content = t[1].cast<std::string>();
                c->metadata = to_value(t[2]);
                return c;
            }))
        .def("__eq__",
             [](const Chunk& a, py::handle b) -> py::object {
                 if (!py::isinstance<Chunk>(b)) return not_implemented();
                 const auto& c = b.cast<Chunk&>();
                 // Both chunks are synced before comparing, so in-place edits on either side
                 // count.
                 sync_chunk(a);
                 sync_chunk(c);
                 return py::bool_(a.id == c.id && a.content == c.content && a.metadata == c.metadata);
             })
        .def("__repr__", [](const Chunk& c) {
            sync_chunk(c);
            return "Chunk(id=" + qavo::support::pyfmt::repr_str(c.id) + ", content=" + qavo::support::pyfmt::repr_str(c.content) +
                   ", metadata=" + qavo::support::pyfmt::repr(c.metadata) + ")";
        });

    chunk.def("__copy__", [](const std::shared_ptr<Chunk>& c) {
        // A shallow copy shares the metadata map Python holds.
        auto copy = std::make_shared<Chunk>(*c);
        sync_chunk(*c);
        // The copy constructor ran before the sync, so `metadata` is assigned again here to take
        // the synced value.
        copy->metadata = c->metadata;
        if (py::dict* live = find_live(c.get()))
            if (PyObject* held = PyDict_GetItemString(live->ptr(), "metadata"))
                ensure_live(copy)["metadata"] = py::handle(held);
        return copy;
    });
    reduce_by_state(chunk);
    def_model_protocol(chunk);
}

/// The core media record.
void bind_media(py::module_& m) {
    using namespace qavo::binding;

    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"media_type", "str", qavo::support::kRequired}, {"media_content", "str", qavo::support::kRequired},
                                {"media_content_type", "str", qavo::support::kRequired}}
            .keyword_only();
    auto media = bind_class<Media>(m, "qavo_vodoziv.platform.qavo_core.schema", "Media",
                                   "A medium attached to an element. The id is the media type, \"_\" and 32 hex digits.");
    media.def_static("create", &Media::create, py::arg("media_type"), py::arg("media_content"),
                     py::arg("media_content_type"),
                     "Builds a media record with a new id (\"<media_type>_\" and 32 hexadecimal digits) from its type, "
                     "content and content type.")
        .def(py::init([](std::string media_type, std::string media_content, std::string media_content_type) {
                 // Each construction goes through `Media::create` and so gets a fresh id.
                 // Unpickling below bypasses `create` and keeps the stored `media_id`.
                 return std::make_shared<Media>(Media::create(std::move(media_type), std::move(media_content),
                                                              std::move(media_content_type)));
             }),
             settings(kSettings))
        .def_readonly("media_id", &Media::media_id)
        .def_readonly("media_type", &Media::media_type)
        .def_readonly("media_content", &Media::media_content)
        .def_readonly("media_content_type", &Media::media_content_type)
        .def("model_dump", [](const Media& x) { return from_value(x.dump()); })
        .def(py::pickle([](const Media& x) { return from_value(x.dump()); },
                        [](py::object state) {
                            // The state must be a dict holding all four keys, as `dump` produces.
                            py::dict d = state;
                            auto x = std::make_shared<Media>();
                            x->media_id = d["media_id"].cast<std::string>();
                            x->media_type = d["media_type"].cast<std::string>();
                            x->media_content = d["media_content"].cast<std::string>();
                            x->media_content_type = d["media_content_type"].cast<std::string>();
                            return x;
                        }))
        .def("__eq__", [](const Media& a, py::handle b) -> py::object {
            if (!py::isinstance<Media>(b)) return not_implemented();
            // Equality compares whole dumps, `media_id` included, so two records with the same
            // content but different ids are unequal.
            return py::bool_(a.dump() == b.cast<Media&>().dump());
        });

    reduce_by_state(media);
    def_model_protocol(media);
}

/// The element metadata record: three declared fields and any others by name.
void bind_element_metadata(py::module_& m) {
    using namespace qavo::binding;

    auto meta = bind_class<ElementMetadata>(m, "qavo_vodoziv.model.element_metadata", "ElementMetadata",
        "`source`, `source_type` and `loaded_datetime` first; extra keys in first-set order. Setting an "
        "existing key keeps its place.");
    // The three declared fields by keyword, and any further key as an extra one.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"source", "str", qavo::support::kRequired},
                                {"source_type", "str", qavo::support::kRequired},
                                {"loaded_datetime", "str", qavo::support::kRequired}}
            .keyword_only()
            .with_others();
    // The constructor shares the two-pass build with pickling, so extras given here are stored and
    // their containers kept live.
    meta.def(py::init([](py::kwargs kwargs) { return metadata_from_kwargs(kwargs); }), settings(kSettings))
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
             [](const ElementMetadataPtr& x, const std::string& name) -> py::object {
                 // Python calls `__getattr__` only after normal lookup fails, so declared fields
                 // come from the properties above. An extra answers its held object if there is
                 // one; otherwise its value is converted, and a structured result is stored so
                 // repeated reads share it.
                 if (py::dict* live = find_live(x.get())) {
                     PyObject* held = PyDict_GetItemString(live->ptr(), name.c_str());
                     if (held != nullptr) return py::reinterpret_borrow<py::object>(held);
                 }
                 const Value* v = x->find(name);
                 // An unknown name raises AttributeError, which makes `hasattr` answer False.
                 if (v == nullptr) throw py::attribute_error("'ElementMetadata' object has no attribute '" + name + "'");
                 py::object out = from_value(*v);
                 if (v->is_structured()) ensure_live(x)[py::str(name)] = out;
                 return out;
             })
        .def("__setattr__",
             [](const ElementMetadataPtr& x, const std::string& name, py::handle value) {
                 set_metadata_attr(x, name, value);
             })
        .def("__delattr__",
             [](const ElementMetadataPtr& x, const std::string& name) {
                 // Deleting a missing key raises. After a successful erase, any held container is
                 // dropped.
                 if (!x->erase(name)) throw py::attribute_error(name);
                 remember(x, name, py::none());
             })
        .def("model_dump", [](const ElementMetadata& x) { return from_value(metadata_dump(x)); })
        .def(
            "model_copy",
            [](const ElementMetadataPtr& x, py::object update, bool deep) {
                // The update is applied to the copy through `set_metadata_attr`, so declared
                // fields must be str and containers become live on the copy.
                auto copy = deep ? metadata_deep_copy(*x) : metadata_shallow_copy(x);
                if (!update.is_none())
                    for (auto kv : py::dict(update)) set_metadata_attr(copy, py::str(kv.first), kv.second);
                return copy;
            },
            py::kw_only(), py::arg("update") = py::none(), py::arg("deep") = false)
        .def("__copy__", [](const ElementMetadataPtr& x) { return metadata_shallow_copy(x); })
        .def("__deepcopy__", [](const ElementMetadata& x, py::handle) { return metadata_deep_copy(x); },
             py::arg("memo"))
        .def(py::pickle([](const ElementMetadata& x) { return from_value(metadata_dump(x)); },
                        [](py::object state) { return metadata_from_kwargs(py::dict(state)); }))
        .def("__eq__",
             [](const ElementMetadata& a, py::handle b) -> py::object {
                 if (!py::isinstance<ElementMetadata>(b)) return not_implemented();
                 return py::bool_(metadata_dump(a) == metadata_dump(b.cast<ElementMetadata&>()));
             })
        .def("__repr__", [](const ElementMetadata& x) { return "ElementMetadata(" + metadata_repr(x) + ")"; })
        .def("__str__", [](const ElementMetadata& x) { return metadata_repr(x); });
    // Setting `__hash__` to None makes records unhashable, which fits a mutable type with a
    // value-based `__eq__`.
    meta.attr("__hash__") = py::none();
    reduce_by_state(meta);
    def_model_protocol(meta);
}

/// The element record and its conversions to maps and chunks.
void bind_element(py::module_& m) {
    using namespace qavo::binding;

    // `structure` defaults to `UNCATEGORIZED_TEXT`; `text` and `metadata` are required.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"text", "str", qavo::support::kRequired},
                                {"structure", "str", qavo_vodoziv::model::UNCATEGORIZED_TEXT},
                                {"metadata", "Union[ElementMetadata, Mapping[str, Any]]", qavo::support::kRequired}}
            .keyword_only();
    auto element = bind_class<Element>(m, "qavo_vodoziv.model.element", "Element",
                                       "One piece of a document. Elements built from one metadata record share it.");
    element
        .def(py::init([](py::handle text, py::handle structure, py::handle metadata, py::kwargs) {
                 // Undeclared keywords are dropped, as the record's default configuration does.
                 std::string t = text_arg(text, "text");
                 // Both text fields are checked as str before the metadata is touched, so a bad
                 // text raises first.
                 std::string s = text_arg(structure, "structure");
                 return std::make_shared<Element>(std::move(t), std::move(s), metadata_arg(metadata));
             }),
             settings(kSettings))
        .def_readwrite("text", &Element::text)
        .def_readwrite("structure", &Element::structure)
        .def_property(
            "metadata", [](const Element& e) { return e.metadata; },
            [](Element& e, py::handle v) { e.metadata = metadata_arg(v); })
        .def("model_dump",
             [](const Element& e) { return from_value(element_dump(e)); })
        .def(
            "model_copy",
            [](const Element& e, py::object update, bool deep) { return element_copy(e, update, deep, py::dict()); },
            py::kw_only(), py::arg("update") = py::none(), py::arg("deep") = false)
        .def("__copy__", [](const Element& e) { return std::make_shared<Element>(e); })
        .def("__deepcopy__", [](const Element& e, py::dict memo) { return element_copy(e, py::none(), true, memo); },
             py::arg("memo"))
        .def(py::pickle([](const Element& e) { return from_value(element_dump(e)); },
                        [](py::object state) { return std::make_shared<Element>(Element::from_dict(to_value(state))); }))
        .def_static(
            "to_list_dict",
            [](py::handle elements) {
                // Read the records in place (no copies), then build the maps without the GIL.
                std::vector<const Element*> list;
                list.reserve(py::len(elements));
                for (auto item : elements) {
                    // A non-Element item raises during this cast, before the GIL is released. Each
                    // element is synced here because `to_dict` then runs without the GIL.
                    list.push_back(&item.cast<const Element&>());
                    sync_element(*list.back());
                }
                Value out = without_gil([&] {
                    Value maps = Value::array();
                    maps.get_ref<Value::array_t&>().reserve(list.size());
                    for (const Element* e : list) maps.push_back(e->to_dict());
                    return maps;
                });
                return from_value(out);
            },
            py::arg("elements"),
            "Answers the element records of `elements` as element maps, in order.")
        .def_static(
            "from_dict",
            [](py::handle element) {
                // Only a dict is accepted; any other mapping raises TypeError.
                if (!py::isinstance<py::dict>(element)) throw py::type_error("element must be a dict");
                return Element::from_dict(to_value(element));
            },
            py::arg("element"),
            "Builds one element record from an element map (\"text\", \"structure\", \"metadata\").")
        .def_static(
            "from_list_dict",
            [](py::handle elements) {
                // The conversion reads Python objects, so it runs with the GIL held; only the
                // parse runs without it.
                Value v = to_value(elements);
                return without_gil([&] { return Element::from_list_dict(v); });
            },
            py::arg("elements"),
            "Builds element records from a list of element maps, in order; the first map that does not "
            "convert raises.")
        .def("to_chunk", [](const Element& e) {
            // The element is synced so that live metadata changes reach the chunk.
            sync_element(e);
            return e.to_chunk();
        },
            "Answers the element as a `Chunk` record: its text as content, its metadata map and its chunk id.")
        .def_static("from_chunk", [](py::handle c) { return Element::from_chunk(chunk_arg(c)); }, py::arg("chunk"),
                    "Builds an element record from a `Chunk` record (content as text, metadata, structure from the "
                    "metadata).")
        .def_static(
            "to_list_chunk", [](py::handle elements) { return Element::to_list_chunk(element_list(elements)); },
            py::arg("elements"),
            "Answers `Chunk` records for a list of element records, in order.")
        .def_static(
            "from_list_chunk",
            [](py::handle chunks) {
                std::vector<Chunk> list;
                // Each item goes through `chunk_from_py`; the first one that fails stops the whole
                // list.
                for (auto c : chunks) list.push_back(chunk_arg(c));
                return Element::from_list_chunk(list);
            },
            py::arg("chunks"),
            "Builds element records from a list of `Chunk` records, in order.")
        .def("__eq__",
             [](const Element& a, py::handle b) -> py::object {
                 if (!py::isinstance<Element>(b)) return not_implemented();
                 // Equality compares whole dumps, metadata included.
                 return py::bool_(element_dump(a) == element_dump(b.cast<Element&>()));
             })
        .def("__repr__", [](const Element& e) {
            // An element without metadata shows empty "ElementMetadata()".
            return "Element(text=" + qavo::support::pyfmt::repr_str(e.text) +
                   ", structure=" + qavo::support::pyfmt::repr_str(e.structure) + ", metadata=ElementMetadata(" +
                   (e.metadata ? metadata_repr(*e.metadata) : std::string()) + "))";
        });
    element.attr("__hash__") = py::none();
    reduce_by_state(element);
    def_model_protocol(element);
}

/// The chunk metadata helpers of qavo_vodoziv.chunker.utils.
void bind_chunker_utils_functions(py::module_& m) {
    using namespace qavo::binding;

    auto chunker_utils = core_module(m, "qavo_vodoziv.chunker.utils");
    // The value is copied into the module once, when binding runs.
    chunker_utils.attr("ORIGINAL_FILE_METADATA") = qavo_vodoziv::chunker::ORIGINAL_FILE_METADATA;
    chunker_utils.def(
        "create_base_chunk_metadata",
        [](py::handle metadata) {
            // A non-record raises an AttributeError worded as the missing `source` attribute would
            // be.
            if (!py::isinstance<ElementMetadata>(metadata))
                throw py::attribute_error("'" + qavo::binding::type_name(metadata) +
                                          "' object has no attribute 'source'");
            // The record is synced so that the chunk metadata is built from current values.
            sync_metadata(metadata.cast<ElementMetadata&>());
            return std::make_shared<ElementMetadata>(
                qavo_vodoziv::chunker::create_base_chunk_metadata(metadata.cast<ElementMetadata&>()));
        },
        py::arg("metadata"));
}

}  // namespace

void init_foundation_model(py::module_& m) {
    // Core records first: the element's chunk conversions answer them.
    bind_chunk(m);
    bind_media(m);
    bind_element_metadata(m);
    bind_element(m);
    bind_chunker_utils_functions(m);
}
