// Python binding of the office and plain-text loaders (DOCX, PPTX, XLSX, delimited text, text).

#include <pybind11/stl.h>

#include "common.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_table_loader.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace loader = qavo_vodoziv::loader;
using qavo::binding::without_gil;

void init_loader_office(py::module_& m) {
    qavo::binding::bind_loader<loader::docx::PythonDOCXLoader>(m, "qavo_vodoziv.loader.docx.python_docx_loader",
                                                              "PythonDOCXLoader")
        .def(py::init<std::uint64_t>(), py::arg("max_table_cells") = loader::docx::kDefaultMaxTableCells)
        .def_property_readonly("max_table_cells", &loader::docx::PythonDOCXLoader::max_table_cells);
    qavo::binding::bind_loader<loader::docx::PythonDOCXTableLoader>(
        m, "qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader")
        .def(py::init<>());
    qavo::binding::bind_loader<loader::docx::DOCX2PythonLoader>(m, "qavo_vodoziv.loader.docx.docx2python_loader",
                                                               "DOCX2PythonLoader")
        .def(py::init<bool, std::uint64_t, std::uint64_t>(), py::arg("duplicate_merged_cells") = true,
             py::arg("max_image_bytes") = loader::office::kDefaultMaxImageBytes,
             py::arg("max_table_cells") = loader::docx::kDefaultMaxTableCells)
        .def_property_readonly("max_table_cells", &loader::docx::DOCX2PythonLoader::max_table_cells)
        .def_readonly("duplicate_merged_cells", &loader::docx::DOCX2PythonLoader::duplicate_merged_cells)
        .def_property_readonly("max_image_bytes", &loader::docx::DOCX2PythonLoader::max_image_bytes);

    qavo::binding::bind_loader<loader::xlsx::OpenpyxlLoader>(m, "qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader")
        .def(py::init<std::uint64_t, std::uint64_t>(), py::arg("max_cells") = loader::xlsx::OpenpyxlLoader::kDefaultMaxCells,
             py::arg("max_text_bytes") = loader::xlsx::OpenpyxlLoader::kDefaultMaxTextBytes)
        .def_property_readonly("max_cells", &loader::xlsx::OpenpyxlLoader::max_cells)
        .def_property_readonly("max_text_bytes", &loader::xlsx::OpenpyxlLoader::max_text_bytes);

    auto pptx_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.pptx.python_pptx_loader");
    pptx_module.attr("UNTITLED_CHART") = loader::pptx::UNTITLED_CHART;
    qavo::binding::bind_loader<loader::pptx::PythonPPTXLoader>(m, "qavo_vodoziv.loader.pptx.python_pptx_loader",
                                                              "PythonPPTXLoader")
        .def(py::init<bool, std::uint64_t>(), py::arg("include_hidden_slides") = false,
             py::arg("max_image_bytes") = loader::office::kDefaultMaxImageBytes)
        .def_readonly("include_hidden_slides", &loader::pptx::PythonPPTXLoader::include_hidden_slides)
        .def_property_readonly("max_image_bytes", &loader::pptx::PythonPPTXLoader::max_image_bytes);

    auto csv_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.csv.pandas_loader");
    py::list variants;
    for (const auto& v : loader::csv::CSV_VARIANTS) variants.append(v);
    csv_module.attr("CSV_VARIANTS") = variants;
    qavo::binding::bind_loader<loader::csv::PandasLoader>(m, "qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader")
        .def(py::init<std::uint64_t, std::uint64_t>(), py::arg("max_columns") = loader::csv::PandasLoader::kDefaultMaxColumns,
             py::arg("max_cells") = loader::csv::PandasLoader::kDefaultMaxCells)
        .def_property_readonly("max_columns", &loader::csv::PandasLoader::max_columns)
        .def_property_readonly("max_cells", &loader::csv::PandasLoader::max_cells)
        .def(
            "_detect_separator",
            [](const loader::csv::PandasLoader& self, const std::string& source, const std::string& encoding) {
                return without_gil([&] { return self._detect_separator(source, encoding); });
            },
            py::arg("source"), py::arg("encoding") = "utf-8");

    qavo::binding::bind_loader<loader::txt::TXTLoader>(m, "qavo_vodoziv.loader.txt.txt_loader", "TXTLoader")
        .def(py::init<>())
        .def_property_readonly_static("_TEXT_SAMPLE_SIZE", [](py::object) { return loader::txt::TXTLoader::_TEXT_SAMPLE_SIZE; })
        .def(
            "is_text_file",
            [](const loader::txt::TXTLoader& self, const std::string& source) {
                return without_gil([&] { return self.is_text_file(source); });
            },
            py::arg("source"));

    // Loaders whose `load` the extension guard wraps: a call without a source is KeyError('source').
    for (const auto& [path, name] :
         {std::pair{"qavo_vodoziv.loader.docx.python_docx_loader", "PythonDOCXLoader"},
          std::pair{"qavo_vodoziv.loader.docx.docx2python_loader", "DOCX2PythonLoader"},
          std::pair{"qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader"},
          std::pair{"qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader"},
          std::pair{"qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader"}})
        qavo::binding::guard_load_source(qavo::binding::core_module(m, path).attr(name));
}
