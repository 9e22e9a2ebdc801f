// Python binding of the structured-element chunker, the table chunker, the recursive text
// splitter, the default chunk enricher and the table caption parser.
#include <pybind11/functional.h>

#include "base/one_byte_text.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"

#include "qavo_vodoziv/chunker/structured_element/chunk_enricher.hpp"
#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"
#include "qavo_vodoziv/chunker/table/table_chunker.hpp"
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"
#include "support/core/errors.hpp"

namespace py = pybind11;
namespace se = qavo_vodoziv::chunker::structured_element;
namespace tc = qavo_vodoziv::chunker::table;
namespace tp = qavo_vodoziv::parser::table;
using qavo::binding::call_host;
using qavo::binding::PyRef;
using qavo::binding::element_from_py;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::model::Element;

namespace {

// Dotted Python module names used by the bindings below. Each is handed to `core_module`,
// `bind_class`, `bind_chunker` or `bind_parser` as the module a binding belongs to. The free
// functions made here also take it as their `__module__`.
constexpr const char* kChunkerModule = "qavo_vodoziv.chunker.structured_element.structured_element_chunker";
constexpr const char* kEnricherModule = "qavo_vodoziv.chunker.structured_element.chunk_enricher";
constexpr const char* kSplitterModule = "qavo_vodoziv.chunker.structured_element.text_splitter";
constexpr const char* kTableModule = "qavo_vodoziv.chunker.table.table_chunker";
constexpr const char* kCaptionModule = "qavo_vodoziv.parser.table.table_caption_parser";

/// A host's splitter object: anything with `split_text`, its settings read from the private
/// attributes a recursive splitter has, when present.
class PySplitter : public se::TextSplitter {
public:
    // The host object is held through a shared PyRef, so every copy of this splitter refers to the
    // same Python object.
    explicit PySplitter(py::object obj) : obj_(std::make_shared<PyRef>(std::move(obj))) {}

