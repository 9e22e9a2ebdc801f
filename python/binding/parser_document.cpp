// Python face of qavo_vodoziv.parser.document: the PDF, DOCX, PPTX, TXT and XLSX parsers and
// the PDF parser's module constants.
#include <algorithm>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/document/docx_parser.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/document/pptx_parser.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "qavo_vodoziv/parser/document/xlsx_parser.hpp"

namespace py = pybind11;
namespace doc = qavo_vodoziv::parser::document;
using qavo::binding::elements_from_py;
using qavo::binding::elements_to_py;
using qavo::binding::Hooked;
using qavo::binding::without_gil;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;

namespace {

// Turns a font style into the Python pair (family, size), the shape every pass and step in this
// file uses when it hands a style to Python.
py::tuple font_style_to_py(const doc::FontStyle& s) { return py::make_tuple(s.family, s.size); }
// Reads a (family, size) pair back into a FontStyle. Only the first two items are read. A None
// family becomes the empty string and a None size becomes 0.0, so (None, 12) gives family "" and
// size 12.0. Any other family is passed through str(), so a number given as the family arrives as
// its text.
doc::FontStyle font_style_from_py(py::handle t) {
    // The handle does not own its object, so it is borrowed into an owning object before being
    // cast to a tuple.
    py::tuple pair = py::reinterpret_borrow<py::object>(t).cast<py::tuple>();
    return doc::FontStyle{pair[0].is_none() ? "" : py::str(pair[0]).cast<std::string>(),
                          pair[1].is_none() ? 0.0 : pair[1].cast<double>()};
}

}  // namespace

namespace qavo::binding {
/// A font style crosses as the pair (family, size); the parser's tables as dicts.
template <>
struct PyForm<doc::FontStyle> {
    // Routes FontStyle through the two helpers above. The hooks' own tuple building and the step
    // bindings therefore give Python the same pair.
    static py::object to(const doc::FontStyle& s) { return font_style_to_py(s); }
    static doc::FontStyle from(py::handle h) { return font_style_from_py(h); }
};
// The font-style frequency table crosses to and from Python as a dict, through DictForm.
template <>
struct PyForm<doc::FontStyleFrequency> : DictForm<doc::FontStyleFrequency> {};
// The style-to-structure map also crosses as a dict, in both directions.
template <>
struct PyForm<doc::FontStyleStructureMap> : DictForm<doc::FontStyleStructureMap> {};
/// Positions are looked up in order, so a table from Python is sorted by position.
template <>
struct PyForm<doc::PositionFrequency> : DictForm<doc::PositionFrequency> {
    // Builds the table from the dict as DictForm does, then orders it by position. A dict of
    // {700.0: 3, 12.0: 5} becomes [(12.0, 5), (700.0, 3)] whatever order the keys were written in.
    static doc::PositionFrequency from(py::handle h) {
        doc::PositionFrequency table = DictForm::from(h);
        // The sort is stable and compares positions only, so entries that compare equal keep the
        // order DictForm produced.
        std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return table;
    }
};
}  // namespace qavo::binding

namespace {

using qavo::binding::py_form_t;

/// The PDF parser's passes, open to Python subclasses. A pass answers the list it was given,
/// changed; the answer replaces the working list.
struct PDFParserHooks final : Hooked<doc::PDFParser, PDFParserHooks> {
    using Hooked::Hooked;
    // The index of a name here is the number each override below passes to hook or step. For
    // example, 5 is "_is_element_footnote_candidate" and 11 is "_is_element_footnote". Reordering
    // this list without changing those numbers would send calls to the wrong Python method.
    static constexpr const char* kHooks[] = {"_define_structure_based_on_metadatas",
                                             "_set_null_style_elements_as_paragraph",
                                             "_define_element_structure_for_footnote",
                                             "_define_structure_based_on_metadata_role",
                                             "_define_structure_based_on_metadata_class_name",
                                             "_is_element_footnote_candidate",
                                             "_get_font_style_frequency",
                                             "_define_font_style_structure_category",
                                             "_get_y_coordinate_page_frequency",
                                             "_get_frequency_with_tolerance",
                                             "_define_element_structure_for_header_footer",
                                             "_is_element_footnote"};
    // The fast path over the maps bypasses the passes: it stays only while nothing is replaced.
    bool _passes_replaced() const override { return qavo_any_overridden(); }

