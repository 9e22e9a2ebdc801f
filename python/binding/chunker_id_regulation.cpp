// Python binding of the regulation chunker and its clause and citation extractors.
#include <pybind11/stl.h>

#include <deque>

#include "base/regulation_records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"

namespace py = pybind11;
namespace ch = qavo_vodoziv::chunker::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;

namespace {
// Module path handed both to `bind_chunker` and to `core_module` in
// `bind_id_regulation_chunker_constants`, so the class and its `DEFAULT_MAX_CHUNK_CHARS` constant
// are registered under the same Python module.
constexpr const char* kModule = "qavo_vodoziv.chunker.id_regulation.id_regulation_chunker";
// A separate submodule path, used only for `extract_clauses` and `extract_citations`, which answer
// tuples rather than records.
constexpr const char* kCoreUtils = "qavo_vodoziv.chunker.id_regulation._core";

// Imports the models module and answers the named attribute. Every record conversion below builds
// its Python object by calling these classes, so changes to their constructor signatures must be
// mirrored in the `to` functions here.
py::object models(const char* name) { return py::module_::import("qavo_vodoziv.chunker.id_regulation.models").attr(name); }
}  // namespace

namespace qavo::binding {
/// Clauses and citations cross as the package's records.
template <>
struct PyForm<ch::ClauseData> {
    // The record is built positionally, with `clause_number` first and `text` second, so the
    // Python constructor must take them in that order. `from` reads the same two fields by
    // attribute name instead.
    static py::object to(const ch::ClauseData& c) { return models("ClauseData")(c.clause_number, c.text); }
    static ch::ClauseData from(py::handle h) {
        return {h.attr("clause_number").cast<std::string>(), h.attr("text").cast<std::string>()};
    }
};
template <>
struct PyForm<ch::CitationData> {
    static py::object to(const ch::CitationData& c) {
        // The Python enum member is found by value: `voc::enum_value` gives the C++ member's text,
        // and calling the `CitationType` class with that text looks up the member that carries it.
        py::object type = py::module_::import("qavo_vodoziv.utils.id_regulation_constants").attr("CitationType");
        // Positional order is citation type, raw, article, clause, source_clause. It must match
        // the `CitationData` constructor's parameters.
        return models("CitationData")(type(std::string(voc::enum_value(c.citation_type))), c.raw,
                                      PyForm<ch::OptStr>::to(c.article), PyForm<ch::OptStr>::to(c.clause),
                                      PyForm<ch::OptStr>::to(c.source_clause));
    }
    static ch::CitationData from(py::handle h) {
        ch::CitationData c;
        // The attribute is turned into text with `str()` and matched against the C++ enum's
        // values. A text that matches none raises `ValueError` instead of leaving `citation_type`
        // at its default.
        std::string type = py::str(h.attr("citation_type")).cast<std::string>();
        auto parsed = voc::enum_from_value<voc::CitationType>(type);
        if (!parsed) throw py::value_error("unknown citation type: " + type);
        c.citation_type = *parsed;
        c.raw = h.attr("raw").cast<std::string>();
        c.article = PyForm<ch::OptStr>::from(h.attr("article"));
        c.clause = PyForm<ch::OptStr>::from(h.attr("clause"));
        c.source_clause = PyForm<ch::OptStr>::from(h.attr("source_clause"));
        return c;
    }
};

/// The document-level regulation record crosses as the parser package's record.
template <>
struct PyForm<qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata> {
    // Both directions delegate to the shared regulation record helpers, so chunks and other stages
    // convert the record the same way.
    static py::object to(const qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata& r) {
        return regulation_metadata_to_py(r);
    }
    static qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata from(py::handle h) {
        return regulation_metadata_from_py(h);
    }
};

/// A chunk's structural metadata crosses as the package's record, by field name.
template <>
struct PyForm<ch::ChunkArticleMetadata> {
    using M = ch::ChunkArticleMetadata;
    // Pairs each optional text field's Python name with its member pointer. Both `to` and `from`
    // loop over this one table, so a field added here converts both ways, but only if the Python
    // record has an attribute of exactly that name.
    static constexpr std::pair<const char*, ch::OptStr M::*> kTexts[] = {
        {"chapter_number", &M::chapter_number}, {"chapter_title", &M::chapter_title}, {"part_number", &M::part_number},
        {"part_title", &M::part_title}, {"paragraph_number", &M::paragraph_number}, {"paragraph_title", &M::paragraph_title},
        {"subparagraph_number", &M::subparagraph_number}, {"subparagraph_title", &M::subparagraph_title},
        {"article_number", &M::article_number}, {"target_article_number", &M::target_article_number},
        {"amendment_group_level", &M::amendment_group_level}, {"amendment_group_number", &M::amendment_group_number},
        {"amendment_group_title", &M::amendment_group_title},
        {"amendment_group_parent_chapter_number", &M::amendment_group_parent_chapter_number},
        {"amendment_group_parent_part_number", &M::amendment_group_parent_part_number},
        {"amendment_group_parent_paragraph_number", &M::amendment_group_parent_paragraph_number},
        {"annex_number", &M::annex_number}};
    static py::object to(const M& m) {
        py::dict kw;
        // The record is filled by keyword, not by position, because it has many fields. Each table
        // name must therefore also be a keyword parameter of `ChunkArticleMetadata`.
        for (const auto& [name, member] : kTexts) kw[name] = PyForm<ch::OptStr>::to(m.*member);
        kw["page"] = PyForm<std::optional<long long>>::to(m.page);
        kw["clauses"] = PyForm<std::vector<ch::ClauseData>>::to(m.clauses);
        // `section_type` is a plain string, not optional, so it is set directly rather than
        // through the optional-text form.
        kw["section_type"] = m.section_type;
        kw["amendment_item_number"] = PyForm<std::optional<long long>>::to(m.amendment_item_number);
        // An absent operation crosses as None. A present one becomes the `AmendmentOperation`
        // member whose value is the C++ enum's text, the same lookup used for citation types.
        kw["operation"] = m.operation ? py::module_::import("qavo_vodoziv.utils.id_regulation_constants")
                                            .attr("AmendmentOperation")(std::string(voc::enum_value(*m.operation)))
                                      : py::object(py::none());
        kw["citations"] = PyForm<std::vector<ch::CitationData>>::to(m.citations);
        // `position` is a free-form value, converted as a whole by `from_value`, so whatever
        // nesting it holds crosses unchanged.
        kw["position"] = from_value(m.position);
        return models("ChunkArticleMetadata")(**kw);
    }
    static M from(py::handle h) {
        M m;
        // Each field is read by attribute name. An attribute the object lacks raises a Python
        // error at this point, so a partial record is never returned.
        for (const auto& [name, member] : kTexts) m.*member = PyForm<ch::OptStr>::from(h.attr(name));
        m.page = PyForm<std::optional<long long>>::from(h.attr("page"));
        m.clauses = PyForm<std::vector<ch::ClauseData>>::from(h.attr("clauses"));
        // Going through `str()` means a non-str `section_type` is turned into its text rather than
        // rejected.
        m.section_type = py::str(h.attr("section_type")).cast<std::string>();
        m.amendment_item_number = PyForm<std::optional<long long>>::from(h.attr("amendment_item_number"));
        // None leaves `m.operation` empty. Any other value must turn into the text of a known
        // operation, otherwise the `ValueError` below is raised.
        if (py::object op = h.attr("operation"); !op.is_none()) {
            std::string value = py::str(op).cast<std::string>();
            m.operation = voc::enum_from_value<voc::AmendmentOperation>(value);
            if (!m.operation) throw py::value_error("unknown amendment operation: " + value);
        }
        m.citations = PyForm<std::vector<ch::CitationData>>::from(h.attr("citations"));
        // `to_value` walks the Python object into a JSON value. Content it cannot represent raises
        // `TypeError` ("is not JSON serializable").
        m.position = to_value(h.attr("position"));
        return m;
    }
};

template <>
struct PyForm<ch::RegulationChunk> {
    static py::object to(const ch::RegulationChunk& c) {
        // Positional order is text, regulation_metadata, metadata, sub_chunk_index. It must match
        // the `RegulationChunk` constructor.
        return models("RegulationChunk")(c.text, PyForm<qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata>::to(c.regulation_metadata),
                                         PyForm<ch::ChunkArticleMetadata>::to(c.metadata),
                                         PyForm<std::optional<long long>>::to(c.sub_chunk_index));
    }
    static ch::RegulationChunk from(py::handle h) {
        ch::RegulationChunk c;
        // `text` also goes through `str()`, so a non-str object is stored as its text.
        c.text = py::str(h.attr("text")).cast<std::string>();
        c.regulation_metadata = PyForm<qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata>::from(h.attr("regulation_metadata"));
        c.metadata = PyForm<ch::ChunkArticleMetadata>::from(h.attr("metadata"));
        c.sub_chunk_index = PyForm<std::optional<long long>>::from(h.attr("sub_chunk_index"));
        return c;
    }
};

/// An article group crosses as the grouper package's record over copies of its element maps.
template <>
struct PyForm<ch::grouper::ArticleGroup> {
    // The group holds pointers to maps it does not own. Each map is deep-copied into a new Python
    // object, so changes made in Python never reach the C++ maps.
    static py::object to(const ch::grouper::ArticleGroup& g) {
        py::list elements;
        for (const Value* e : g.elements) elements.append(from_value(*e));
        py::object cls = py::module_::import("qavo_vodoziv.chunker.id_regulation.grouper.utils").attr("ArticleGroup");
        // Positional order is the article number, the chapter, part, paragraph and subparagraph
        // fields, then elements, amendment_extras, section_type and annex_number. This is the same
        // order as the tuples the grouper binding answers.
        return cls(PyForm<ch::OptStr>::to(g.article_number), PyForm<ch::OptStr>::to(g.chapter_number),
                   PyForm<ch::OptStr>::to(g.chapter_title), PyForm<ch::OptStr>::to(g.part_number),
                   PyForm<ch::OptStr>::to(g.part_title), PyForm<ch::OptStr>::to(g.paragraph_number),
                   PyForm<ch::OptStr>::to(g.paragraph_title), PyForm<ch::OptStr>::to(g.subparagraph_number),
                   PyForm<ch::OptStr>::to(g.subparagraph_title), elements,
                   g.amendment_extras ? from_value(*g.amendment_extras) : py::object(py::none()),
                   PyForm<ch::OptStr>::to(g.section_type), PyForm<ch::OptStr>::to(g.annex_number));
    }
    /// Groups given from Python: their element maps are kept in `owned`, and the group points at them.
    static ch::grouper::ArticleGroup from(py::handle h, std::deque<Value>& owned) {
        ch::grouper::ArticleGroup g;
        g.article_number = PyForm<ch::OptStr>::from(h.attr("article_number"));
        g.chapter_number = PyForm<ch::OptStr>::from(h.attr("chapter_number"));
        g.chapter_title = PyForm<ch::OptStr>::from(h.attr("chapter_title"));
        g.part_number = PyForm<ch::OptStr>::from(h.attr("part_number"));
        g.part_title = PyForm<ch::OptStr>::from(h.attr("part_title"));
        g.paragraph_number = PyForm<ch::OptStr>::from(h.attr("paragraph_number"));
        g.paragraph_title = PyForm<ch::OptStr>::from(h.attr("paragraph_title"));
        g.subparagraph_number = PyForm<ch::OptStr>::from(h.attr("subparagraph_number"));
        g.subparagraph_title = PyForm<ch::OptStr>::from(h.attr("subparagraph_title"));
        // Each map is copied into `owned` and the group keeps a pointer to that copy. A deque is
        // used because `push_back` on a deque never moves stored items, so earlier pointers stay
        // valid. A vector could reallocate and leave them dangling. `owned` must therefore outlive
        // the group.
        for (py::handle e : h.attr("elements")) {
            owned.push_back(to_value(e));
            g.elements.push_back(&owned.back());
        }
        // A None `amendment_extras` leaves the field unset; any other value is converted whole.
        if (py::object extras = h.attr("amendment_extras"); !extras.is_none()) g.amendment_extras = to_value(extras);
        g.section_type = PyForm<ch::OptStr>::from(h.attr("section_type"));
        g.annex_number = PyForm<ch::OptStr>::from(h.attr("annex_number"));
        return g;
    }
};
}  // namespace qavo::binding