    // Holds the GIL for the whole call and runs the host's `split_text` inside `call_host`. It
    // then casts each item of whatever iterable comes back to std::string, so an item that is
    // neither str nor bytes fails the cast.
    std::vector<std::string> split_text(const std::string& text) const override {
        qavo::binding::GilAcquire gil;
        py::object pieces = call_host([&] { return obj_->get().attr("split_text")(text); });
        std::vector<std::string> out;
        for (py::handle piece : pieces) out.push_back(piece.cast<std::string>());
        return out;
    }
    // Both settings come from the private attributes a recursive splitter exposes. They are
    // nullopt when the host object has no such attribute, and a value that is not an int raises
    // from the cast.
    std::optional<long long> chunk_size() const override { return integer("_chunk_size"); }
    std::optional<long long> chunk_overlap() const override { return integer("_chunk_overlap"); }
    // Like `integer`, but for `_separators`, which must cast to a list of str.
    std::optional<std::vector<std::string>> separators() const override {
        qavo::binding::GilAcquire gil;
        py::object obj = obj_->get();
        if (!py::hasattr(obj, "_separators")) return std::nullopt;
        return obj.attr("_separators").cast<std::vector<std::string>>();
    }
    // The host object itself, which `splitter_object` hands back so that a host splitter given to
    // a chunker reads back as the same Python object.
    py::object object() const { return obj_->get(); }

private:
    // Holds a GilAcquire for the body, as each method here that touches the host object does. A
    // missing attribute answers nullopt rather than raising.
    std::optional<long long> integer(const char* name) const {
        qavo::binding::GilAcquire gil;
        py::object obj = obj_->get();
        if (!py::hasattr(obj, name)) return std::nullopt;
        return obj.attr(name).cast<long long>();
    }
    std::shared_ptr<PyRef> obj_;
};

/// A host's table chunker: its `chunk` through the shared stage adapter, its settings read
/// from its attributes when present.
class PyTableChunker : public qavo_vodoziv::chunker::BaseChunker, public tc::HasTableChunkerSettings {
public:
    // `inner` is the chunker `as_chunker` made from the same host object and does the actual
    // chunking. The class name is read once here, so `class_name` later needs no Python call.
    PyTableChunker(py::object obj, qavo_vodoziv::chunker::BaseChunkerPtr inner)
        : inner_(std::move(inner)), obj_(std::make_shared<PyRef>(obj)),
          class_name_(qavo::binding::type_name(obj)) {}
    // Chunking is forwarded unchanged to the adapter; only the settings are read from the host
    // object.
    Value chunk(Value elements, const Kwargs& kwargs) override { return inner_->chunk(std::move(elements), kwargs); }
    std::string class_name() const override { return class_name_; }
    // Starts from a default TableChunkerSettings, and each attribute present on the host overrides
    // one field. `table_format` is taken through `str()`, so any object gives text. `chunk_size`
    // and `chunk_overlap` must cast to int or the cast raises.
    tc::TableChunkerSettings table_chunker_settings() const override {
        qavo::binding::GilAcquire gil;
        py::object obj = obj_->get();
        tc::TableChunkerSettings s;
        if (py::hasattr(obj, "chunk_size")) s.chunk_size = obj.attr("chunk_size").cast<long long>();
        if (py::hasattr(obj, "chunk_overlap")) s.chunk_overlap = obj.attr("chunk_overlap").cast<long long>();
        if (py::hasattr(obj, "table_format")) s.table_format = py::str(obj.attr("table_format")).cast<std::string>();
        return s;
    }
    py::object object() const { return obj_->get(); }

private:
    // The stage adapter over the host object that `chunk` forwards to.
    qavo_vodoziv::chunker::BaseChunkerPtr inner_;
    // Shared so that copies of this wrapper keep one reference to the host object.
    std::shared_ptr<PyRef> obj_;
    // Cached at construction; see `class_name`.
    std::string class_name_;
};

// Turns the `text_splitter` argument into a C++ splitter. None gives null, which the settings
// describe as the class's default splitter. A bound native splitter is used through its own shared
// pointer, so splitting makes no Python calls. Any other object is wrapped as a PySplitter;
// whether it has `split_text` is only found out when the chunker calls it.
se::TextSplitterPtr splitter_arg(py::handle obj) {
    if (obj.is_none()) return nullptr;
    if (py::isinstance<se::RecursiveCharacterTextSplitter>(obj))
        return obj.cast<std::shared_ptr<se::RecursiveCharacterTextSplitter>>();
    return std::make_shared<PySplitter>(py::reinterpret_borrow<py::object>(obj));
}

// Turns the `table_chunker` argument into a C++ chunker. A chunker from `as_chunker` that already
// answers HasTableChunkerSettings is used as it is. Any other chunker is wrapped so that its
// settings can be read from the host object's attributes, while its chunking still goes through
// the adapter.
qavo_vodoziv::chunker::BaseChunkerPtr table_chunker_arg(py::handle obj) {
    if (obj.is_none()) return nullptr;
    qavo_vodoziv::chunker::BaseChunkerPtr chunker = qavo::binding::as_chunker(obj);
    if (dynamic_cast<tc::HasTableChunkerSettings*>(chunker.get()) != nullptr) return chunker;
    return std::make_shared<PyTableChunker>(py::reinterpret_borrow<py::object>(obj), std::move(chunker));
}

// The inverse of `splitter_arg` for reading a splitter back in Python. A wrapped host splitter
// answers its original object. Anything else is cast as the native splitter class, with const
// removed because pybind11 casts non-const holders.
py::object splitter_object(const se::TextSplitterPtr& splitter) {
    if (auto* host = dynamic_cast<const PySplitter*>(splitter.get())) return host->object();
    auto native = std::dynamic_pointer_cast<const se::RecursiveCharacterTextSplitter>(splitter);
    return py::cast(std::const_pointer_cast<se::RecursiveCharacterTextSplitter>(native));
}

// The inverse of `table_chunker_arg`. A wrapped host chunker answers its original object. A native
// TableChunker is cast as that class, so Python sees its settings and steps rather than only the
// base interface. Anything else is cast as a BaseChunker.
py::object chunker_object(const qavo_vodoziv::chunker::BaseChunkerPtr& chunker) {
    if (auto* host = dynamic_cast<const PyTableChunker*>(chunker.get())) return host->object();
    if (auto table = std::dynamic_pointer_cast<tc::TableChunker>(chunker)) return py::cast(table);
    return py::cast(chunker);
}

/// The enricher functions bound here, recognised when a caller passes one of them back.
struct NativeEnrichers {
    // Each bound Python function paired with the C++ enricher it wraps, filled by
    // `bind_chunk_enricher_functions` and searched by identity in `convert_enricher`.
    std::vector<std::pair<py::object, se::ChunkEnricher>> functions;
};
// The registry is never deleted. Destroying its py::objects at static destruction, when the
// interpreter may already be finalized, would touch Python without it.
NativeEnrichers& native_enrichers() {
    static auto* registry = new NativeEnrichers();  // lives as long as the interpreter
    return *registry;
}

/// The checks a Python enricher must pass: two parameters declared `Element` and
/// `list[Element]` (or `List[Element]`), result declared `Element`.
void validate_python_enricher(const py::object& fn) {
    // The GIL is held for the whole check, since every step below calls into Python.
    qavo::binding::GilAcquire gil;
    // Each failure raises the library's ValueError, which ends the check at the first rule broken.
    auto fail = [](const char* message) { throw qavo::support::ValueError(message); };
    // The callable check comes first, because `inspect.signature` would raise its own error on a
    // non-callable.
    if (!PyCallable_Check(fn.ptr())) fail("enrich_chunk must be a callable function.");
    py::module_ inspect = py::module_::import("inspect");
    py::module_ typing = py::module_::import("typing");
    py::object element_type = py::module_::import("qavo_vodoziv.model.element").attr("Element");
    // Exactly two parameters are required; defaults or `*args` do not change the count.
    py::list parameters(inspect.attr("signature")(fn).attr("parameters").attr("values")());
    if (parameters.size() != 2) fail("enrich_chunk must have 2 parameters (chunk, elements).");
    // `typing.get_type_hints` evaluates string annotations, so `"Element"` written as text is
    // checked the same as the class itself. A name it cannot resolve raises from here.
    py::dict hints = typing.attr("get_type_hints")(fn);
    // Answers a null object for a parameter without a hint, which each check below treats as a
    // failure.
    auto hint = [&](py::handle name) -> py::object {
        return hints.contains(name) ? py::object(hints[name]) : py::object();
    };
    // The annotations are looked up by the parameters' own names, so any two names pass.
    py::object first = hint(parameters[0].attr("name"));
    py::object second = hint(parameters[1].attr("name"));
    py::object result = hint(py::str("return"));
    // Compared by identity with the class imported from `qavo_vodoziv.model.element`. A different
    // class of the same name fails.
    if (!first || !first.is(element_type)) fail("The first parameter of enrich_chunk must be Element.");
    py::object builtin_list = py::module_::import("builtins").attr("list");
    // Generic aliases are built anew on each subscription, so the second parameter is compared
    // with `equal` (Python `==`) against both spellings rather than by identity.
    py::object list_of_element = builtin_list.attr("__class_getitem__")(element_type);
    py::object typing_list_of_element = typing.attr("List").attr("__getitem__")(element_type);
    if (!second || !(second.equal(list_of_element) || second.equal(typing_list_of_element)))
        fail("The second parameter of enrich_chunk must be list[Element].");
    if (!result || !result.is(element_type))
        fail("The return type of enrich_chunk must be Element.");
}

/// Replaces a Python "enrich_chunk" keyword argument by the C++ enricher the chunker calls.
void convert_enricher(const py::kwargs& kwargs, Kwargs& k) {
    // An absent keyword leaves `k` as `to_kwargs` built it.
    if (!kwargs.contains("enrich_chunk")) return;
    py::object fn = kwargs["enrich_chunk"];
    if (fn.is_none()) return;  // the chunker rejects null as not callable
    // One of the enrichers bound by this module is recognised by identity and passed as its C++
    // function. Chunks it enriches then cross into Python neither way.
    for (const auto& [native, enricher] : native_enrichers().functions)
        if (fn.is(native)) {
            k.set_handle("enrich_chunk", std::make_shared<se::ChunkEnricher>(enricher));
            return;
        }
    // Any other callable is checked only when the chunker runs `validate`, not here. It is then
    // called back through `enricher` with the GIL taken for each call.
    auto ref = std::make_shared<PyRef>(fn);
    auto argument = std::make_shared<se::ChunkEnricherArgument>();
    argument->validate = [ref] {
        qavo::binding::GilAcquire gil;
        validate_python_enricher(ref->get());
    };
    // Each source element is copied into a new shared record and the chunk is moved into one.
    // Changes the host makes to the source records are therefore not read back; only the returned
    // Element is. An answer that is not an Element raises TypeError before `element_from_py`
    // converts it.
    argument->enricher = [ref](Element chunk, std::span<const Element> elements) -> Element {
        qavo::binding::GilAcquire gil;
        py::list sources;
        for (const Element& e : elements) sources.append(py::cast(std::make_shared<Element>(e)));
        py::object answer =
            call_host([&] { return ref->get()(py::cast(std::make_shared<Element>(std::move(chunk))), sources); });
        if (!py::isinstance<Element>(answer))
            throw qavo::support::TypeError("enrich_chunk must answer an Element");
        return element_from_py(answer);
    };
    k.set_handle("enrich_chunk", argument);
}

/// Replaces Python caption extractors by C++ ones that call them back.
void convert_extractor(const py::kwargs& kwargs, Kwargs& k, const std::string& key) {
    // An absent key leaves `k` unchanged.
    if (!kwargs.contains(key.c_str())) return;
    py::object fn = kwargs[key.c_str()];
    // None removes the key from `k`, so the parser proceeds as if the option had not been given.
    if (fn.is_none()) {
        k.erase(key);
        return;
    }
    // The wrapper takes the GIL on each call. The host may answer any sequence: `py::tuple`
    // converts it, it must have exactly two items, and both must cast to str.
    auto ref = std::make_shared<PyRef>(fn);
    k.set_handle(key, std::make_shared<tp::CaptionExtractor>([ref](const std::string& text) {
        qavo::binding::GilAcquire gil;
        py::object answer = call_host([&] { return ref->get()(text); });
        py::tuple pair = py::tuple(answer);
        if (pair.size() != 2) throw qavo::support::ValueError("a caption extractor must answer two strings");
        return std::pair<std::string, std::string>(pair[0].cast<std::string>(), pair[1].cast<std::string>());
    }));
}

// Wraps a C++ extractor as a Python function named `name` with one `text` parameter. Its pair of
// strings reaches Python as a 2-tuple, the form `convert_extractor` accepts back.
py::object extractor_function(tp::CaptionExtractor extractor, const char* name) {
    return qavo::binding::make_function([extractor](const std::string& text) { return extractor(text); }, py::name(name),
                            py::arg("text"));
}

// A Python set of str built from a C++ set of names, for the module constants below.
py::set string_set(const std::set<std::string>& names) {
    py::set out;
    for (const auto& n : names) out.add(py::str(n));
    return out;
}

}  // namespace

