// Python binding of the office and plain-text loaders (DOCX, PPTX, XLSX, delimited text, text).

#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_table_loader.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "support/ids/ids.hpp"

namespace py = pybind11;
namespace loader = qavo_vodoziv::loader;
using qavo::binding::without_gil;

namespace {

using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;
using loader::docx::PythonDOCXTableLoader;
using ContentCount = std::map<std::string, long>;

/// The table-replacing loader's steps, open to Python subclasses. A matching step answers the
/// candidate record itself (or None); C++ takes its place in the list.
struct PythonDOCXTableLoaderHooks final : qavo::binding::Hooked<PythonDOCXTableLoader, PythonDOCXTableLoaderHooks> {
    using Hooked::Hooked;
    // The numbers passed to step and hook below are positions in this list: 0 for
    // _filter_table_elements up to 3 for _find_matching_merged_table. Keep the two in line when
    // adding or reordering names.
    static constexpr const char* kHooks[] = {"_filter_table_elements", "_get_table_content_count", "_is_table_match",
                                             "_find_matching_merged_table"};
    // The fallback lambda calls the base class with a qualified name, which is a non-virtual call,
    // so it runs the C++ step and does not re-enter this override.
    ElementList _filter_table_elements(const ElementList& elements) const override {
        return step(0, [&] { return PythonDOCXTableLoader::_filter_table_elements(elements); }, elements);
    }
    // The content count goes through the same step call, with the raw table as the only argument
    // given to the Python side.
    ContentCount _get_table_content_count(const qavo::support::Value& raw_table) const override {
        return step(1, [&] { return PythonDOCXTableLoader::_get_table_content_count(raw_table); }, raw_table);
    }
    // Both count maps are passed through to the Python step, so an override receives the table's
    // counts and the merged candidate's counts in that order.
    bool _is_table_match(const ContentCount& table, const ContentCount& merged_table) const override {
        return step(2, [&] { return PythonDOCXTableLoader::_is_table_match(table, merged_table); }, table, merged_table);
    }
    // Unlike the other three steps, this one uses hook with its own adaptor, because the Python
    // answer is an object and the C++ caller needs an index into merged_table.
    std::optional<size_t> _find_matching_merged_table(const Element& table, const ElementList& merged_table) const override {
        return hook(3, [&] { return PythonDOCXTableLoader::_find_matching_merged_table(table, merged_table); },
                    [&](py::object fn) -> std::optional<size_t> {
                        // The candidates list is built once and kept alive for the identity scan
                        // below, so the objects Python sees are the same ones compared afterwards.
                        py::list candidates = qavo::binding::elements_to_py(merged_table);
                        // make_shared<Element>(table) constructs a new Element from the const
                        // reference, so changes the Python step makes to it do not reach the
                        // caller's table.
                        py::object match = fn(std::make_shared<Element>(table), candidates);
                        if (match.is_none()) return std::nullopt;
                        // Python must return the very object it was handed from candidates, not an
                        // equal copy, because the match is found by comparing object pointers. For
                        // example, if fn answers candidates[2], the loop stops at i == 2 and that
                        // index is returned. A None answer becomes nullopt, and any other object
                        // raises TypeError.
                        for (size_t i = 0; i < candidates.size(); ++i)
                            if (candidates[i].ptr() == match.ptr()) return i;
                        throw qavo::support::TypeError("_find_matching_merged_table must answer one of the candidates or None");
                    });
    }
};

using loader::pptx::PictureShape;
using loader::pptx::PythonPPTXLoader;

/// A picture shape as a Python step sees it: `image.blob` (the embedded bytes) and
/// `click_action.hyperlink.address` (None when the picture links nowhere).
py::object picture_to_py(const PictureShape& shape) {
    // SimpleNamespace gives plain attribute access, so a Python step can read image.blob and
    // click_action.hyperlink.address without any dedicated class.
    py::object ns = py::module_::import("types").attr("SimpleNamespace");
    // An empty address string is the only case mapped to None. Any non-empty address becomes a
    // Python str.
    py::object address = shape.address.empty() ? py::object(py::none()) : py::object(py::str(shape.address));
    // The shape holds its picture as base64 text, so it is decoded here to give Python the raw
    // bytes as image.blob.
    return ns(py::arg("image") = ns(py::arg("blob") = py::bytes(qavo::support::ids::base64_decode(shape.image_base64))),
              py::arg("click_action") = ns(py::arg("hyperlink") = ns(py::arg("address") = address)));
}

/// The same from any object offering those attributes.
PictureShape picture_from_py(py::handle image) {
    // This is the inverse of picture_to_py: the bytes are re-encoded to base64 so the C++ step
    // gets the same form it produces itself.
    PictureShape shape;
    // image.image.blob is required. A missing attribute, or a value that cannot be cast to
    // std::string, raises out of this function.
    shape.image_base64 = qavo::support::ids::base64_encode(image.attr("image").attr("blob").cast<std::string>());
    // Each level of click_action.hyperlink.address is looked up with a None default, so a missing
    // level at any depth leaves the address empty instead of raising.
    py::object action = py::getattr(image, "click_action", py::none());
    py::object link = action.is_none() ? py::object(py::none()) : py::getattr(action, "hyperlink", py::none());
    py::object address = link.is_none() ? py::object(py::none()) : py::getattr(link, "address", py::none());
    // A non-None address is passed through Python str(), so a non-string value is stored as its
    // text form.
    if (!address.is_none()) shape.address = py::str(address).cast<std::string>();
    return shape;
}

/// The PPTX loader's picture step, open to Python subclasses.
struct PythonPPTXLoaderHooks final : qavo::binding::Hooked<PythonPPTXLoader, PythonPPTXLoaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_extract_image_element"};
    ElementList _extract_image_element(const PictureShape& image,
                                       const qavo_vodoziv::model::ElementMetadata& image_metadata) const override {
        // Both arguments are converted to Python forms before fn is called, and fn's result is
        // converted back to an ElementList, which fails if Python answers something that
        // conversion does not accept.
        return hook(0, [&] { return PythonPPTXLoader::_extract_image_element(image, image_metadata); }, [&](py::object fn) {
            return qavo::binding::py_form_t<ElementList>::from(
                fn(picture_to_py(image), qavo::binding::py_form_t<qavo_vodoziv::model::ElementMetadata>::to(image_metadata)));
        });
    }
};

