// Python binding of the layout and table loaders and of the coordinate merge helpers.

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/tabula_loader.hpp"
#include "qavo_vodoziv/loader/pdf/text_inject_pdfplumber_loader.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using qavo::binding::call_host;
using qavo::binding::from_value;
using qavo::binding::PyRef;
using qavo::binding::to_kwargs;
using qavo::binding::to_value;
using qavo::binding::without_gil;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;
namespace py = pybind11;

namespace {

// Dotted module path under which bind_pdf_loader_utils_functions registers the coordinate and
// merge helpers, resolved through core_module.
constexpr const char* kUtils = "qavo_vodoziv.loader.pdf.pdf_loader_utils";

// Converts each item of any iterable Python object, in order, with element_from_py; an empty
// iterable gives an empty list, and an item that is not an element fails inside that conversion.
ElementList elements_of(py::handle list) {
    ElementList out;
    for (auto item : list) out.push_back(qavo::binding::element_from_py(item));
    return out;
}

// Casts each Element into a new Python list in the same order, so positions match the C++ list;
// callers rely on this to write results back index by index.
py::list python_elements(const ElementList& elements) {
    py::list out;
    for (const Element& e : elements) out.append(py::cast(e));
    return out;
}

// A host's callable as the merge's fold: called with the GIL, answering an Element.
std::shared_ptr<pdf::MergeElementFunction> python_fold(const qavo::support::Handle& handle) {
    qavo::binding::GilAcquire gil;
    py::object fn = qavo::binding::handle_object(handle);
    // None or a non-callable object yields a null pointer rather than an adapter, so no host fold
    // is wrapped.
    if (fn.is_none() || !PyCallable_Check(fn.ptr())) return nullptr;
    // The callable is held in one shared PyRef, so every copy of the lambda below refers to the
    // same Python object.
    auto ref = std::make_shared<PyRef>(fn);
    return std::make_shared<pdf::MergeElementFunction>([ref](Element element, const ElementList& duplicates) {
        // The fold is invoked from C++ merge code that runs under without_gil, so each call takes
        // the GIL again before touching Python objects.
        qavo::binding::GilAcquire inner;
        // Each call builds a fresh Python list of the duplicates and passes the element cast to
        // Python; call_host wraps the Python call itself.
        py::object answer = call_host([&] { return ref->get()(py::cast(element), python_elements(duplicates)); });
        // The callable must answer something element_from_py accepts; that Element becomes the
        // fold's result.
        return qavo::binding::element_from_py(answer);
    });
}

// Casts each item of the sequence to double; a non-numeric item raises a cast error. For example,
// (1, 2.5) becomes {1.0, 2.5}.
std::vector<double> numbers(py::handle seq) {
    std::vector<double> out;
    for (auto item : seq) out.push_back(item.cast<double>());
    return out;
}

/// The two steps of the tabula loader, open to Python subclasses.
struct TabulaLoaderHooks final : qavo::binding::Hooked<pdf::TabulaLoader, TabulaLoaderHooks> {
    using Hooked::Hooked;
    // The position of each name is the index passed to step, so "_dict_to_table" is step 0 and
    // "_extract_table_elements" is step 1; reordering this array would route calls to the wrong
    // Python override.
    static constexpr const char* kHooks[] = {"_dict_to_table", "_extract_table_elements"};
    std::vector<std::vector<std::string>> _dict_to_table(const qavo::support::Value& table) const override {
        // The qualified call in the fallback bypasses virtual dispatch, so running the C++ step
        // never re-enters this override.
        return step(0, [&] { return TabulaLoader::_dict_to_table(table); }, table);
    }
    ElementList _extract_table_elements(const qavo::support::Value& json_tables,
                                        const qavo_vodoziv::model::ElementMetadata& element_metadata,
                                        int page_number) const override {
        // Same pattern with index 1; the three arguments are passed on in the same order as the
        // bound Python signature.
        return step(1, [&] { return TabulaLoader::_extract_table_elements(json_tables, element_metadata, page_number); },
                    json_tables, element_metadata, page_number);
    }
};

/// The word steps of the text-injecting table loader, open to Python subclasses.
struct TextInjectHooks final : qavo::binding::Hooked<pdf::TextInjectPDFPlumberLoader, TextInjectHooks> {
    using Hooked::Hooked;
    // Index order again matches the step calls below: font size is step 0, outlier filtering is
    // step 1.
    static constexpr const char* kHooks[] = {"_get_paragraph_font_size", "_filter_outlier_elements"};
    qavo::support::Value _get_paragraph_font_size(const ElementList& elements) const override {
        // The qualified base call is the fallback when no Python override replaces the step, and
        // it cannot recurse into this method.
        return step(0, [&] { return TextInjectPDFPlumberLoader::_get_paragraph_font_size(elements); }, elements);
    }
    ElementList _filter_outlier_elements(const ElementList& elements, double font_size_threshold) const override {
        // The threshold is passed through unchanged to either the Python override or the C++ base
        // step.
        return step(1, [&] { return TextInjectPDFPlumberLoader::_filter_outlier_elements(elements, font_size_threshold); },
                    elements, font_size_threshold);
    }
};

}  // namespace