namespace {

using qavo_vodoziv::model::ElementList;
using qavo_vodoziv::model::ElementMetadata;

/// The table chunker's steps, open to Python subclasses. Records changed in place by an
/// override are read back from the objects it was given.
struct TableChunkerHooks final : qavo::binding::Hooked<tc::TableChunker, TableChunkerHooks> {
    using Hooked::Hooked;
    // The position of each name is the number its method below passes to `hook`: 0 is the format
    // conversion, 1 the split and 2 the relation metadata.
    static constexpr const char* kHooks[] = {"_convert_table_to_expected_format", "_split_table",
                                             "_add_chunks_relation_metadata"};
    // The first lambda runs the C++ step. The second calls the Python override with a fresh record
    // copied from `table` and replaces `table` with the element it answers. The caller's reference
    // is therefore updated either way.
    Element& _convert_table_to_expected_format(Element& table, bool is_header_exist,
                                               bool is_table_need_index) const override {
        return hook(
            0, [&]() -> Element& { return TableChunker::_convert_table_to_expected_format(table, is_header_exist, is_table_need_index); },
            [&](py::object fn) -> Element& {
                auto record = std::make_shared<Element>(table);
                table = element_from_py(fn(record, is_header_exist, is_table_need_index));
                return table;
            });
    }
    // The override gets a copy of `table`. The record is read back after the call, so changes made
    // to it in place reach the C++ table, as the struct comment says. The base metadata is passed
    // as a copy that is not read back, and the answered pieces are converted with
    // `elements_from_py`.
    ElementList _split_table(Element& table, bool is_table_need_index, const ElementMetadata& base_metadata) const override {
        return hook(
            1, [&] { return TableChunker::_split_table(table, is_table_need_index, base_metadata); },
            [&](py::object fn) {
                auto record = std::make_shared<Element>(table);
                py::object pieces = fn(record, is_table_need_index, std::make_shared<ElementMetadata>(base_metadata));
                table = element_from_py(py::cast(record));
                return qavo::binding::elements_from_py(pieces);
            });
    }
    // The list crosses into Python as converted records, and whatever the override answers
    // replaces `chunked_elements`. The override must therefore answer the list it means to keep.
    ElementList& _add_chunks_relation_metadata(ElementList& chunked_elements,
                                               const ElementMetadata& table_element_metadata) const override {
        return hook(
            2, [&]() -> ElementList& { return TableChunker::_add_chunks_relation_metadata(chunked_elements, table_element_metadata); },
            [&](py::object fn) -> ElementList& {
                chunked_elements = qavo::binding::elements_from_py(
                    fn(qavo::binding::elements_to_py(chunked_elements), std::make_shared<ElementMetadata>(table_element_metadata)));
                return chunked_elements;
            });
    }
};

}  // namespace

namespace {

// An empty optional becomes None, which the Python overrides below receive for a setting not given
// for the call.
template <class T>
py::object optional_to_py(const std::optional<T>& v) {
    return v ? py::cast(*v) : py::none();
}

}  // namespace

namespace qavo::binding {
/// A heading context crosses as a dict from structure name to heading text.
template <>
struct PyForm<se::HeadingContext> : DictForm<se::HeadingContext> {};
}  // namespace qavo::binding