    // Shared by the list-returning passes. It gives Python a converted copy of the working list
    // and reads the answer back as records. That answer is assigned over the caller's list, and
    // the same reference is returned, so the parser carries on with Python's list.
    template <class Call>
    static ElementList& replace(ElementList& elements, Call call) {
        elements = elements_from_py(call(elements_to_py(elements)));
        return elements;
    }
    // With no Python override, hook runs the parser's own pass. With one, the override is called
    // with the list and the header/footer tolerance.
    ElementList& _define_structure_based_on_metadatas(ElementList& elements, double tolerance) const override {
        return hook(0, [&]() -> ElementList& { return PDFParser::_define_structure_based_on_metadatas(elements, tolerance); },
                    [&](py::object fn) -> ElementList& {
                        return replace(elements, [&](py::list l) { return fn(l, tolerance); });
                    });
    }
    // The pass takes only the list, so the Python function itself serves as the call given to
    // replace.
    ElementList& _set_null_style_elements_as_paragraph(ElementList& elements) const override {
        return hook(1, [&]() -> ElementList& { return PDFParser::_set_null_style_elements_as_paragraph(elements); },
                    [&](py::object fn) -> ElementList& { return replace(elements, fn); });
    }
    // The paragraph style reaches Python as its (family, size) pair after the list.
    ElementList& _define_element_structure_for_footnote(ElementList& elements, const doc::FontStyle& style) const override {
        return hook(2, [&]() -> ElementList& { return PDFParser::_define_element_structure_for_footnote(elements, style); },
                    [&](py::object fn) -> ElementList& {
                        return replace(elements, [&](py::list l) { return fn(l, font_style_to_py(style)); });
                    });
    }
    // A one-argument pass like the one above: Python gets the list alone.
    ElementList& _define_structure_based_on_metadata_role(ElementList& elements) const override {
        return hook(3, [&]() -> ElementList& { return PDFParser::_define_structure_based_on_metadata_role(elements); },
                    [&](py::object fn) -> ElementList& { return replace(elements, fn); });
    }
    // A one-argument pass: Python gets the list alone, and its answer replaces the working list.
    ElementList& _define_structure_based_on_metadata_class_name(ElementList& elements) const override {
        return hook(4, [&]() -> ElementList& { return PDFParser::_define_structure_based_on_metadata_class_name(elements); },
                    [&](py::object fn) -> ElementList& { return replace(elements, fn); });
    }
    // Step slot 6. The parser's own computation and the argument Python would receive are both
    // given to step, and the answer's type crosses as the dict declared for FontStyleFrequency.
    doc::FontStyleFrequency _get_font_style_frequency(const ElementList& loaded_elements) const override {
        return step(6, [&] { return PDFParser::_get_font_style_frequency(loaded_elements); }, loaded_elements);
    }
    // Step slot 7, with two arguments for Python: the element list and the paragraph style as its
    // pair.
    doc::FontStyleStructureMap _define_font_style_structure_category(const ElementList& elements,
                                                                     const doc::FontStyle& style) const override {
        return step(7, [&] { return PDFParser::_define_font_style_structure_category(elements, style); }, elements, style);
    }
    // Step slot 8. A table answered by Python passes through the sorting PositionFrequency form
    // above.
    doc::PositionFrequency _get_y_coordinate_page_frequency(const ElementList& elements) const override {
        return step(8, [&] { return PDFParser::_get_y_coordinate_page_frequency(elements); }, elements);
    }
    // Step slot 9. It takes a table and a tolerance, so both the input and the answer cross in the
    // PositionFrequency dict form.
    doc::PositionFrequency _get_frequency_with_tolerance(const doc::PositionFrequency& frequency,
                                                         double tolerance) const override {
        return step(9, [&] { return PDFParser::_get_frequency_with_tolerance(frequency, tolerance); }, frequency, tolerance);
    }
    ElementList& _define_element_structure_for_header_footer(ElementList& elements, const doc::PositionFrequency& frequency,
                                                             double tolerance) const override {
        // Python receives the list, the position table as a dict and the tolerance. The table is
        // only read here; only the list is replaced by the answer.
        return hook(
            10, [&]() -> ElementList& { return PDFParser::_define_element_structure_for_header_footer(elements, frequency, tolerance); },
            [&](py::object fn) -> ElementList& {
                return replace(elements, [&](py::list l) { return fn(l, py_form_t<doc::PositionFrequency>::to(frequency), tolerance); });
            });
    }
    // The other elements are held as pointers, so each is copied into its own shared Element
    // before Python sees it. Changes Python makes to those copies or to the candidate never reach
    // the parser's records.
    bool _is_element_footnote(const Element& candidate, const std::vector<const Element*>& others) const override {
        return hook(11, [&] { return PDFParser::_is_element_footnote(candidate, others); }, [&](py::object fn) {
            py::list uncategorized;
            for (const Element* e : others) uncategorized.append(std::make_shared<Element>(*e));
            // The override's answer is cast to bool, and that value alone decides the result.
            return fn(std::make_shared<Element>(candidate), uncategorized).cast<bool>();
        });
    }
    // Slot 5 is the candidate check. Python gets a copy of the element and the style pair, and its
    // answer is cast to bool.
    bool _is_element_footnote_candidate(const Element& element, const doc::FontStyle& style) const override {
        return hook(5, [&] { return PDFParser::_is_element_footnote_candidate(element, style); },
                    [&](py::object fn) {
                        return fn(std::make_shared<Element>(element), font_style_to_py(style)).cast<bool>();
                    });
    }
};

/// `_remove_empty_elements` of the DOCX and PPTX parsers.
template <class P>
struct EmptyElementsHooks final : Hooked<P, EmptyElementsHooks<P>> {
    using Hooked<P, EmptyElementsHooks<P>>::Hooked;
    // The single hookable method here, so it is slot 0.
    static constexpr const char* kHooks[] = {"_remove_empty_elements"};
    // The list is taken by value. The parser's own body and the Python override each work from
    // this copy, and the override's answer is read back as records and returned.
    ElementList _remove_empty_elements(ElementList elements) const override {
        return this->hook(0, [&] { return P::_remove_empty_elements(elements); },
                          [&](py::object fn) { return elements_from_py(fn(elements_to_py(elements))); });
    }
};

/// The XLSX parser's grid step, open to Python subclasses: the answer replaces the grid.
struct XLSXParserHooks final : Hooked<doc::XLSXParser, XLSXParserHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_remove_empty_outer_cells"};
    // The grid is changed through the caller's reference. When a Python override exists, the Value
    // converted from its answer is assigned over raw_table, and that same reference is returned.
    qavo::support::Value& _remove_empty_outer_cells(qavo::support::Value& raw_table) const override {
        return hook(0, [&]() -> qavo::support::Value& { return XLSXParser::_remove_empty_outer_cells(raw_table); },
                    [&](py::object fn) -> qavo::support::Value& {
                        raw_table = qavo::binding::to_value(fn(qavo::binding::from_value(raw_table)));
                        return raw_table;
                    });
    }
};