namespace {

using ch::grouper::ElementRefs;
using Splitter = qavo_vodoziv::chunker::structured_element::RecursiveCharacterTextSplitter;

/// Slices answered from Python (lists of element maps): the maps are kept in `owned`, and the
/// slices point at them.
std::vector<ElementRefs> slices_from_py(py::handle slices, std::deque<Value>& owned) {
    std::vector<ElementRefs> out;
    for (py::handle slice : slices) {
        ElementRefs refs;
        for (py::handle element : slice) {
            // Same ownership rule as groups: each map is copied into the caller's deque and
            // pointed at there. The returned slices are only usable while that deque lives.
            owned.push_back(qavo::binding::to_value(element));
            refs.push_back(&owned.back());
        }
        out.push_back(std::move(refs));
    }
    return out;
}

// Builds a fresh list of copied dicts, not a view, so Python edits to it do not touch the C++
// maps.
py::list slice_to_py(const ElementRefs& slice) {
    py::list maps;
    for (const Value* e : slice) maps.append(qavo::binding::from_value(*e));
    return maps;
}

py::list slices_to_py(const std::vector<ElementRefs>& slices) {
    py::list out;
    for (const auto& slice : slices) out.append(slice_to_py(slice));
    return out;
}

/// The chunker's steps, open to Python subclasses. Element maps cross as dicts, slices as lists
/// of them, clauses and citations as the package's records.
struct IDRegulationChunkerHooks final : qavo::binding::Hooked<ch::IDRegulationChunker, IDRegulationChunkerHooks> {
    using Hooked::Hooked;
    using Pair = std::pair<std::vector<ch::ClauseData>, std::vector<ch::CitationData>>;
    // The number each override below passes to `step` or `hook` is an index into this array. For
    // example, `_build_chunks` passes 5, and 5 is its position here. Reordering or inserting names
    // requires renumbering those calls.
    static constexpr const char* kHooks[] = {"_has_known_regulation_structure", "_accumulate_group_subchunks",
                                             "_create_element_slices_from_text", "_get_oversize_splitter",
                                             "_derive_clauses_and_citations", "_build_chunks", "_resolve_section_type",
                                             "_chunk_to_element", "_reassign_chunk_index"};
    using Groups = std::vector<ch::grouper::ArticleGroup>;
    using Record = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata;
    // The lambda runs the base class's own step. The trailing arguments are the values the step is
    // called with.
    std::vector<ch::RegulationChunk> _build_chunks(const Groups& groups, const Record& regulation_metadata) override {
        return step(5, [&] { return IDRegulationChunker::_build_chunks(groups, regulation_metadata); }, groups,
                    regulation_metadata);
    }
    std::string _resolve_section_type(const ch::grouper::ArticleGroup& group) const override {
        return step(6, [&] { return IDRegulationChunker::_resolve_section_type(group); }, group);
    }
    qavo_vodoziv::model::Element _chunk_to_element(const ch::RegulationChunk& chunk,
                                                   const qavo_vodoziv::model::ElementMetadata& base_metadata,
                                                   const std::string& file_id) const override {
        return step(7, [&] { return IDRegulationChunker::_chunk_to_element(chunk, base_metadata, file_id); }, chunk,
                    base_metadata, file_id);
    }
    void _reassign_chunk_index(std::vector<qavo_vodoziv::model::Element>& elements, const std::string& file_id,
                               const Record& regulation_metadata) const override {
        // Unlike `step`, `hook` takes a second lambda that makes the Python call itself. This is
        // needed here because the C++ step numbers `elements` in place rather than returning a
        // result.
        hook(8, [&] { IDRegulationChunker::_reassign_chunk_index(elements, file_id, regulation_metadata); },
             [&](py::object fn) {
                 // Numbered in place: the records Python changed are read back.
                 py::list records = qavo::binding::elements_to_py(elements);
                 fn(records, file_id, qavo::binding::py_form_t<Record>::to(regulation_metadata));
                 // The whole list is replaced by what Python left in `records`. An override that
                 // adds or drops records therefore changes the element count too.
                 elements = qavo::binding::elements_from_py(records);
             });
    }
    bool _has_known_regulation_structure(const Value& element) const override {
        return step(0, [&] { return IDRegulationChunker::_has_known_regulation_structure(element); }, element);
    }
    std::vector<ElementRefs> _accumulate_group_subchunks(const ElementRefs& elements, std::deque<Value>& owned) override {
        // The override receives the slice as a list of dicts and must answer a list of lists. The
        // maps it answers are copied into the caller's `owned`, so the pointers returned live as
        // long as that deque.
        return hook(1, [&] { return IDRegulationChunker::_accumulate_group_subchunks(elements, owned); },
                    [&](py::object fn) { return slices_from_py(fn(slice_to_py(elements)), owned); });
    }
    std::vector<ElementRefs> _create_element_slices_from_text(const Value& element, const std::string& text,
                                                              std::deque<Value>& owned) override {
        return hook(2, [&] { return IDRegulationChunker::_create_element_slices_from_text(element, text, owned); },
                    [&](py::object fn) { return slices_from_py(fn(qavo::binding::from_value(element), text), owned); });
    }
    std::shared_ptr<Splitter> _get_oversize_splitter() override {
        // This step takes no arguments. Only the base call is given, and its result is whatever
        // the base implementation or an override answers.
        return step(3, [&] { return IDRegulationChunker::_get_oversize_splitter(); });
    }
    Pair _derive_clauses_and_citations(const std::string& text, const std::string& section_type,
                                       const ch::OptStr& article_number) const override {
        return step(4, [&] { return IDRegulationChunker::_derive_clauses_and_citations(text, section_type, article_number); },
                    text, section_type, article_number);
    }
};

/// Binds IDRegulationChunker: its constructor, `chunk`, its settings and the steps a subclass reaches.
void bind_id_regulation_chunker(py::module_& m) {
    using namespace qavo::binding;
    using ch::IDRegulationChunker;
    using Hooks = IDRegulationChunkerHooks;
    // The single setting, `max_chunk_chars`, defaults to `DEFAULT_MAX_CHUNK_CHARS`. The table is
    // passed to `__init__` through `settings(kSettings)` below.
    static const qavo::support::Settings kSettings{
        {"max_chunk_chars", "int", ch::DEFAULT_MAX_CHUNK_CHARS, "characters of a chunk at most"}};
    auto cls = bind_chunker<IDRegulationChunker, Hooks>(m, kModule, "IDRegulationChunker",
        "Cuts a tagged Indonesian regulation (the elements RAZovivadidaVadadu answers) into one chunk "
        "per article, amendment item, elucidation article and annex, each with its regulation identity, "
        "chapter and part, clauses and the citations between articles in the metadata. `chunk(elements, "
        "file_id=...)` answers the chunk maps; an article longer than `max_chunk_chars` is split with "
        "the structured chunker's separators.");
    // The constructor makes the hooks subclass rather than a bare `IDRegulationChunker`. Without
    // it, C++ calls to the listed steps would not reach a Python subclass's overrides.
    cls.def("__init__", hooked_init<Hooks>([](long long max_chunk_chars) { return std::make_shared<Hooks>(max_chunk_chars); }),
            py::detail::is_new_style_constructor(), settings(kSettings))
        .def("chunk",
             [](IDRegulationChunker& self, py::handle elements, py::kwargs kwargs) {
                 // The element list is converted and checked before the keywords are looked at, so
                 // a malformed list is reported first.
                 Value v = qavo::binding::element_list_arg(elements, "chunk", "elements");
                 qavo::support::Kwargs k = to_kwargs(kwargs);
                 // Keywords are checked while the GIL is still held, before any chunking starts.
                 qavo::binding::check_stage_keywords(self, "chunk", k);
                 // The converted value is moved into `chunk`, so no second copy is kept. The GIL
                 // is released only around the C++ work; converting the result back happens after
                 // it is retaken.
                 Value out = without_gil([&] { return self.chunk(std::move(v), k); });
                 return from_value(out);
             },
             py::arg("elements"))
        .def_property_readonly("max_chunk_chars", &IDRegulationChunker::max_chunk_chars)
        .def_property_readonly("_max_chunk_chars", &IDRegulationChunker::max_chunk_chars)
        .def(
            "_accumulate_group_subchunks",
            [](IDRegulationChunker& self, py::handle elements) {
                // `owned` lives for the whole call. It holds the maps that both the given slice
                // and the answered slices point at, and `slices_to_py` copies them out before it
                // is destroyed.
                std::deque<Value> owned;
                // The single list is wrapped in a tuple so that `slices_from_py`, which reads a
                // list of slices, yields exactly one slice: `given[0]`.
                std::vector<ElementRefs> given = slices_from_py(py::make_tuple(elements), owned);
                return slices_to_py(
                    without_gil([&] { return self.IDRegulationChunker::_accumulate_group_subchunks(given[0], owned); }));
            },
            py::arg("elements"))
        .def(
            "_create_element_slices_from_text",
            [](IDRegulationChunker& self, py::handle element, const std::string& text) {
                std::deque<Value> owned;
                // The element is converted while the GIL is held. `to_value` reads Python objects,
                // so it cannot run inside `without_gil`.
                Value e = to_value(element);
                return slices_to_py(
                    without_gil([&] { return self.IDRegulationChunker::_create_element_slices_from_text(e, text, owned); }));
            },
            py::arg("element"), py::arg("text"));
    using Record = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata;
    cls.def("_build_chunks", [](IDRegulationChunker& self, py::handle groups, py::handle regulation_metadata) {
           // A single deque serves every group, so the pointers of all groups stay valid until
           // `_build_chunks` has returned.
           std::deque<Value> owned;
           std::vector<ch::grouper::ArticleGroup> records;
           for (py::handle g : groups) records.push_back(PyForm<ch::grouper::ArticleGroup>::from(g, owned));
           // The regulation record is converted before the GIL is released, for the same reason as
           // the groups.
           Record meta = py_form_t<Record>::from(regulation_metadata);
           return py_form_t<std::vector<ch::RegulationChunk>>::to(
               without_gil([&] { return self.IDRegulationChunker::_build_chunks(records, meta); }));
       }, py::arg("groups"), py::arg("regulation_metadata"))
        .def("_resolve_section_type", [](const IDRegulationChunker& self, py::handle group) {
            std::deque<Value> owned;
            auto record = PyForm<ch::grouper::ArticleGroup>::from(group, owned);
            // This call runs with the GIL held; only the heavier steps release it.
            return self.IDRegulationChunker::_resolve_section_type(record);
        }, py::arg("group"))
        .def("_reassign_chunk_index", [](const IDRegulationChunker& self, py::handle elements, const std::string& file_id,
                                         py::handle regulation_metadata) {
            // The step numbers C++ copies of the records. The caller's objects are only updated by
            // the loop below.
            auto records = elements_from_py(elements);
            Record meta = py_form_t<Record>::from(regulation_metadata);
            without_gil([&] { self.IDRegulationChunker::_reassign_chunk_index(records, file_id, meta); });
            // Numbered in place: the caller's records take the new numbering.
            size_t i = 0;
            // Results are written back by position, with `i` walking the caller's list in step
            // with `records`. Each item is cast to a bound `Element` reference, so an item that is
            // not one raises a cast error.
            for (py::handle e : elements) {
                auto& target = e.cast<qavo_vodoziv::model::Element&>();
                target = records[i++];
            }
        }, py::arg("elements"), py::arg("file_id"), py::arg("regulation_metadata"));
    def_step(cls, "_chunk_to_element",
             [](const IDRegulationChunker& self, const ch::RegulationChunk& chunk,
                const qavo_vodoziv::model::ElementMetadata& base_metadata, const std::string& file_id) {
                 // As above, the qualified call bypasses the hooks, so the base conversion always
                 // runs.
                 return self.IDRegulationChunker::_chunk_to_element(chunk, base_metadata, file_id);
             },
             py::arg("chunk"), py::arg("base_metadata"), py::arg("file_id"));
    def_step(cls, "_get_oversize_splitter",
             [](IDRegulationChunker& self) { return self.IDRegulationChunker::_get_oversize_splitter(); });
    // The Python-side name maps to the static `has_known_regulation_structure`, not to the virtual
    // member, so no instance is needed and overrides are not consulted.
    def_static_step(cls, "_has_known_regulation_structure",
                    [](const Value& element) { return IDRegulationChunker::has_known_regulation_structure(element); },
                    py::arg("element"));
    // This is also static: the Python-side name calls `derive_clauses_and_citations` directly,
    // without going through an instance's hook.
    def_static_step(cls, "_derive_clauses_and_citations",
                    [](const std::string& text, const std::string& section_type, const ch::OptStr& article_number) {
                        return IDRegulationChunker::derive_clauses_and_citations(text, section_type, article_number);
                    },
                    py::arg("text"), py::arg("section_type"), py::arg("article_number"));
}

/// Binds the chunker module's default chunk size.
void bind_id_regulation_chunker_constants(py::module_& m) {
    using namespace qavo::binding;
    auto mod = core_module(m, kModule);
    // Exposes the same default that `kSettings` uses for `max_chunk_chars`.
    mod.attr("DEFAULT_MAX_CHUNK_CHARS") = ch::DEFAULT_MAX_CHUNK_CHARS;
}

/// Binds clause and citation extraction as plain maps; the package wraps them in its records.
void bind_id_regulation_core_functions(py::module_& m) {
    using namespace qavo::binding;
    auto utils = core_module(m, kCoreUtils);
    utils.def(
        "extract_clauses",
        [](const std::string& text) {
            py::list out;
            // Each clause crosses as a (clause_number, text) tuple.
            for (const auto& c : ch::grouper::extract_clauses(text))
                out.append(py::make_tuple(c.clause_number, c.text));
            return out;
        },
        py::arg("article_text"));
    utils.def(
        "extract_citations",
        [](const std::string& text, const std::vector<std::pair<std::string, std::string>>& clauses) {
            std::vector<ch::ClauseData> records;
            for (const auto& [n, t] : clauses) records.push_back({n, t});
            py::list out;
            for (const auto& c : ch::extract_citations(text, records))
                out.append(py::make_tuple(c.raw, c.article, c.clause, c.source_clause));
            return out;
        },
        py::arg("text"), py::arg("clauses"));
}

}  // namespace

// The class is bound first, then its constant on the same module, then the extraction functions on
// their own submodule.
void init_chunker_id_regulation(py::module_& m) {
    bind_id_regulation_chunker(m);
    bind_id_regulation_chunker_constants(m);
    bind_id_regulation_core_functions(m);
}
