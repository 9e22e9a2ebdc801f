// Python binding of the regulation chunker and its clause and citation extractors.
#include <pybind11/stl.h>

#include <deque>

#include "common.hpp"
#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace ch = qavo_vodoziv::chunker::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;

namespace {
constexpr const char* kModule = "qavo_vodoziv.chunker.id_regulation.id_regulation_chunker";
constexpr const char* kCoreUtils = "qavo_vodoziv.chunker.id_regulation._core";

py::object models(const char* name) { return py::module_::import("qavo_vodoziv.chunker.id_regulation.models").attr(name); }
}  // namespace

namespace qavo::binding {
/// Clauses and citations cross as the package's records.
template <>
struct PyForm<ch::ClauseData> {
    static py::object to(const ch::ClauseData& c) { return models("ClauseData")(c.clause_number, c.text); }
    static ch::ClauseData from(py::handle h) {
        return {h.attr("clause_number").cast<std::string>(), h.attr("text").cast<std::string>()};
    }
};
template <>
struct PyForm<ch::CitationData> {
    static py::object to(const ch::CitationData& c) {
        py::object type = py::module_::import("qavo_vodoziv.utils.id_regulation_constants").attr("CitationType");
        return models("CitationData")(type(std::string(voc::enum_value(c.citation_type))), c.raw,
                                      PyForm<ch::OptStr>::to(c.article), PyForm<ch::OptStr>::to(c.clause),
                                      PyForm<ch::OptStr>::to(c.source_clause));
    }
    static ch::CitationData from(py::handle h) {
        ch::CitationData c;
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
            owned.push_back(qavo::binding::to_value(element));
            refs.push_back(&owned.back());
        }
        out.push_back(std::move(refs));
    }
    return out;
}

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
    static constexpr const char* kHooks[] = {"_has_known_regulation_structure", "_accumulate_group_subchunks",
                                             "_create_element_slices_from_text", "_get_oversize_splitter",
                                             "_derive_clauses_and_citations"};
    bool _has_known_regulation_structure(const Value& element) const override {
        return step(0, [&] { return IDRegulationChunker::_has_known_regulation_structure(element); }, element);
    }
    std::vector<ElementRefs> _accumulate_group_subchunks(const ElementRefs& elements, std::deque<Value>& owned) override {
        return hook(1, [&] { return IDRegulationChunker::_accumulate_group_subchunks(elements, owned); },
                    [&](py::object fn) { return slices_from_py(fn(slice_to_py(elements)), owned); });
    }
    std::vector<ElementRefs> _create_element_slices_from_text(const Value& element, const std::string& text,
                                                              std::deque<Value>& owned) override {
        return hook(2, [&] { return IDRegulationChunker::_create_element_slices_from_text(element, text, owned); },
                    [&](py::object fn) { return slices_from_py(fn(qavo::binding::from_value(element), text), owned); });
    }
    std::shared_ptr<Splitter> _get_oversize_splitter() override {
        return step(3, [&] { return IDRegulationChunker::_get_oversize_splitter(); });
    }
    Pair _derive_clauses_and_citations(const std::string& text, const std::string& section_type,
                                       const ch::OptStr& article_number) const override {
        return step(4, [&] { return IDRegulationChunker::_derive_clauses_and_citations(text, section_type, article_number); },
                    text, section_type, article_number);
    }
};

}  // namespace

void init_chunker_id_regulation(py::module_& m) {
    using namespace qavo::binding;
    using ch::IDRegulationChunker;
    using Hooks = IDRegulationChunkerHooks;
    auto cls = bind_chunker<IDRegulationChunker, Hooks>(m, kModule, "IDRegulationChunker");
    cls.def("__init__", hooked_init<Hooks>([](long long max_chunk_chars) { return std::make_shared<Hooks>(max_chunk_chars); }),
            py::detail::is_new_style_constructor(), py::arg("max_chunk_chars") = ch::DEFAULT_MAX_CHUNK_CHARS)
        .def("chunk",
             [](IDRegulationChunker& self, py::handle elements, py::kwargs kwargs) {
                 Value v = to_value(elements);
                 qavo::support::Kwargs k = to_kwargs(kwargs);
                 Value out = without_gil([&] { return self.chunk(std::move(v), k); });
                 return from_value(out);
             },
             py::arg("elements"))
        .def_property_readonly("_max_chunk_chars", &IDRegulationChunker::max_chunk_chars)
        .def(
            "_accumulate_group_subchunks",
            [](IDRegulationChunker& self, py::handle elements) {
                std::deque<Value> owned;
                std::vector<ElementRefs> given = slices_from_py(py::make_tuple(elements), owned);
                return slices_to_py(
                    without_gil([&] { return self.IDRegulationChunker::_accumulate_group_subchunks(given[0], owned); }));
            },
            py::arg("elements"))
        .def(
            "_create_element_slices_from_text",
            [](IDRegulationChunker& self, py::handle element, const std::string& text) {
                std::deque<Value> owned;
                Value e = to_value(element);
                return slices_to_py(
                    without_gil([&] { return self.IDRegulationChunker::_create_element_slices_from_text(e, text, owned); }));
            },
            py::arg("element"), py::arg("text"));
    def_step(cls, "_get_oversize_splitter",
             [](IDRegulationChunker& self) { return self.IDRegulationChunker::_get_oversize_splitter(); });
    def_static_step(cls, "_has_known_regulation_structure",
                    [](const Value& element) { return IDRegulationChunker::has_known_regulation_structure(element); },
                    py::arg("element"));
    def_static_step(cls, "_derive_clauses_and_citations",
                    [](const std::string& text, const std::string& section_type, const ch::OptStr& article_number) {
                        return IDRegulationChunker::derive_clauses_and_citations(text, section_type, article_number);
                    },
                    py::arg("text"), py::arg("section_type"), py::arg("article_number"));
    py::module_ mod = core_module(m, kModule);
    mod.attr("DEFAULT_MAX_CHUNK_CHARS") = ch::DEFAULT_MAX_CHUNK_CHARS;

    // Clause and citation extraction as plain maps; the package wraps them in its records.
    py::module_ utils = core_module(m, kCoreUtils);
    utils.def(
        "extract_clauses",
        [](const std::string& text) {
            py::list out;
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