using loader::csv::PandasLoader;

/// The separator sniffing of the delimited-text loader, open to Python subclasses.
struct PandasLoaderHooks final : qavo::binding::Hooked<PandasLoader, PandasLoaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_detect_separator"};
    // Source and encoding are forwarded unchanged, so a Python override gets the same two strings
    // the C++ detector would see.
    std::string _detect_separator(const std::string& source, const std::string& encoding) const override {
        return step(0, [&] { return PandasLoader::_detect_separator(source, encoding); }, source, encoding);
    }
};

/// The bounds the office loaders share.
const qavo::support::Setting kMaxTableCells{"max_table_cells", "int", loader::docx::kDefaultMaxTableCells,
                                            "cells a table may expand to"};
// Both bounds take their defaults from loader constants. kMaxTableCells is shared by the two DOCX
// loaders that take settings, and kMaxImageBytes by DOCX2PythonLoader and PythonPPTXLoader.
const qavo::support::Setting kMaxImageBytes{"max_image_bytes", "int", loader::office::kDefaultMaxImageBytes,
                                            "picture bytes one document may place"};

}  // namespace

/// `PythonDOCXLoader` with its table-cell limit.
static void bind_python_docx_loader(py::module_& m) {
    // As a function-local static, this Settings object is constructed on the first call only and
    // lives until program exit.
    static const qavo::support::Settings kSettings{kMaxTableCells};
    qavo::binding::bind_loader<loader::docx::PythonDOCXLoader>(m, "qavo_vodoziv.loader.docx.python_docx_loader",
                                                              "PythonDOCXLoader",
        "Reads a DOCX file paragraph by paragraph with its styles, and its tables: `load(source)` "
        "answers element maps with style names, list levels and table grids. `max_table_cells` bounds "
        "what a table may expand to.")
        .def(py::init<std::uint64_t>(), qavo::binding::settings(kSettings))
        .def_property_readonly("max_table_cells", &loader::docx::PythonDOCXLoader::max_table_cells);
}