// Shared by the DOCX and PPTX parsers. It binds the hooked constructor and exposes the parser's
// own _remove_empty_elements, so super() in a Python override reaches the C++ body.
template <class P>
void bind_empty_elements_parser(py::module_& m, const char* path, const char* name, const char* help) {
    using Hooks = EmptyElementsHooks<P>;
    qavo::binding::bind_parser<P, Hooks>(m, path, name, help)
        .def("__init__", qavo::binding::hooked_init<Hooks>([] { return std::make_shared<Hooks>(); }),
             py::detail::is_new_style_constructor())
        .def(
            "_remove_empty_elements",
            [](const P& self, py::handle elements) {
                // The Python list is read into records while the GIL is still held.
                ElementList list = elements_from_py(elements);
                // The qualified call skips virtual dispatch. Without it, a Python subclass calling
                // super() would be routed back into its own override. The records are moved in and
                // worked on with the GIL released.
                return elements_to_py(without_gil([&] { return self.P::_remove_empty_elements(std::move(list)); }));
            },
            py::arg("elements"));
}

}  // namespace

/// `PDFParser` with its structure-defining passes and frequency steps.
static void bind_pdf_parser(py::module_& m) {
    using qavo::binding::bind_parser;
    using doc::PDFParser;
    // Marks each __init__ below as a new-style constructor, so pybind11 treats the factory as
    // building the instance itself.
    constexpr auto new_style = py::detail::is_new_style_constructor();

    // Each bound pass runs the parser's own step (`super()` in an override) on the given records.
    auto pass = [](auto step) {
        // Each pass converts the records, runs the step on them, and answers them as a new Python
        // list.
        return [step](const PDFParser& self, py::handle elements) {
            ElementList list = elements_from_py(elements);
            // The comma makes the lambda answer 0 so without_gil has a value to return. What
            // Python gets is the list the step changed in place, not that 0.
            without_gil([&] { return step(self, list), 0; });
            return elements_to_py(list);
        };
    };
    // The parser is bound with PDFParserHooks, so Python subclasses can replace any pass named in
    // kHooks.
    auto pdf_parser = bind_parser<PDFParser, PDFParserHooks>(m, "qavo_vodoziv.parser.document.pdf_parser", "PDFParser",
        "Gives PDF elements title, heading, paragraph, header, footer, footnote and the service loaders' "
        "structures. Keeps no state between calls.");
    pdf_parser
        .def("__init__", qavo::binding::hooked_init<PDFParserHooks>([] { return std::make_shared<PDFParserHooks>(); }),
             new_style)
        .def(
            "_define_structure_based_on_metadatas",
            [](const PDFParser& self, py::handle elements, double header_footer_tolerance) {
                ElementList list = elements_from_py(elements);
                // The qualified call runs the parser's own pass even on a hooked instance. This is
                // the body a Python override reaches through super().
                without_gil([&] { return self.PDFParser::_define_structure_based_on_metadatas(list, header_footer_tolerance), 0; });
                return elements_to_py(list);
            },
            py::arg("elements"), py::arg("header_footer_tolerance"))
        .def("_set_null_style_elements_as_paragraph",
             pass([](const PDFParser& p, ElementList& l) { p.PDFParser::_set_null_style_elements_as_paragraph(l); }),
             py::arg("elements"))
        .def(
            "_define_element_structure_for_footnote",
            [](const PDFParser& self, py::handle elements, py::handle paragraph_font_style) {
                ElementList list = elements_from_py(elements);
                // The style is converted before the GIL is released, because font_style_from_py
                // touches Python objects.
                doc::FontStyle style = font_style_from_py(paragraph_font_style);
                without_gil([&] { return self.PDFParser::_define_element_structure_for_footnote(list, style), 0; });
                return elements_to_py(list);
            },
            py::arg("elements"), py::arg("paragraph_font_style"))
        .def("_define_structure_based_on_metadata_role",
             pass([](const PDFParser& p, ElementList& l) { p.PDFParser::_define_structure_based_on_metadata_role(l); }),
             py::arg("elements"))
        .def("_define_structure_based_on_metadata_class_name",
             pass([](const PDFParser& p, ElementList& l) { p.PDFParser::_define_structure_based_on_metadata_class_name(l); }),
             py::arg("elements"))
        .def(
            "_is_element_footnote_candidate",
            [](const PDFParser& self, py::handle element, py::handle paragraph_font_style) {
                // Unlike the list passes, this check keeps the GIL for its call.
                Element e = qavo::binding::element_from_py(element);
                return self.PDFParser::_is_element_footnote_candidate(e, font_style_from_py(paragraph_font_style));
            },
            py::arg("element"), py::arg("paragraph_font_style"))
        .def(
            "_define_element_structure_for_header_footer",
            [](const PDFParser& self, py::handle elements, py::handle element_y_coordinate_frequency,
               double header_footer_tolerance) {
                ElementList list = elements_from_py(elements);
                // The table goes through the sorting form, so a dict given in any key order
                // reaches the pass ordered by position.
                auto table = py_form_t<doc::PositionFrequency>::from(element_y_coordinate_frequency);
                without_gil([&] {
                    // The same comma trick as in pass: the list is changed in place and the 0 is
                    // thrown away.
                    return self.PDFParser::_define_element_structure_for_header_footer(list, table, header_footer_tolerance), 0;
                });
                return elements_to_py(list);
            },
            py::arg("elements"), py::arg("element_y_coordinate_frequency"), py::arg("header_footer_tolerance"))
        .def(
            "_is_element_footnote",
            [](const PDFParser& self, py::handle footnote_candidates, py::handle uncategorized_elements) {
                // The Python name says candidates, but a single element is read from it and
                // checked.
                Element candidate = qavo::binding::element_from_py(footnote_candidates);
                ElementList others = elements_from_py(uncategorized_elements);
                std::vector<const Element*> refs;
                // The pointers refer into others, which outlives the call, so they stay valid
                // while the check runs.
                for (const Element& e : others) refs.push_back(&e);
                return self.PDFParser::_is_element_footnote(candidate, refs);
            },
            py::arg("footnote_candidates"), py::arg("uncategorized_elements"));
    using qavo::binding::def_step;
    // def_step binds the parser's own frequency step. Its records and tables cross through the
    // PyForm declarations above.
    def_step(pdf_parser, "_get_font_style_frequency",
             [](const PDFParser& self, const ElementList& loaded_elements) {
                 return self.PDFParser::_get_font_style_frequency(loaded_elements);
             },
             py::arg("loaded_elements"));
    // The paragraph style arrives here as a FontStyle through its PyForm pair.
    def_step(pdf_parser, "_define_font_style_structure_category",
             [](const PDFParser& self, const ElementList& elements, const doc::FontStyle& paragraph_font_style) {
                 return self.PDFParser::_define_font_style_structure_category(elements, paragraph_font_style);
             },
             py::arg("elements"), py::arg("paragraph_font_style"));
    // Answers the y-coordinate table, which reaches Python in dict form.
    def_step(pdf_parser, "_get_y_coordinate_page_frequency",
             [](const PDFParser& self, const ElementList& elements) {
                 return self.PDFParser::_get_y_coordinate_page_frequency(elements);
             },
             py::arg("elements"));
    // The incoming table passes through the PositionFrequency form, so it is sorted by position
    // before the parser sees it.
    def_step(pdf_parser, "_get_frequency_with_tolerance",
             [](const PDFParser& self, const doc::PositionFrequency& element_y_coordinate_frequency,
                double header_footer_tolerance) {
                 return self.PDFParser::_get_frequency_with_tolerance(element_y_coordinate_frequency, header_footer_tolerance);
             },
             py::arg("element_y_coordinate_frequency"), py::arg("header_footer_tolerance"));
}