/// `TextInjectPDFPlumberLoader` with its font-size and outlier steps.
static void bind_text_inject_pdf_plumber_loader(py::module_& m) {
    using pdf::TextInjectPDFPlumberLoader;
    // Binds the class with the hooks type as its C++ counterpart, so instances created from Python
    // can dispatch the two steps to Python subclass methods.
    auto inject = qavo::binding::bind_loader<TextInjectPDFPlumberLoader, TextInjectHooks>(
        m, "qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader",
        "Finds ruled tables and fills each cell with the words whose centre point lies in it (words in "
        "reading order, joined by spaces). Words larger than \"font_size_threshold\" (default: twice the "
        "most frequent word size) are left out. A table whose grid comes out empty is not emitted.");
    // The constructor always builds a TextInjectHooks, never a plain loader, which is what lets a
    // Python subclass's overrides be reached from C++.
    inject.def("__init__", qavo::binding::hooked_init<TextInjectHooks>([] { return std::make_shared<TextInjectHooks>(); }),
               py::detail::is_new_style_constructor());
    qavo::binding::def_step(
        inject, "_get_paragraph_font_size",
        [](const TextInjectPDFPlumberLoader& self, const ElementList& elements) {
            // The qualified call runs the C++ step itself; a Python override calling super() lands
            // here without looping back into its own override.
            return self.TextInjectPDFPlumberLoader::_get_paragraph_font_size(elements);
        },
        py::arg("elements"));
    qavo::binding::def_step(
        inject, "_filter_outlier_elements",
        [](const TextInjectPDFPlumberLoader& self, const ElementList& elements, double font_size_threshold) {
            // Same qualified call for the outlier step, so super() from a Python override reaches
            // the C++ filter.
            return self.TextInjectPDFPlumberLoader::_filter_outlier_elements(elements, font_size_threshold);
        },
        py::arg("elements"), py::arg("font_size_threshold"));
}