namespace {

/// The structured-element chunker's per-call resolution of its splitter and table chunker and
/// its heading context pass, open to Python subclasses.
struct StructuredElementChunkerHooks final
    : qavo::binding::Hooked<se::StructuredElementChunker, StructuredElementChunkerHooks> {
    using Hooked::Hooked;
    // As with the table chunker, a name's position is the number its method passes to `hook` or
    // `step`. The two methods using 2 and 3 come first in the struct.
    static constexpr const char* kHooks[] = {"_resolve_text_splitter", "_resolve_table_chunker",
                                             "_add_hierarchical_element_metadata",
                                             "_add_parent_structure_info_to_chunk_text"};
    // Works like the table chunker's relation-metadata step: the converted list goes to the
    // override and its answer replaces `chunked_elements`.
    ElementList& _add_hierarchical_element_metadata(ElementList& chunked_elements,
                                                    bool is_parent_structure_info_included) const override {
        return hook(
            2,
            [&]() -> ElementList& {
                return StructuredElementChunker::_add_hierarchical_element_metadata(chunked_elements,
                                                                                    is_parent_structure_info_included);
            },
            [&](py::object fn) -> ElementList& {
                chunked_elements = qavo::binding::elements_from_py(
                    fn(qavo::binding::elements_to_py(chunked_elements), is_parent_structure_info_included));
                return chunked_elements;
            });
    }
    // Uses `step`, which passes the arguments straight to the override. The heading context
    // crosses as a dict through the PyForm specialisation above.
    std::string _add_parent_structure_info_to_chunk_text(const std::string& chunk, const se::HeadingContext& chunk_metadata,
                                                         const std::vector<std::string>& metadata_excluded,
                                                         bool is_parent_structure_info_included) const override {
        return step(3,
                    [&] {
                        return StructuredElementChunker::_add_parent_structure_info_to_chunk_text(
                            chunk, chunk_metadata, metadata_excluded, is_parent_structure_info_included);
                    },
                    chunk, chunk_metadata, metadata_excluded, is_parent_structure_info_included);
    }
    // The override receives the per-call settings, with None for any not given. Its answer goes
    // through `splitter_arg`, so it may be None, a native splitter or any object with
    // `split_text`.
    se::TextSplitterPtr _resolve_text_splitter(const std::optional<std::vector<std::string>>& text_separators,
                                               std::optional<long long> text_chunk_size,
                                               std::optional<long long> text_chunk_overlap) const override {
        return hook(
            0, [&] { return StructuredElementChunker::_resolve_text_splitter(text_separators, text_chunk_size, text_chunk_overlap); },
            [&](py::object fn) {
                return splitter_arg(fn(optional_to_py(text_separators), optional_to_py(text_chunk_size),
                                       optional_to_py(text_chunk_overlap)));
            });
    }
    // Like `_resolve_text_splitter`: the answer goes through `table_chunker_arg`, so a host
    // chunker without table settings is wrapped to expose them.
    qavo_vodoziv::chunker::BaseChunkerPtr _resolve_table_chunker(std::optional<long long> table_chunk_size,
                                                                std::optional<long long> table_chunk_overlap,
                                                                const std::optional<std::string>& table_format) const override {
        return hook(
            1, [&] { return StructuredElementChunker::_resolve_table_chunker(table_chunk_size, table_chunk_overlap, table_format); },
            [&](py::object fn) {
                return table_chunker_arg(
                    fn(optional_to_py(table_chunk_size), optional_to_py(table_chunk_overlap), optional_to_py(table_format)));
            });
    }
};

/// Binds the recursive splitter, RecursiveCharacterTextSplitter.
void bind_recursive_character_text_splitter(py::module_& m) {
    using Splitter = se::RecursiveCharacterTextSplitter;
    // Each entry is a constructor keyword, its type, its default and a short help text. The null
    // default of `separators` stands for None in the signature.
    static const qavo::support::Settings kSplitterSettings{
        {"separators", "Optional[Sequence[str]]", nullptr, "tried in order; default: paragraph, line, word and letter breaks"},
        {"chunk_size", "int", Splitter::kDefaultChunkSize, "code points of a piece at most"},
        {"chunk_overlap", "int", Splitter::kDefaultChunkOverlap, "code points repeated between pieces"}};
    using qavo::binding::bind_class;
    using qavo::binding::without_gil;
    // The docstring states the splitting rules and defaults seen from Python. It should be kept in
    // step with `kDefaultChunkSize` and `kDefaultChunkOverlap` and with the separators the C++
    // splitter uses.
    bind_class<se::RecursiveCharacterTextSplitter>(m, kSplitterModule, "RecursiveCharacterTextSplitter",
        "Splits text at the first separator of the list that occurs in it, keeping each separator at the "
        "start of the split that follows it, and splits again with the later separators every split that "
        "is still too long; neighbouring splits are merged into pieces of at most `chunk_size` code "
        "points with up to `chunk_overlap` code points repeated between pieces. Pieces are stripped of "
        "surrounding whitespace; blank pieces are dropped.\n"
        "\n"
        "Settings (read back as attributes): separators=None (\"\\n\\n\", \"\\n\", \" \", \"\"), chunk_size=4000, "
        "chunk_overlap=200. The StructuredElementChunker builds its own with chunk_size 1800 and "
        "chunk_overlap 360.")
        .def(py::init([](py::object separators, long long chunk_size, long long chunk_overlap) {
                 // None becomes an empty separator list; any other value must cast to a list of
                 // str.
                 std::vector<std::string> seps;
                 if (!separators.is_none()) seps = separators.cast<std::vector<std::string>>();
                 return std::make_shared<se::RecursiveCharacterTextSplitter>(std::move(seps), chunk_size, chunk_overlap);
             }),
             qavo::binding::settings(kSplitterSettings))
        // A str is split in its one-byte form (its own bytes when it is ASCII), and the pieces
        // are made from it: the text is not converted to UTF-8 and back.
        .def("split_text",
             [](const se::RecursiveCharacterTextSplitter& s, py::str text) -> py::object {
                 // The text's code points are read straight from the str object, so the string
                 // must be ready before PyUnicode_DATA and the length are used.
                 PyObject* p = text.ptr();
                 if (PyUnicode_READY(p) != 0) throw py::error_already_set();
                 const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(p));
                 // `own` holds the narrowed copy for the non-ASCII path. `one_byte` views
                 // whichever buffer was split, the str's own data or `own`, and `spans` index into
                 // it.
                 std::string own;
                 std::string_view one_byte;
                 std::vector<std::pair<size_t, size_t>> spans;
                 const bool ascii = PyUnicode_IS_ASCII(p);
                 // Splits the str's own buffer with no copy. That buffer stays valid outside the
                 // GIL because `text` holds the str for the whole call.
                 if (ascii) {
                     // ASCII is its own one-byte form, whatever the separators.
                     one_byte = std::string_view(static_cast<const char*>(PyUnicode_DATA(p)), n);
                     spans = without_gil([&] { return s.split_one_byte_spans(one_byte); });
                 } else if (s.ascii_separators()) {
                     spans = without_gil([&] {
                         qavo::binding::narrow_to_one_byte(p, static_cast<char>(se::RecursiveCharacterTextSplitter::kSpaceByte),
                                                           static_cast<char>(se::RecursiveCharacterTextSplitter::kOtherByte), own);
                         return s.split_one_byte_spans(own);
                     });
                     // Set only after `own` has been filled. A view taken earlier would point at
                     // the empty buffer that `own` replaces as it grows.
                     one_byte = own;
                 } else {
                     // Separators beyond ASCII: the text is split in UTF-8.
                     const std::string utf8 = text.cast<std::string>();
                     return py::cast(without_gil([&] { return s.split_text(utf8); }));
                 }
                 // `str_pieces` builds each piece from `text` by its span in `one_byte`. With one
                 // byte per code point, span offsets are code point offsets into the str.
                 return qavo::binding::str_pieces(text, one_byte, ascii, spans);
             },
             py::arg("text"), qavo::binding::Typed{{"return", "list[str]"}},
             "Reads one text and answers its pieces in text order, each at most `chunk_size` characters where "
             "the separators allow, neighbours sharing up to `chunk_overlap` characters.")
        // Bytes are split as the UTF-8 text they hold.
        .def("split_text",
             [](const se::RecursiveCharacterTextSplitter& s, const std::string& text) {
                 // pybind11 tries overloads in order, so a str is taken by the overload above.
                 // Only bytes, which also cast to std::string, reach this one.
                 return without_gil([&] { return s.split_text(text); });
             },
             py::arg("text"))
        .def_property_readonly("separators", [](const se::RecursiveCharacterTextSplitter& s) { return *s.separators(); })
        .def_property_readonly("chunk_size", [](const se::RecursiveCharacterTextSplitter& s) { return *s.chunk_size(); })
        .def_property_readonly("chunk_overlap",
                               [](const se::RecursiveCharacterTextSplitter& s) { return *s.chunk_overlap(); })
        // Its settings, as a constructor call that makes the same splitter.
        .def("__repr__",
             [](const se::RecursiveCharacterTextSplitter& s) {
                 // Separators go through Python `repr`, so escapes such as a newline come out as
                 // they would be typed in the constructor call.
                 return "RecursiveCharacterTextSplitter(separators=" + py::repr(py::cast(*s.separators())).cast<std::string>() +
                        ", chunk_size=" + std::to_string(*s.chunk_size()) +
                        ", chunk_overlap=" + std::to_string(*s.chunk_overlap()) + ")";
             })
        .def_property_readonly("_separators", [](const se::RecursiveCharacterTextSplitter& s) { return *s.separators(); })
        .def_property_readonly("_chunk_size", [](const se::RecursiveCharacterTextSplitter& s) { return *s.chunk_size(); })
        .def_property_readonly("_chunk_overlap",
                               [](const se::RecursiveCharacterTextSplitter& s) { return *s.chunk_overlap(); });
}

