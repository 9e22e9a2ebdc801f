// Python binding of the regulation chunker and its clause and citation extractors.
#include <pybind11/stl.h>

#include "common.hpp"
#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace ch = qavo_vodoziv::chunker::id_regulation;
using qavo::support::Value;

namespace {
constexpr const char* kModule = "qavo_vodoziv.chunker.id_regulation.id_regulation_chunker";
constexpr const char* kCoreUtils = "qavo_vodoziv.chunker.id_regulation._core";
}  // namespace

void init_chunker_id_regulation(py::module_& m) {
    using namespace qavo::binding;
    auto cls = bind_chunker<ch::IDRegulationChunker>(m, kModule, "IDRegulationChunker");
    cls.def(py::init([](long long max_chunk_chars) { return std::make_shared<ch::IDRegulationChunker>(max_chunk_chars); }),
            py::arg("max_chunk_chars") = ch::DEFAULT_MAX_CHUNK_CHARS)
        .def("chunk",
             [](ch::IDRegulationChunker& self, py::handle elements, py::kwargs kwargs) {
                 Value v = to_value(elements);
                 qavo::support::Kwargs k = to_kwargs(kwargs);
                 Value out = without_gil([&] { return self.chunk(std::move(v), k); });
                 return from_value(out);
             },
             py::arg("elements"))
        .def_property_readonly("_max_chunk_chars", &ch::IDRegulationChunker::max_chunk_chars);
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