/// `TabulaLoader` with its table steps.
static void bind_tabula_loader(py::module_& m) {
    using pdf::TabulaLoader;
    // Binds TabulaLoader with TabulaLoaderHooks as its counterpart, mirroring the text-inject
    // loader above.
    auto tabula = qavo::binding::bind_loader<TabulaLoader, TabulaLoaderHooks>(m, "qavo_vodoziv.loader.pdf.tabula_loader",
                                                                           "TabulaLoader",
        "Tables that tabula finds on each page (its own choice of lattice or stream extraction). Needs "
        "Java (Debian's default-jre-headless) and the tabula-java jar, found through the environment "
        "variable QAVO_TABULA_JAR or the build's tools folder (scripts/fetch-tools); without them `load` "
        "raises ImportError naming what to install.");
    // As above, the constructor always builds the hooks type so that Python subclasses can replace
    // the two table steps.
    tabula.def("__init__", qavo::binding::hooked_init<TabulaLoaderHooks>([] { return std::make_shared<TabulaLoaderHooks>(); }),
               py::detail::is_new_style_constructor());
    qavo::binding::def_step(
        tabula, "_dict_to_table",
        [](const TabulaLoader& self, const qavo::support::Value& table) { return self.TabulaLoader::_dict_to_table(table); },
        py::arg("table"));
    qavo::binding::def_step(
        tabula, "_extract_table_elements",
        [](const TabulaLoader& self, const qavo::support::Value& json_tables,
           const qavo_vodoziv::model::ElementMetadata& element_metadata, int page_number) {
            // Calls the C++ step directly, bypassing virtual dispatch, with the page number and
            // metadata passed through unchanged.
            return self.TabulaLoader::_extract_table_elements(json_tables, element_metadata, page_number);
        },
        py::arg("json_tables"), py::arg("element_metadata"), py::arg("page_number"));
}

/// The PDF loader utilities: coordinates, boxes and the merge of loaded elements.
static void bind_pdf_loader_utils_functions(py::module_& m) {
    // Fetches or creates the submodule at kUtils; all the functions below are attached to it.
    auto utils = qavo::binding::core_module(m, kUtils);
    utils.attr("COORDINATES_LENGTH") = pdf::COORDINATES_LENGTH;
    utils.def(
        "bbox_to_coordinates",
        [](py::handle bbox) {
            std::vector<double> b = numbers(bbox);
            auto c = pdf::bbox_to_coordinates(b);
            // The coordinates are copied into a vector of long long, so Python receives integers
            // whatever the element type of the C++ result.
            return std::vector<long long>(c.begin(), c.end());
        },
        py::arg("bbox"));
    utils.def(
        "calculate_object_intersection_over_box_area",
        [](py::handle object_coordinates, py::handle box_coordinates) {
            // Both arguments go through numbers, so any iterable of numbers is accepted.
            return pdf::calculate_object_intersection_over_box_area(numbers(object_coordinates), numbers(box_coordinates));
        },
        py::arg("object_coordinates"), py::arg("box_coordinates"));
    utils.def(
        "is_object_inside_box",
        [](py::handle object_coordinates, py::handle box_coordinates, double threshold) {
            // Unlike the previous helper, this one takes the coordinates as generic Values; the
            // threshold defaults to 1.
            return pdf::is_object_inside_box(to_value(object_coordinates), to_value(box_coordinates), threshold);
        },
        py::arg("object_coordinates"), py::arg("box_coordinates"), py::arg("threshold") = 1);
    utils.def(
        "merge_loaded_elements_by_coordinates",
        [](py::list loaded_elements, py::handle existing_loaded_elements, py::kwargs kwargs) {
            // loaded_elements must be a Python list because it is written back below;
            // existing_loaded_elements can be any iterable.
            ElementList loaded = elements_of(loaded_elements);
            ElementList existing = elements_of(existing_loaded_elements);
            qavo::support::Kwargs k = to_kwargs(kwargs);
            // The merge runs with the GIL released; a Python fold installed through python_fold
            // takes the GIL again for each call.
            ElementList merged = without_gil([&] { return pdf::merge_loaded_elements_by_coordinates(loaded, existing, k); });
            // The caller's list receives the folded elements, position by position.
            for (size_t i = 0; i < loaded.size(); ++i) loaded_elements[i] = py::cast(loaded[i]);
            // The merged result is a new Python list, separate from the caller's list that was
            // just updated.
            return python_elements(merged);
        },
        py::arg("loaded_elements"), py::arg("existing_loaded_elements"));
    utils.def(
        "_get_elements_inside_loaded_elements",
        [](py::handle loaded, py::handle existing, double threshold) {
            // Each group of duplicates becomes a nested Python list, in the order the C++ function
            // answers them.
            py::list out;
            for (const ElementList& d :
                 pdf::_get_elements_inside_loaded_elements(elements_of(loaded), elements_of(existing), threshold))
                out.append(python_elements(d));
            return out;
        },
        py::arg("loaded_elements"), py::arg("existing_loaded_elements"), py::arg("is_object_inside_box_threshold"));
    utils.def(
        "_grouped_elements_by_page",
        [](py::handle elements) {
            py::dict out;
            for (const auto& [page, list] : pdf::_grouped_elements_by_page(elements_of(elements)))
                out[from_value(page)] = python_elements(list);
            return out;
        },
        py::arg("elements"));
    utils.def(
        "_merge_element_with_duplicates",
        [](py::object new_element, py::handle duplicate_elements) {
            Element e = qavo::binding::element_from_py(new_element);
            // The merge changes e in place; the line below returns the original Python object.
            pdf::_merge_element_with_duplicates(e, elements_of(duplicate_elements));
            return new_element;  // the same record, its metadata changed in place
        },
        py::arg("new_element"), py::arg("duplicate_elements"));
}