/// `PythonDOCXTableLoader` with its table-matching steps.
static void bind_python_docx_table_loader(py::module_& m) {
    using Hooks = PythonDOCXTableLoaderHooks;
    // Passing Hooks as the second template argument lets Python subclasses override the four steps
    // named in kHooks.
    auto table_loader = qavo::binding::bind_loader<PythonDOCXTableLoader, Hooks>(
        m, "qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader",
        "Replaces the table texts that an earlier DOCX loader gave with table elements (cell grids and "
        "Markdown): `load(source, loaded_elements)` answers the merged list.");
    // The factory builds the hooked subclass with no arguments. is_new_style_constructor tells
    // pybind11 that this __init__ sets up the instance itself.
    table_loader.def("__init__", qavo::binding::hooked_init<Hooks>([] { return std::make_shared<Hooks>(); }),
                     py::detail::is_new_style_constructor());
    // def_step exposes the base implementation under the hook's name, so a Python override can
    // reach the C++ behaviour through super().
    qavo::binding::def_step(
        table_loader, "_filter_table_elements",
        [](const PythonDOCXTableLoader& self, const ElementList& elements) {
            // The qualified call skips virtual dispatch, so calling it on a hooked instance runs
            // the C++ step and not the Python override again.
            return self.PythonDOCXTableLoader::_filter_table_elements(elements);
        },
        py::arg("elements"));
    qavo::binding::def_step(
        table_loader, "_get_table_content_count",
        [](const PythonDOCXTableLoader& self, const qavo::support::Value& raw_table) {
            return self.PythonDOCXTableLoader::_get_table_content_count(raw_table);
        },
        py::arg("raw_table"));
    qavo::binding::def_step(
        table_loader, "_is_table_match",
        [](const PythonDOCXTableLoader& self, const ContentCount& table, const ContentCount& merged_table) {
            return self.PythonDOCXTableLoader::_is_table_match(table, merged_table);
        },
        py::arg("table"), py::arg("merged_table"));
    // This is bound by hand because the answer must be one of the caller's own list items. The
    // index from C++ is mapped back to merged_table[*i], the same object, which keeps the identity
    // rule the hook checks.
    table_loader.def(
        "_find_matching_merged_table",
        [](const PythonDOCXTableLoader& self, py::handle table, py::list merged_table) -> py::object {
            Element record = qavo::binding::element_from_py(table);
            ElementList candidates = qavo::binding::elements_from_py(merged_table);
            // A nullopt index, meaning no candidate matched, becomes None for Python.
            auto i = self.PythonDOCXTableLoader::_find_matching_merged_table(record, candidates);
            return i ? py::object(merged_table[*i]) : py::none();
        },
        py::arg("table"), py::arg("merged_table"));
}

/// `DOCX2PythonLoader` with its merged-cell and size limits.
static void bind_docx2python_loader(py::module_& m) {
    // The setting types run bool, int, int, the same as the bool and two uint64 parameters of the
    // constructor bound below.
    static const qavo::support::Settings kSettings{
        {"duplicate_merged_cells", "bool", loader::docx::DOCX2PythonLoader::kDefaultDuplicateMergedCells,
         "a merged cell's text repeated in every cell it covers"},
        kMaxImageBytes, kMaxTableCells};
    qavo::binding::bind_loader<loader::docx::DOCX2PythonLoader>(m, "qavo_vodoziv.loader.docx.docx2python_loader",
                                                               "DOCX2PythonLoader",
        "Reads a DOCX file into element maps: paragraphs with their styles, headers and footers, "
        "footnotes, tables (merged cells repeated when `duplicate_merged_cells`) and images. Bounds: "
        "`max_table_cells`, `max_image_bytes`.")
        .def(py::init<bool, std::uint64_t, std::uint64_t>(), qavo::binding::settings(kSettings))
        .def_property_readonly("max_table_cells", &loader::docx::DOCX2PythonLoader::max_table_cells)
        .def_readonly("duplicate_merged_cells", &loader::docx::DOCX2PythonLoader::duplicate_merged_cells)
        .def_property_readonly("max_image_bytes", &loader::docx::DOCX2PythonLoader::max_image_bytes);
}