/// Binds the default enricher and its helpers.
void bind_chunk_enricher_functions(py::module_& m) {
    using qavo::binding::core_module;
    // The Python module the enricher functions are bound into; see `kEnricherModule`.
    auto enricher_module = core_module(m, kEnricherModule);
    // A bound name paired with the C++ enricher it wraps, for the loop below.
    struct Named {
        const char* name;
        se::ChunkEnricher fn;
    };
    for (const Named& n : {Named{"enrich_chunk", se::enrich_chunk}, Named{"enrich_pdf_chunk", se::enrich_pdf_chunk},
                           Named{"enrich_audio_chunk", se::enrich_audio_chunk}}) {
        // Copied out of the loop variable so that the lambda owns its own function object.
        se::ChunkEnricher fn = n.fn;
        py::object f = qavo::binding::make_function(
            [fn](std::shared_ptr<Element> chunk, py::list elements) {
                std::vector<Element> sources;
                for (py::handle e : elements) sources.push_back(element_from_py(e));
                Element out = fn(*chunk, sources);
                // The chunk is enriched in place, as callers expect.
                *chunk = std::move(out);
                return chunk;
            },
            py::name(n.name), py::arg("chunk"), py::arg("elements"));
        // The function is shown as belonging to the enricher module rather than the extension
        // module.
        f.attr("__module__") = kEnricherModule;
        enricher_module.attr(n.name) = f;
        // Registered so that passing this very function as `enrich_chunk` takes the C++ path in
        // `convert_enricher`.
        native_enrichers().functions.emplace_back(f, n.fn);
    }
}

/// Binds the table chunker module's table formats.
void bind_table_chunker_constants(py::module_& m) {
    using qavo::binding::core_module;
    // The four table formats are bound as module constants with the values the C++ chunker
    // compares `table_format` against.
    auto table_module = core_module(m, kTableModule);
    table_module.attr("MARKDOWN") = tc::MARKDOWN;
    table_module.attr("CSV") = tc::CSV;
    table_module.attr("HTML") = tc::HTML;
    table_module.attr("YAML") = tc::YAML;
}