/// The PDF parser module's position thresholds and structure maps.
static void bind_pdf_parser_constants(py::module_& m) {
    using qavo::binding::core_module;
    // The constants are set on the pdf_parser module itself, next to the bound class.
    auto pdf = core_module(m, "qavo_vodoziv.parser.document.pdf_parser");
    pdf.attr("HEADER_THRESHOLD_POSITION") = doc::HEADER_THRESHOLD_POSITION;
    pdf.attr("FOOTER_THRESHOLD_POSITION") = doc::FOOTER_THRESHOLD_POSITION;
    pdf.attr("FOOTNOTE_POSITION_RATIO") = doc::FOOTNOTE_POSITION_RATIO;
    // Both maps are copied into fresh dicts with string keys. Editing these dicts from Python
    // leaves the parser's own maps unchanged.
    py::dict roles, classes;
    for (const auto& [k, v] : doc::ROLE_TO_STRUCTURE()) roles[py::str(k)] = v;
    for (const auto& [k, v] : doc::CLASS_NAME_TO_STRUCTURE()) classes[py::str(k)] = v;
    pdf.attr("ROLE_TO_STRUCTURE") = roles;
    pdf.attr("CLASS_NAME_TO_STRUCTURE") = classes;
}

/// `XLSXParser` with its table-trimming step.
static void bind_xlsx_parser(py::module_& m) {
    using qavo::binding::bind_parser;
    // Marks the factory __init__ below as a new-style constructor.
    constexpr auto new_style = py::detail::is_new_style_constructor();
    // Bound with XLSXParserHooks, so a Python subclass can replace the trimming of the outer
    // cells.
    bind_parser<doc::XLSXParser, XLSXParserHooks>(m, "qavo_vodoziv.parser.document.xlsx_parser", "XLSXParser",
        "Cuts the empty outer rows and columns off each sheet table, renders its Markdown text again, "
        "puts a user-chosen sheet name above it as its caption and drops sheets that hold nothing.")
        .def("__init__", qavo::binding::hooked_init<XLSXParserHooks>([] { return std::make_shared<XLSXParserHooks>(); }),
             new_style)
        .def(
            "_remove_empty_outer_cells",
            [](const doc::XLSXParser& self, py::list raw_table) {
                // In place, as the caller's grid: its rows are replaced by the trimmed ones.
                qavo::support::Value grid = qavo::binding::to_value(raw_table);
                // The qualified call runs the parser's own trimming on the converted grid, even
                // when self is a hooked instance.
                self.XLSXParser::_remove_empty_outer_cells(grid);
                // Full-slice assignment swaps the contents of the caller's list. The very list
                // passed in is answered, holding the trimmed rows.
                raw_table.attr("__setitem__")(py::slice(py::none(), py::none(), py::none()), qavo::binding::from_value(grid));
                return raw_table;
            },
            py::arg("raw_table"));
}