void init_loader_pdf_tables(py::module_& m) {
    // Registers python_fold before any class or helper is bound, so Python callables handed to the
    // merge can be wrapped from the first call on.
    pdf::set_merge_function_adapter(python_fold);

    // Binds the loader with its default constructor only; it has no hooks type, so Python
    // subclasses cannot replace its steps from C++.
    qavo::binding::bind_loader<pdf::PDFMinerLoader>(m, "qavo_vodoziv.loader.pdf.pdf_miner_loader", "PDFMinerLoader",
        "One element per text box, in reading order: page by page, top edge downward, then left to "
        "right. Metadata: font_size, font_family, coordinates, layout_width, layout_height, page_number, "
        "sorted_element_format.")
        .def(py::init<>());
    // The word loader is bound the same way, with only a default constructor.
    qavo::binding::bind_loader<pdf::PDFMinerWordLoader>(m, "qavo_vodoziv.loader.pdf.pdf_miner_word_loader",
                                                        "PDFMinerWordLoader",
        "One element per word of each text box: a word ends at a blank character or where the box's text "
        "has a blank at the walk position (an inserted word or line break).")
        .def(py::init<>());
    // The plumber table loader is also bound with only a default constructor.
    qavo::binding::bind_loader<pdf::PDFPlumberLoader>(m, "qavo_vodoziv.loader.pdf.pdf_plumber_loader", "PDFPlumberLoader",
        "Ruled tables of every page (rectangles that cover an area give no cell borders). Cell text "
        "comes from the characters whose centre lies in the cell; line breaks in a cell become spaces; "
        "blank tables are left out.")
        .def(py::init<>());
    bind_text_inject_pdf_plumber_loader(m);
    bind_tabula_loader(m);
    // These calls follow the three direct bindings; the loop below then looks up all five classes
    // by module path and name, so every one of them must be bound before it runs.
    bind_pdf_loader_utils_functions(m);

    // Every loader here has its `load` wrapped by the extension guard.
    for (const auto& [path, name] :
         {std::pair{"qavo_vodoziv.loader.pdf.pdf_miner_loader", "PDFMinerLoader"},
          std::pair{"qavo_vodoziv.loader.pdf.pdf_miner_word_loader", "PDFMinerWordLoader"},
          std::pair{"qavo_vodoziv.loader.pdf.pdf_plumber_loader", "PDFPlumberLoader"},
          std::pair{"qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader"},
          std::pair{"qavo_vodoziv.loader.pdf.tabula_loader", "TabulaLoader"}})
        qavo::binding::guard_load_source(qavo::binding::core_module(m, path).attr(name));
}