/// Binds the table chunker, TableChunker: its constructor, steps and settings.
void bind_table_chunker(py::module_& m) {
    using qavo::binding::bind_chunker;
    using tc::TableChunker;
    // The default of `table_format` is the MARKDOWN constant bound above.
    static const qavo::support::Settings kSettings{
        {"chunk_size", "int", TableChunker::kDefaultChunkSize, "characters of a piece at most, besides its header"},
        {"chunk_overlap", "int", TableChunker::kDefaultChunkOverlap, "characters repeated between pieces"},
        {"table_format", "str", std::string(tc::MARKDOWN), "\"markdown\", \"csv\", \"html\" or \"yaml\""}};
    // The docstring states defaults for Python readers; it should match `kDefaultChunkSize`,
    // `kDefaultChunkOverlap` and MARKDOWN.
    bind_chunker<TableChunker, TableChunkerHooks>(m, kTableModule, "TableChunker",
        "Chunks exactly one table element into pieces of at most `chunk_size` characters, each repeating "
        "the header.\n"
        "\n"
        "Settings (read back as attributes): chunk_size=4000, chunk_overlap=0, table_format=\"markdown\" "
        "(\"markdown\", \"csv\", \"html\" or \"yaml\"). Keyword `chunk` reads: is_table_need_index (default "
        "True).")
        .def("__init__",
             qavo::binding::hooked_init<TableChunkerHooks>([](long long chunk_size, long long chunk_overlap, std::string table_format) {
                 // Builds the hooked subclass, so a Python subclass's overrides of the names in
                 // `kHooks` are called from the C++ steps.
                 return std::make_shared<TableChunkerHooks>(chunk_size, chunk_overlap, std::move(table_format));
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def(
            "_convert_table_to_expected_format",
            [](const TableChunker& self, std::shared_ptr<Element> table, bool is_header_exist, bool is_table_need_index) {
                // Brings the record up to date before the C++ step reads it.
                qavo::binding::sync_element(*table);
                // Called as `TableChunker::` explicitly, so that a Python override calling
                // `super()` reaches the C++ step instead of dispatching back into the hook and so
                // to itself again.
                self.TableChunker::_convert_table_to_expected_format(*table, is_header_exist, is_table_need_index);
                // The same shared record as the one passed in, with its text replaced.
                return table;  // the same record, its text replaced
            },
            py::arg("table"), py::arg("is_header_exist"), py::arg("is_table_need_index"))
        .def(
            "_split_table",
            [](const TableChunker& self, std::shared_ptr<Element> table, bool is_table_need_index, py::handle base_metadata) {
                qavo::binding::sync_element(*table);
                // The metadata is synced, then copied into `base`, which is what the step reads.
                qavo::binding::sync_metadata(base_metadata.cast<ElementMetadata&>());
                ElementMetadata base = base_metadata.cast<ElementMetadata&>();
                return qavo::binding::elements_to_py(self.TableChunker::_split_table(*table, is_table_need_index, base));
            },
            py::arg("table"), py::arg("is_table_need_index"), py::arg("base_metadata"))
        .def(
            "_add_chunks_relation_metadata",
            [](const TableChunker& self, py::handle chunked_elements, py::handle table_element_metadata) {
                // The step works on a converted C++ list, and its result is answered as a
                // converted list rather than as the object passed in.
                ElementList list = qavo::binding::elements_from_py(chunked_elements);
                qavo::binding::sync_metadata(table_element_metadata.cast<ElementMetadata&>());
                self.TableChunker::_add_chunks_relation_metadata(list, table_element_metadata.cast<ElementMetadata&>());
                return qavo::binding::elements_to_py(list);
            },
            py::arg("chunked_elements"), py::arg("table_element_metadata"))
        // Its settings, as a constructor call that makes the same chunker.
        .def("__repr__",
             [](const tc::TableChunker& c) {
                 // `table_format` goes through Python `repr`, so it comes out quoted as a str
                 // argument.
                 return "TableChunker(chunk_size=" + std::to_string(c.chunk_size()) +
                        ", chunk_overlap=" + std::to_string(c.chunk_overlap()) +
                        ", table_format=" + py::repr(py::str(c.table_format())).cast<std::string>() + ")";
             })
        .def_property_readonly("chunk_size", &tc::TableChunker::chunk_size)
        .def_property_readonly("chunk_overlap", &tc::TableChunker::chunk_overlap)
        .def_property_readonly("table_format", &tc::TableChunker::table_format)
        .def_property_readonly("table_splitter", &tc::TableChunker::table_splitter);
}

/// Binds the structured-element chunker module's structure sets and `default_text_splitter`.
void bind_structured_element_chunker_functions(py::module_& m) {
    using qavo::binding::core_module;
    // The Python module the chunker's constants and function are bound into; see `kChunkerModule`.
    auto chunker_module = core_module(m, kChunkerModule);
    // Both structure sets are copied into Python sets once, at binding time.
    chunker_module.attr("NON_TEXT_STRUCTURE") = string_set(se::NON_TEXT_STRUCTURE);
    chunker_module.attr("BOUNDARY_STRUCTURES") = string_set(se::BOUNDARY_STRUCTURES);
    // Each call answers whatever `se::default_text_splitter()` answers; `splitter_object` is not
    // applied here.
    py::object default_splitter_fn = qavo::binding::make_function([] { return se::default_text_splitter(); },
                                                      py::name("default_text_splitter"));
    // The function is shown as belonging to the chunker module rather than the extension module.
    default_splitter_fn.attr("__module__") = kChunkerModule;
    chunker_module.attr("default_text_splitter") = default_splitter_fn;
}

/// Binds the structured-element chunker, StructuredElementChunker: its constructor, `chunk`,
/// steps, settings and defaults.
void bind_structured_element_chunker(py::module_& m) {
    using qavo::binding::bind_chunker;
    using qavo::binding::to_kwargs;
    using qavo::binding::without_gil;
    using se::StructuredElementChunker;
    // A splitter's or table chunker's own settings given to the chunker are told where they go:
    // into the object of that setting, or into `chunk` for one call.
    static const qavo::support::Settings kSettings{
        {"text_splitter", "Optional[RecursiveCharacterTextSplitter]", nullptr,
         "the splitter of text; None is the class's default_text_splitter", "default_text_splitter",
         {"chunk_size", "chunk_overlap", "separators", "text_chunk_size", "text_chunk_overlap", "text_separators"},
         "text_splitter=RecursiveCharacterTextSplitter(chunk_size=..., chunk_overlap=...), or text_chunk_size=... "
         "and text_chunk_overlap=... in chunk() for one call"},
        {"table_chunker", "Optional[Union[BaseChunker, qavo_vodoziv.chunker.base_chunker.BaseChunker]]", nullptr,
         "the chunker of tables; None is the class's default_table_chunker", "default_table_chunker",
         {"table_chunk_size", "table_chunk_overlap", "table_format"},
         "table_chunker=TableChunker(chunk_size=..., chunk_overlap=..., table_format=...), or table_chunk_size=... "
         "in chunk() for one call"},
        {"is_parent_structure_info_included", "bool", StructuredElementChunker::kDefaultIsParentStructureInfoIncluded},
        {"enable_smart_bypass", "bool", StructuredElementChunker::kDefaultEnableSmartBypass},
        {"small_document_threshold_chars", "int", StructuredElementChunker::kDefaultSmallDocumentThresholdChars},
        {"medium_document_threshold_chars", "int", StructuredElementChunker::kDefaultMediumDocumentThresholdChars}};
    // `cls` is kept so that the class attributes and steps after the first `def` chain can be
    // added to the same class.
    auto cls = bind_chunker<StructuredElementChunker, StructuredElementChunkerHooks>(m, kChunkerModule,
                                                                                     "StructuredElementChunker",
        "Cuts parsed elements into text chunks that carry their title and heading context, keeps tables "
        "as table chunks (through its TableChunker), and links the chunks (file_id, chunk_id, "
        "previous/next, parent/children, order). `chunk(elements, file_id=...)` answers the chunk maps.\n"
        "\n"
        "Settings (constructor keywords, read back as attributes of the same name):\n"
        "  text_splitter=default_text_splitter (also given by None): the splitter of text; the class's "
        "default is a RecursiveCharacterTextSplitter of chunk_size 1800 and chunk_overlap 360 code points over "
        "the separators \"\\n#\", \"\\n\\n\", \"\\n\", \". \", \"! \", \"? \", \", \", \" \", \"\" "
        "(`chunker.text_splitter.chunk_size` reads it back).\n"
        "  table_chunker=default_table_chunker (also given by None): the table chunker; the class's default "
        "is a TableChunker(chunk_size=4000, chunk_overlap=0, table_format=\"markdown\").\n"
        "  is_parent_structure_info_included=True: heading context in chunk text and ids.\n"
        "  enable_smart_bypass=False, small_document_threshold_chars=5000, "
        "medium_document_threshold_chars=25000: small documents kept whole, medium ones cut at headings.\n"
        "\n"
        "For one call: `chunk(elements, file_id=\"a\", text_chunk_size=1000, text_chunk_overlap=100)`.");
    // The constructor arguments go through `splitter_arg` and `table_chunker_arg`, so None gives
    // null, which the settings describe as the class's defaults.
    cls.def("__init__",
            qavo::binding::hooked_init<StructuredElementChunkerHooks>(
                [](py::object text_splitter, py::object table_chunker, bool parent, bool bypass, long long small,
                   long long medium) {
                    return std::make_shared<StructuredElementChunkerHooks>(
                        splitter_arg(text_splitter), table_chunker_arg(table_chunker), parent, bypass, small, medium);
                }),
            py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        // Element maps of the plain form are read straight into records and the chunks written
        // straight into maps; any other input takes the general conversion, whose faults the
        // chunker reports where it reads the elements.
        .def("chunk",
             [](se::StructuredElementChunker& self, py::handle elements, py::kwargs kwargs) {
                 // The fast path: `read_element_maps` answers nullopt for any input not of the
                 // plain form.
                 std::optional<ElementList> records = qavo::binding::read_element_maps(elements);
                 // Elements that are no list are refused where the chunker reads them, after its
                 // keywords.
                 const std::string refusal = qavo::binding::element_list_refusal(elements, "chunk", "elements");
                 // The general conversion runs only when neither the fast path nor a refusal
                 // applies, so plain-form input is never converted twice.
                 Value v = records || !refusal.empty() ? Value() : qavo::binding::element_list_arg(elements, "chunk", "elements");
                 Kwargs k = to_kwargs(kwargs);
                 qavo::binding::check_stage_keywords(self, "chunk", k);
                 // Runs after the keyword check, replacing the Python `enrich_chunk` value in `k`
                 // with a C++ enricher handle.
                 convert_enricher(kwargs, k);
                 // Chunking runs outside the GIL. The reader lambda is called by `chunk_records`,
                 // so the refusal and the element reading happen where the chunker reads its
                 // elements.
                 ElementList chunks = without_gil([&] {
                     return self.chunk_records(
                         [&] {
                             if (!refusal.empty()) throw qavo::support::TypeError(refusal);
                             if (records) return std::move(*records);
                             // `v` is released right after it is read, so the converted value does
                             // not stay in memory while chunking goes on.
                             ElementList read = Element::from_list_dict(v);
                             v = Value();
                             return read;
                         },
                         k);
                 });
                 // The chunk records are written straight into Python maps.
                 return qavo::binding::element_maps_to_py(std::move(chunks));
             },
             py::arg("elements"))
        .def(
            "_resolve_text_splitter",
            [](const StructuredElementChunker& self, std::optional<std::vector<std::string>> text_separators,
               std::optional<long long> text_chunk_size, std::optional<long long> text_chunk_overlap) {
                // Qualified as `StructuredElementChunker::` so that a `super()` call from a Python
                // override reaches the C++ step. The splitter is answered as a Python object
                // through `splitter_object`.
                return splitter_object(
                    self.StructuredElementChunker::_resolve_text_splitter(text_separators, text_chunk_size, text_chunk_overlap));
            },
            py::arg("text_separators") = py::none(), py::arg("text_chunk_size") = py::none(),
            py::arg("text_chunk_overlap") = py::none())
        .def(
            "_resolve_table_chunker",
            [](const StructuredElementChunker& self, std::optional<long long> table_chunk_size,
               std::optional<long long> table_chunk_overlap, std::optional<std::string> table_format) {
                // Qualified for the same reason; the chunker is answered through `chunker_object`.
                return chunker_object(
                    self.StructuredElementChunker::_resolve_table_chunker(table_chunk_size, table_chunk_overlap, table_format));
            },
            py::arg("table_chunk_size") = py::none(), py::arg("table_chunk_overlap") = py::none(),
            py::arg("table_format") = py::none())
        .def_typed_property("text_splitter",
                            [](const se::StructuredElementChunker& c) { return splitter_object(c.text_splitter()); },
                            "RecursiveCharacterTextSplitter")
        // Typed as the table chunker it normally is, whose settings a caller reads back.
        .def_typed_property("table_chunker",
                            [](const se::StructuredElementChunker& c) { return chunker_object(c.table_chunker()); },
                            "TableChunker")
        .def_property_readonly("is_parent_structure_info_included",
                               &se::StructuredElementChunker::is_parent_structure_info_included)
        .def_property_readonly("enable_smart_bypass", &se::StructuredElementChunker::enable_smart_bypass)
        .def_property_readonly("small_document_threshold_chars",
                               &se::StructuredElementChunker::small_document_threshold_chars)
        .def_property_readonly("medium_document_threshold_chars",
                               &se::StructuredElementChunker::medium_document_threshold_chars);
    // The class attribute is the single default splitter instance. The module's
    // `default_text_splitter`, by contrast, is a function. This must run after the splitter class
    // is bound, for the cast to succeed.
    cls.attr("default_text_splitter") = splitter_object(se::StructuredElementChunker::default_text_splitter_instance());
    cls.def(
        "_add_hierarchical_element_metadata",
        [](const StructuredElementChunker& self, py::handle chunked_elements, bool is_parent_structure_info_included) {
            // The converted list is what the step changes and what is answered, not the object
            // passed in.
            ElementList chunks = qavo::binding::elements_from_py(chunked_elements);
            without_gil([&] {
                // The comma makes the lambda answer 0, a plain value for `without_gil` to hand
                // back, instead of the step's reference to `chunks`.
                return self.StructuredElementChunker::_add_hierarchical_element_metadata(chunks, is_parent_structure_info_included), 0;
            });
            return qavo::binding::elements_to_py(chunks);
        },
        py::arg("chunked_elements"), py::arg("is_parent_structure_info_included"));
    // `def_step` binds the step for Python callers; the heading context arrives as a dict through
    // the PyForm specialisation.
    qavo::binding::def_step(
        cls, "_add_parent_structure_info_to_chunk_text",
        [](const StructuredElementChunker& self, const std::string& chunk, const se::HeadingContext& chunk_metadata,
           const std::vector<std::string>& metadata_excluded, bool is_parent_structure_info_included) {
            return self.StructuredElementChunker::_add_parent_structure_info_to_chunk_text(
                chunk, chunk_metadata, metadata_excluded, is_parent_structure_info_included);
        },
        py::arg("chunk"), py::arg("chunk_metadata"), py::arg("metadata_excluded"),
        py::arg("is_parent_structure_info_included"));
    // Must run after `bind_table_chunker`, so that `chunker_object` can cast the default as a
    // TableChunker.
    cls.attr("default_table_chunker") = chunker_object(se::StructuredElementChunker::default_table_chunker());
}

/// Binds the table caption parser module's structures, option names and extractor builders.
void bind_table_caption_parser_functions(py::module_& m) {
    using qavo::binding::core_module;
    // The Python module the caption parser's constants and functions are bound into; see
    // `kCaptionModule`.
    auto caption_module = core_module(m, kCaptionModule);
    // The caption structures are copied into a Python list in their C++ order.
    py::list caption_structures;
    for (const auto& s : tp::TABLE_AND_CAPTION_STRUCTURE) caption_structures.append(s);
    caption_module.attr("TABLE_AND_CAPTION_STRUCTURE") = caption_structures;
    // Each option key is bound under its own upper-cased spelling, with the key itself as its
    // value. A key spelled `abc_def`, for instance, becomes constant `ABC_DEF`.
    for (const std::string* key : {&tp::UPPER_ELEMENT_IS_CAPTION, &tp::LOWER_ELEMENT_IS_CAPTION, &tp::MAX_CAPTION_LENGTH,
                                   &tp::REMOVE_CAPTION_FROM_ELEMENT, &tp::MAX_CAPTION_ELEMENTS,
                                   &tp::UPPER_CAPTION_EXTRACTOR, &tp::LOWER_CAPTION_EXTRACTOR}) {
        std::string constant = *key;
        // `std::toupper` is given an unsigned char, so no byte reaches it as a negative value.
        for (char& c : constant) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        caption_module.attr(constant.c_str()) = *key;
    }
    for (auto [name, curry] : {std::pair{"curry_upper_caption_extractor", &tp::curry_upper_caption_extractor},
                               std::pair{"curry_lower_caption_extractor", &tp::curry_lower_caption_extractor}}) {
        // In C++17 a lambda cannot capture a structured binding, so the function pointer is copied
        // into a plain variable first.
        auto make = curry;
        // The name the built extractor takes follows from the name of its curry function.
        const char* extractor_name =
            std::string(name) == "curry_upper_caption_extractor" ? "extract_upper_caption" : "extract_lower_caption";
        py::object f = qavo::binding::make_function(
            [make, extractor_name](bool remove_caption_from_element) {
                // Each call builds a new C++ extractor and a new Python function around it.
                return extractor_function(make(remove_caption_from_element), extractor_name);
            },
            py::name(name), py::arg("remove_caption_from_element"));
        // The function is shown as belonging to the caption module rather than the extension
        // module.
        f.attr("__module__") = kCaptionModule;
        caption_module.attr(name) = f;
    }
}

/// Binds the table caption parser, TableCaptionParser.
void bind_table_caption_parser(py::module_& m) {
    using qavo::binding::bind_parser;
    using qavo::binding::from_value;
    using qavo::binding::to_kwargs;
    using qavo::binding::without_gil;
    bind_parser<tp::TableCaptionParser>(m, kCaptionModule, "TableCaptionParser",
                                        "Finds the caption of each table among the texts just before or after it (\"Table 3. ...\") and "
                                        "keeps it in the table's metadata; reads and answers element maps of any source. No settings.")
        .def(py::init([] { return std::make_shared<tp::TableCaptionParser>(); }))
        .def("parse",
             [](tp::TableCaptionParser& self, py::handle loaded_elements, py::kwargs kwargs) {
                 // The elements are converted before the keywords, so a fault in them is reported
                 // first.
                 Value v = qavo::binding::element_list_arg(loaded_elements, "parse", "loaded_elements");
                 Kwargs k = to_kwargs(kwargs);
                 qavo::binding::check_stage_keywords(self, "parse", k);
                 // The extractors are converted after the keyword check. A None extractor is
                 // removed from `k` instead of wrapped.
                 convert_extractor(kwargs, k, tp::UPPER_CAPTION_EXTRACTOR);
                 convert_extractor(kwargs, k, tp::LOWER_CAPTION_EXTRACTOR);
                 // Parsing runs outside the GIL; the wrapped host extractors take it back on each
                 // call.
                 Value out = without_gil([&] { return self.parse(std::move(v), k); });
                 // The parser's result value is converted back into Python maps.
                 return from_value(out);
             },
             py::arg("loaded_elements"));
}

}  // namespace

// Order matters: the splitter and TableChunker classes are bound before the structured-element
// chunker, whose class attributes cast instances of them. The enricher functions are registered
// before any `chunk` call can look them up.
void init_chunker(py::module_& m) {
    bind_recursive_character_text_splitter(m);
    bind_chunk_enricher_functions(m);
    bind_table_chunker_constants(m);
    bind_table_chunker(m);
    bind_structured_element_chunker_functions(m);
    bind_structured_element_chunker(m);
    bind_table_caption_parser_functions(m);
    bind_table_caption_parser(m);
}