/// The XLSX parser module's sheet-name pattern.
static void bind_xlsx_parser_constants(py::module_& m) {
    using qavo::binding::core_module;
    // Exposes the parser's default sheet-name pattern on its Python module.
    core_module(m, "qavo_vodoziv.parser.document.xlsx_parser").attr("DEFAULT_SHEET_NAME_PATTERN") =
        doc::DEFAULT_SHEET_NAME_PATTERN;
}

void init_parser_document(py::module_& m) {
    using qavo::binding::bind_parser;
    // Binds the PDF parser class first and then its module constants.
    bind_pdf_parser(m);
    bind_pdf_parser_constants(m);

    // DOCX and PPTX share one binder, as both expose only _remove_empty_elements for overriding.
    bind_empty_elements_parser<doc::DOCXParser>(m, "qavo_vodoziv.parser.document.docx_parser", "DOCXParser",
        "Gives each uncategorized element a title, header, footer, heading or paragraph structure from "
        "its `style_name`, then drops elements whose text is blank.");
    bind_empty_elements_parser<doc::PPTXParser>(m, "qavo_vodoziv.parser.document.pptx_parser", "PPTXParser",
        "Gives uncategorized slide texts title, paragraph or footer structures by placeholder type, then "
        "drops elements without text. Logs under its class name.");
    // Each element on its own, read from its map and written into the answer's before the next:
    // a long text's elements are never held as records whole beside the two lists.
    bind_parser<doc::TXTParser>(m, "qavo_vodoziv.parser.document.txt_parser", "TXTParser",
                                "Turns every \"uncategorized\" element into a paragraph; nothing else changes.")
        .def(py::init<>())
        .def(
            "parse",
            [](doc::TXTParser& self, py::handle loaded_elements, py::kwargs kwargs) {
                // Keywords are converted and checked before any element is read, so a bad keyword
                // fails before work on the elements begins.
                qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "parse", k);
                // Takes the per-element path through parse_record when each_element_map answers.
                // Otherwise the whole list is converted below and parsed with the GIL released.
                if (auto out = qavo::binding::each_element_map(loaded_elements, &doc::TXTParser::parse_record)) return *out;
                qavo::support::Value v = qavo::binding::element_list_arg(loaded_elements, "parse", "loaded_elements");
                return qavo::binding::from_value(qavo::binding::without_gil([&] { return self.parse(std::move(v), k); }));
            },
            py::arg("loaded_elements"));
    // The XLSX parser is bound last, then its module constant.
    bind_xlsx_parser(m);
    bind_xlsx_parser_constants(m);
}