/// `OpenpyxlLoader` with its cell and text limits.
static void bind_openpyxl_loader(py::module_& m) {
    using loader::xlsx::OpenpyxlLoader;
    static const qavo::support::Settings kSettings{
        {"max_cells", "int", OpenpyxlLoader::kDefaultMaxCells, "cells of the whole workbook at most"},
        {"max_text_bytes", "int", OpenpyxlLoader::kDefaultMaxTextBytes, "bytes of cell text at most"}};
    qavo::binding::bind_loader<loader::xlsx::OpenpyxlLoader>(m, "qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader",
        "Reads an XLSX workbook sheet by sheet into table elements (cell values as Excel shows them, "
        "merged cells, sheet names in the metadata); `load(source)` answers the element maps. Bounds: "
        "`max_cells` (the whole workbook), `max_text_bytes`.")
        .def(py::init<std::uint64_t, std::uint64_t>(), qavo::binding::settings(kSettings))
        .def_property_readonly("max_cells", &loader::xlsx::OpenpyxlLoader::max_cells)
        .def_property_readonly("max_text_bytes", &loader::xlsx::OpenpyxlLoader::max_text_bytes);
}

/// The PPTX loader module's untitled-chart name.
static void bind_python_pptx_loader_constants(py::module_& m) {
    // UNTITLED_CHART is set on the module object core_module answers for the PPTX loader path,
    // next to PythonPPTXLoader.
    auto pptx_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.pptx.python_pptx_loader");
    pptx_module.attr("UNTITLED_CHART") = loader::pptx::UNTITLED_CHART;
}

