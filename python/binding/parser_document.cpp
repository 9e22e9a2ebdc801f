// Python face of qavo_vodoziv.parser.document: the PDF, DOCX, PPTX, TXT and XLSX parsers and
// the PDF parser's module constants.
#include "qavo_vodoziv/parser/document/docx_parser.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/document/pptx_parser.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "qavo_vodoziv/parser/document/xlsx_parser.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

void init_parser_document(py::module_& m) {
    namespace doc = qavo_vodoziv::parser::document;
    using qavo::binding::bind_parser;
    using qavo::binding::core_module;

    bind_parser<doc::PDFParser>(m, "qavo_vodoziv.parser.document.pdf_parser", "PDFParser").def(py::init<>());
    py::module_ pdf = core_module(m, "qavo_vodoziv.parser.document.pdf_parser");
    pdf.attr("HEADER_THRESHOLD_POSITION") = doc::HEADER_THRESHOLD_POSITION;
    pdf.attr("FOOTER_THRESHOLD_POSITION") = doc::FOOTER_THRESHOLD_POSITION;
    pdf.attr("FOOTNOTE_POSITION_RATIO") = doc::FOOTNOTE_POSITION_RATIO;
    py::dict roles, classes;
    for (const auto& [k, v] : doc::ROLE_TO_STRUCTURE()) roles[py::str(k)] = v;
    for (const auto& [k, v] : doc::CLASS_NAME_TO_STRUCTURE()) classes[py::str(k)] = v;
    pdf.attr("ROLE_TO_STRUCTURE") = roles;
    pdf.attr("CLASS_NAME_TO_STRUCTURE") = classes;

    bind_parser<doc::DOCXParser>(m, "qavo_vodoziv.parser.document.docx_parser", "DOCXParser").def(py::init<>());
    bind_parser<doc::PPTXParser>(m, "qavo_vodoziv.parser.document.pptx_parser", "PPTXParser").def(py::init<>());
    bind_parser<doc::TXTParser>(m, "qavo_vodoziv.parser.document.txt_parser", "TXTParser").def(py::init<>());
    bind_parser<doc::XLSXParser>(m, "qavo_vodoziv.parser.document.xlsx_parser", "XLSXParser").def(py::init<>());
    core_module(m, "qavo_vodoziv.parser.document.xlsx_parser").attr("DEFAULT_SHEET_NAME_PATTERN") =
        doc::DEFAULT_SHEET_NAME_PATTERN;
}