/// `PythonPPTXLoader` with its image step and limits.
static void bind_python_pptx_loader(py::module_& m) {
    static const qavo::support::Settings kSettings{
        {"include_hidden_slides", "bool", PythonPPTXLoader::kDefaultIncludeHiddenSlides, "hidden slides read too"},
        kMaxImageBytes};
    qavo::binding::bind_loader<PythonPPTXLoader, PythonPPTXLoaderHooks>(m, "qavo_vodoziv.loader.pptx.python_pptx_loader",
                                                                       "PythonPPTXLoader",
        "Reads a PPTX presentation slide by slide: titles, texts, tables, charts (as tables) and "
        "pictures, with the slide number in the metadata; `load(source)` answers the element maps. "
        "Settings: `include_hidden_slides`, `max_image_bytes`.")
        .def("__init__", qavo::binding::hooked_init<PythonPPTXLoaderHooks>([](bool include_hidden_slides, std::uint64_t max_image_bytes) {
                 // The hooked subclass receives both settings in the same order as the lambda's
                 // parameters, so Python keyword arguments reach the C++ loader unchanged.
                 return std::make_shared<PythonPPTXLoaderHooks>(include_hidden_slides, max_image_bytes);
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("_extract_image_element", [](const PythonPPTXLoader& self, py::handle image, py::handle image_metadata) {
            // Every conversion from Python happens before without_gil, and the result is converted
            // after it, so the lambda given to without_gil touches only C++ values.
            PictureShape shape = picture_from_py(image);
            auto md = qavo::binding::py_form_t<qavo_vodoziv::model::ElementMetadata>::from(image_metadata);
            return qavo::binding::py_form_t<ElementList>::to(
                without_gil([&] { return self.PythonPPTXLoader::_extract_image_element(shape, md); }));
        }, py::arg("image"), py::arg("image_metadata"))
        .def_readonly("include_hidden_slides", &loader::pptx::PythonPPTXLoader::include_hidden_slides)
        .def_property_readonly("max_image_bytes", &loader::pptx::PythonPPTXLoader::max_image_bytes);
}

/// The CSV loader module's variants.
static void bind_pandas_loader_constants(py::module_& m) {
    auto csv_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.csv.pandas_loader");
    py::list variants;
    // Each entry is copied into a new Python list, so changes to CSV_VARIANTS in Python do not
    // affect the C++ array.
    for (const auto& v : loader::csv::CSV_VARIANTS) variants.append(v);
    csv_module.attr("CSV_VARIANTS") = variants;
}

/// `PandasLoader` with its limits and separator detection.
static void bind_pandas_loader(py::module_& m) {
    static const qavo::support::Settings kSettings{
        {"max_columns", "int", PandasLoader::kDefaultMaxColumns, "columns of the table at most"},
        {"max_cells", "int", PandasLoader::kDefaultMaxCells, "cells of the table at most"}};
    qavo::binding::bind_loader<PandasLoader, PandasLoaderHooks>(m, "qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader",
        "Reads a delimited text file (CSV, TSV, PSV, SSV; the dialect sniffed, any text encoding by its "
        "Python codec name) into one table element per file; `load(source)` answers the element maps. "
        "Bounds: `max_columns`, `max_cells`.")
        .def("__init__", qavo::binding::hooked_init<PandasLoaderHooks>([](std::uint64_t max_columns, std::uint64_t max_cells) {
                 // Like the PPTX binding, the factory builds the hooked subclass, so the separator
                 // step stays open to Python subclasses constructed with custom bounds.
                 return std::make_shared<PandasLoaderHooks>(max_columns, max_cells);
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def_property_readonly("max_columns", &loader::csv::PandasLoader::max_columns)
        .def_property_readonly("max_cells", &loader::csv::PandasLoader::max_cells)
        .def(
            "_detect_separator",
            [](const loader::csv::PandasLoader& self, const std::string& source, const std::string& encoding) {
                // An explicit encoding replaces the "utf-8" default declared below. Only the two
                // strings cross into the without_gil lambda.
                return without_gil([&] { return self.PandasLoader::_detect_separator(source, encoding); });
            },
            py::arg("source"), py::arg("encoding") = "utf-8");
}

/// `TXTLoader` with its text-file test.
static void bind_txt_loader(py::module_& m) {
    qavo::binding::bind_loader<loader::txt::TXTLoader>(m, "qavo_vodoziv.loader.txt.txt_loader", "TXTLoader",
        "Reads a UTF-8 text file line by line into element maps (one per line, blank lines kept as "
        "separators), which TXTParser groups into titles and paragraphs. No settings.")
        .def(py::init<>())
        .def_property_readonly_static("_TEXT_SAMPLE_SIZE", [](py::object) { return loader::txt::TXTLoader::TEXT_SAMPLE_SIZE; })
        .def(
            "is_text_file",
            [](const loader::txt::TXTLoader& self, const std::string& source) {
                // The Python string is converted to std::string at the call boundary, before
                // without_gil runs the check.
                return without_gil([&] { return self.is_text_file(source); });
            },
            py::arg("source"),
            "Answers whether the file at `source` reads as UTF-8 text (its first 8192 characters); errors "
            "count as no.");
}

void init_loader_office(py::module_& m) {
    // Each loader's module constants are bound just before its class. The guard loop below lists
    // five classes, leaving out PythonDOCXTableLoader and TXTLoader.
    bind_python_docx_loader(m);
    bind_python_docx_table_loader(m);
    bind_docx2python_loader(m);
    bind_openpyxl_loader(m);
    bind_python_pptx_loader_constants(m);
    bind_python_pptx_loader(m);
    bind_pandas_loader_constants(m);
    bind_pandas_loader(m);
    bind_txt_loader(m);

    // Loaders whose `load` the extension guard wraps: a call without a source is KeyError('source').
    for (const auto& [path, name] :
         {std::pair{"qavo_vodoziv.loader.docx.python_docx_loader", "PythonDOCXLoader"},
          std::pair{"qavo_vodoziv.loader.docx.docx2python_loader", "DOCX2PythonLoader"},
          std::pair{"qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader"},
          std::pair{"qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader"},
          std::pair{"qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader"}})
        qavo::binding::guard_load_source(qavo::binding::core_module(m, path).attr(name));
}
