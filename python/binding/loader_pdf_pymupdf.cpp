// Python binding of the MuPDF-based loaders, the page loader and the page/image/link helpers.

#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_span_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "support/ids/ids.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
namespace py = pybind11;
using qavo::binding::call_host;
using qavo::binding::from_value;
using qavo::binding::PyRef;
using qavo::binding::to_kwargs;
using qavo::binding::to_value;
using qavo::binding::without_gil;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;
using qavo_vodoziv::model::ElementMetadata;

namespace {

// Module path under which both the `PdfPage` view class and the utility functions are registered;
// `bind_pdf_page` and `bind_pymupdf_utils_functions` both use it, so the view and the routines
// that accept it live in the same Python module.
constexpr const char* kUtils = "qavo_vodoziv.loader.pdf.pymupdf_utils";

// A host's `sort_elements` callable as the C++ sorter: called with the GIL on Element records.
void adapt_sort_elements(Kwargs& kwargs) {
    // With no "sort_elements" handle, or one holding None, the kwargs are left untouched;
    // otherwise the entry is replaced in place by a C++ sorter wrapping the Python callable.
    const qavo::support::Handle* h = kwargs.find_handle("sort_elements");
    if (h == nullptr) return;
    py::object fn = qavo::binding::handle_object(*h);
    if (fn.is_none()) return;
    // The callable is held in a shared `PyRef` so every copy of the sorter lambda shares one
    // reference to it, and the reference outlives this function.
    auto ref = std::make_shared<PyRef>(fn);
    kwargs.set_handle("sort_elements", std::make_shared<pdf::SortElementsFunction>([ref](ElementList list) {
                          // The GIL is taken inside the sorter because it can be called from
                          // within `load`, which runs with the GIL released (see `without_gil` in
                          // `bind_text_loader`).
                          qavo::binding::GilAcquire gil;
                          py::list items;
                          for (const Element& e : list) items.append(py::cast(e));
                          // Whatever the host returns is iterated and each item goes through
                          // `element_from_py`, so the callable must answer an iterable of element
                          // records; an empty answer gives an empty list.
                          py::object answer = call_host([&] { return ref->get()(items); });
                          ElementList out;
                          for (auto item : answer) out.push_back(qavo::binding::element_from_py(item));
                          return out;
                      }));
}

/// A page of an open document as Python sees it inside a hook: valid for that call only.
struct PageView {
    // A null `page` marks a closed view; `number` stays set after closing.
    const pdf::PdfPage* page = nullptr;
    int number = 0;
    const pdf::PdfPage& get() const {
        // Every page access goes through here, so a view that Python kept past its hook raises
        // ValueError instead of reading a page that may no longer exist.
        if (page == nullptr) throw qavo::support::ValueError("page is not open");
        return *page;
    }
};

/// Lends `page` to Python for one call; the view is closed afterwards, whatever Python keeps.
template <class Fn>
auto with_page_view(const pdf::PdfPage& page, int page_idx, Fn&& fn) {
    // The view is shared so Python may keep a reference to it, while the `Close` guard's
    // destructor nulls its page pointer when this function returns or throws.
    auto view = std::make_shared<PageView>(PageView{&page, page_idx});
    struct Close {
        std::shared_ptr<PageView> v;
        ~Close() { v->page = nullptr; }
    } close{view};
    // `fn`'s result is returned first and the guard closes the view afterwards, so the whole
    // Python call sees an open page.
    return fn(py::cast(view));
}

// Converts any iterable Python answer into elements, one `element_from_py` per item; an empty
// iterable gives an empty list.
ElementList elements_from(py::handle list) {
    ElementList out;
    for (auto item : list) out.push_back(qavo::binding::element_from_py(item));
    return out;
}

}  // namespace

namespace qavo::binding {
// The text dictionary's parts cross as the dictionaries PyMuPDF gives ("bbox" and "origin" as
// tuples), links as {"kind": 2, "from": (x0, y0, x1, y1), "uri": ...}, font styles as
// (size, family, colour) and their tallies as dicts.
inline py::tuple rect_to_py(const pdf::Rect& r) { return py::make_tuple(r[0], r[1], r[2], r[3]); }
// Reads the first four items of any iterable and ignores the rest, so (0, 0, 10, 20, 99) gives {0,
// 0, 10, 20}, while (1, 2) raises IndexError, matching what tuple indexing would raise.
inline pdf::Rect rect_from_py(py::handle seq) {
    pdf::Rect r{};
    size_t i = 0;
    for (auto item : seq) {
        if (i >= 4) break;
        r[i++] = item.cast<double>();
    }
    if (i < 4) throw py::index_error("tuple index out of range");
    return r;
}
template <class T>
T item_or(py::handle dict, const char* key, T fallback) {
    // A missing key gives `fallback`; a present key is cast to T, so a value of the wrong type
    // (None for a string, for example) raises a cast error instead of falling back.
    py::dict d = py::reinterpret_borrow<py::dict>(dict);
    return d.contains(key) ? d[key].cast<T>() : fallback;
}
template <>
struct PyForm<pdf::TextSpan> {
    // Every field goes out, but `from` below does not read "origin" back, so a span that passes
    // through Python returns with a default origin.
    static py::object to(const pdf::TextSpan& s) {
        py::dict d;
        d["size"] = s.size;
        d["flags"] = s.flags;
        d["font"] = s.font;
        d["color"] = s.color;
        d["ascender"] = s.ascender;
        d["descender"] = s.descender;
        d["text"] = s.text;
        d["origin"] = py::make_tuple(s.origin[0], s.origin[1]);
        d["bbox"] = rect_to_py(s.bbox);
        return d;
    }
    static pdf::TextSpan from(py::handle h) {
        pdf::TextSpan s;
        s.text = item_or<std::string>(h, "text", "");
        // "bbox" is required (a missing key raises KeyError), while every other key falls back to
        // an empty string or zero.
        s.bbox = rect_from_py(h["bbox"]);
        s.size = item_or<double>(h, "size", 0);
        s.font = item_or<std::string>(h, "font", "");
        s.flags = item_or<int>(h, "flags", 0);
        s.color = item_or<std::uint32_t>(h, "color", 0);
        s.ascender = item_or<double>(h, "ascender", 0);
        s.descender = item_or<double>(h, "descender", 0);
        return s;
    }
};
template <>
struct PyForm<pdf::TextLine> {
    static py::object to(const pdf::TextLine& l) {
        py::dict d;
        d["spans"] = PyForm<std::vector<pdf::TextSpan>>::to(l.spans);
        d["wmode"] = l.wmode;
        d["dir"] = py::make_tuple(l.dir[0], l.dir[1]);
        d["bbox"] = rect_to_py(l.bbox);
        return d;
    }
    // "dir" is written by `to` but not read back, so a line that comes back from Python keeps the
    // default direction; "spans" and "bbox" are required.
    static pdf::TextLine from(py::handle h) {
        pdf::TextLine l;
        l.spans = PyForm<std::vector<pdf::TextSpan>>::from(h["spans"]);
        l.bbox = rect_from_py(h["bbox"]);
        l.wmode = item_or<int>(h, "wmode", 0);
        return l;
    }
};
template <>
struct PyForm<pdf::TextBlock> {
    static py::object to(const pdf::TextBlock& b) {
        py::dict d;
        d["number"] = b.number;
        d["type"] = b.type;
        d["bbox"] = rect_to_py(b.bbox);
        d["lines"] = PyForm<std::vector<pdf::TextLine>>::to(b.lines);
        return d;
    }
    // "number" and "type" default to 0, while "bbox" and "lines" are required; the block's `image`
    // and `transform` fields are carried in neither direction.
    static pdf::TextBlock from(py::handle h) {
        pdf::TextBlock b;
        b.number = item_or<int>(h, "number", 0);
        b.type = item_or<int>(h, "type", 0);
        b.bbox = rect_from_py(h["bbox"]);
        b.lines = PyForm<std::vector<pdf::TextLine>>::from(h["lines"]);
        return b;
    }
};
template <>
struct PyForm<pdf::PageLink> {
    static py::object to(const pdf::PageLink& l) {
        py::dict d;
        // Every link goes out with "kind" 2, and `from` never reads "kind", so only the rectangle
        // and URI survive a round trip.
        d["kind"] = 2;
        d["from"] = rect_to_py(l.from);
        d["uri"] = l.uri;
        return d;
    }
    // "from" is required; "uri" defaults to an empty string.
    static pdf::PageLink from(py::handle h) { return {rect_from_py(h["from"]), item_or<std::string>(h, "uri", "")}; }
};
template <>
struct PyForm<pdf::FontStyle> {
    // The tuple order is (size, family, colour); `from` reads it back by position, taking the size
    // as an integer.
    static py::object to(const pdf::FontStyle& f) { return py::make_tuple(f.size, f.family, f.color); }
    static pdf::FontStyle from(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::object>(h).cast<py::tuple>();
        // The handle must be a sequence of at least three items; a shorter one raises when it is
        // indexed.
        return {t[0].cast<long long>(), t[1].cast<std::string>(), t[2].cast<std::string>()};
    }
};
template <>
struct PyForm<pdf::FontStyleFrequency> : DictForm<pdf::FontStyleFrequency> {};
}  // namespace qavo::binding

namespace {

using qavo::binding::py_form_t;
using qavo::binding::rect_from_py;
using Links = std::vector<pdf::PageLink>;

/// The page step of the text loaders, open to Python subclasses (the span loader keeps the
/// name its callers know, `_extract_elememts_from_page`), with the text block steps below it.
template <class L, class Derived>
struct PageStepHooks : qavo::binding::Hooked<L, Derived> {
    using qavo::binding::Hooked<L, Derived>::Hooked;
    // Hook index 0 names `Derived::kHooks[0]`. Without a Python override the C++ step runs; with
    // one, the override gets a page view that is closed when it returns, the index, a new shared
    // copy of `md` (its edits do not reach `md`) and the kwargs spread as keywords.
    ElementList _extract_elements_from_page(const pdf::PdfPage& page, int page_idx, const ElementMetadata& md,
                                            const Kwargs& kwargs) override {
        return this->hook(
            0, [&] { return L::_extract_elements_from_page(page, page_idx, md, kwargs); },
            [&](py::object fn) {
                return with_page_view(page, page_idx, [&](py::object view) {
                    py::dict kw = qavo::binding::from_kwargs(kwargs);
                    return elements_from(fn(view, page_idx, std::make_shared<ElementMetadata>(md), **kw));
                });
            });
    }
    /// The C++ step itself, for the bound method (`super()` inside an override lands here).
    static ElementList run_default(L& self, const pdf::PdfPage& page, int page_idx, const ElementMetadata& md,
                                   const Kwargs& kwargs) {
        // Only loaders whose dynamic type is the hooks class can run the step. The qualified `L::`
        // call skips virtual dispatch, so `super()` inside a Python override reaches the C++ step
        // instead of calling the override again.
        auto* hooks = dynamic_cast<Derived*>(&self);
        if (hooks == nullptr) throw qavo::support::TypeError("the page step runs only on loaders built from Python");
        return hooks->L::_extract_elements_from_page(page, page_idx, md, kwargs);
    }

protected:
    /// Calls a block step override: (block, page index, metadata, width, height, links, **kwargs).
    template <class Answer>
    static Answer call_block_step(py::object fn, const pdf::TextBlock& block, int page_idx, const ElementMetadata& md,
                                  long long width, long long height, const Links& links, const Kwargs& kwargs) {
        // The override is called with the block dict, index, a metadata copy, sizes, and links as
        // a list of dicts. Its answer is converted back with `py_form_t<Answer>::from`, so it must
        // have the shape the bound built-in step returns.
        py::dict kw = qavo::binding::from_kwargs(kwargs);
        py::object answer = fn(py_form_t<pdf::TextBlock>::to(block), page_idx, std::make_shared<ElementMetadata>(md), width,
                               height, py_form_t<Links>::to(links), **kw);
        return py_form_t<Answer>::from(answer);
    }
};

struct PyMuPDFLoaderHooks final : PageStepHooks<pdf::PyMuPDFLoader, PyMuPDFLoaderHooks> {
    using PageStepHooks::PageStepHooks;
    // The position in this array is the hook index passed to `hook`. Entry 0 is also the name
    // under which `bind_text_loader` binds the page step, so reordering would break both.
    static constexpr const char* kHooks[] = {"_extract_elements_from_page", "_extract_text_element",
                                             "_update_font_size_frequency"};
    using TextAnswer = std::pair<std::optional<Element>, Links>;
    TextAnswer _extract_text_element(const pdf::TextBlock& text_instance, int page_idx, const ElementMetadata& md,
                                     long long width, long long height, Links links, const Kwargs& kwargs) override {
        // With no Python override the links are moved straight into the C++ step; the hook branch
        // below passes them as an lvalue, so that path copies them.
        if (!qavo_overridden(1))
            return PyMuPDFLoader::_extract_text_element(text_instance, page_idx, md, width, height, std::move(links), kwargs);
        return hook(
            1, [&] { return PyMuPDFLoader::_extract_text_element(text_instance, page_idx, md, width, height, links, kwargs); },
            [&](py::object fn) {
                return call_block_step<TextAnswer>(fn, text_instance, page_idx, md, width, height, links, kwargs);
            });
    }
    pdf::FontStyleFrequency& _update_font_size_frequency(pdf::FontStyleFrequency& frequency,
                                                         const pdf::TextSpan& span) const override {
        // The tally is updated in place. Python receives a converted copy, its answer replaces
        // `frequency` entirely, and the same reference is returned, as the C++ step does.
        return hook(
            2, [&]() -> pdf::FontStyleFrequency& { return PyMuPDFLoader::_update_font_size_frequency(frequency, span); },
            [&](py::object fn) -> pdf::FontStyleFrequency& {
                frequency = py_form_t<pdf::FontStyleFrequency>::from(
                    fn(py_form_t<pdf::FontStyleFrequency>::to(frequency), py_form_t<pdf::TextSpan>::to(span)));
                return frequency;
            });
    }
};

struct PyMuPDFSpanLoaderHooks final : PageStepHooks<pdf::PyMuPDFSpanLoader, PyMuPDFSpanLoaderHooks> {
    using PageStepHooks::PageStepHooks;
    // Entry 0 is the page-step name for this loader, so Python subclasses override and call it
    // under exactly this spelling.
    static constexpr const char* kHooks[] = {"_extract_elememts_from_page", "_extract_text_elements_per_span"};
    using SpanAnswer = std::pair<ElementList, Links>;
    SpanAnswer _extract_text_elements_per_span(const pdf::TextBlock& text_instance, int page_number,
                                               const ElementMetadata& md, long long width, long long height, Links links,
                                               const Kwargs& kwargs) override {
        // Same split as the text-element step: the links are moved when nothing is overridden and
        // copied on the hook path.
        if (!qavo_overridden(1))
            return PyMuPDFSpanLoader::_extract_text_elements_per_span(text_instance, page_number, md, width, height,
                                                                      std::move(links), kwargs);
        return hook(
            1,
            [&] {
                return PyMuPDFSpanLoader::_extract_text_elements_per_span(text_instance, page_number, md, width, height,
                                                                          links, kwargs);
            },
            [&](py::object fn) {
                return call_block_step<SpanAnswer>(fn, text_instance, page_number, md, width, height, links, kwargs);
            });
    }
};

/// The bound built-in version of a text block step: the block, metadata and links from their
/// Python forms, the step without the GIL, the answer back as (element(s), links).
template <class L, class Answer, class Step>
auto block_step(Step step) {
    // All Python-to-C++ conversions, including the kwargs, happen while the GIL is still held.
    // Only `step` runs without it, and the answer is converted back once the GIL is held again.
    return [step](L& self, py::handle text_instance, int page, py::handle element_metadata, long long page_layout_width,
                  long long page_layout_height, py::handle links, py::kwargs kwargs) {
        auto block = py_form_t<pdf::TextBlock>::from(text_instance);
        auto md = py_form_t<ElementMetadata>::from(element_metadata);
        auto link_list = py_form_t<Links>::from(links);
        Kwargs k = to_kwargs(kwargs);
        Answer answer = without_gil([&] {
            return step(self, block, page, md, page_layout_width, page_layout_height, std::move(link_list), k);
        });
        return py_form_t<Answer>::to(answer);
    };
}

/// The constructor and `load` of a text loader; the constructor itself is bound by the caller.
template <class L, class Hooks>
auto bind_text_loader(py::module_& m, const char* path, const char* name, const char* help) {
    // `bind_loader` registers the class with `Hooks` as its C++ type; the text-loader methods
    // below are shared by both PyMuPDF loaders.
    auto cls = qavo::binding::bind_loader<L, Hooks>(m, path, name, help);
    cls.def_readonly("fallback_to_image", &L::fallback_to_image)
        .def_readonly("page_dpi", &L::page_dpi)
        .def(
            "load",
            [](L& self, const qavo::binding::FsPath& source, py::object loaded_elements, py::kwargs kwargs) {
                Kwargs k = to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "load", k);
                // The Python sorter is wrapped before the GIL is released, so the C++ `load` only
                // ever sees the C++ sorter, which takes the GIL itself.
                adapt_sort_elements(k);
                // `loaded_elements` defaults to None and is converted while the GIL is held.
                Value earlier = qavo::binding::elements_arg(loaded_elements);
                Value out = without_gil([&] { return self.load(source, std::move(earlier), k); });
                return from_value(out);
            },
            py::arg("source"), py::arg("loaded_elements") = py::none())
        .def(
            Hooks::kHooks[0],
            [](L& self, const PageView& page, int page_idx, py::handle element_metadata, py::kwargs kwargs) {
                // The Python metadata object is synced first and then copied into `md`, so the
                // step works on a snapshot and does not change the caller's object.
                qavo::binding::sync_metadata(element_metadata.cast<ElementMetadata&>());
                ElementMetadata md = element_metadata.cast<ElementMetadata&>();
                Kwargs k = to_kwargs(kwargs);
                adapt_sort_elements(k);
                // `page.get()` raises if the view was kept from an earlier hook, so this bound
                // step only works on a view that is still open.
                return Hooks::run_default(self, page.get(), page_idx, md, k);
            },
            py::arg("page"), py::arg("page_idx"), py::arg("element_metadata"));
    qavo::binding::guard_load_source(cls);
    return cls;
}


/// The page loader's steps, open to Python subclasses.
struct PDFPageLoaderHooks final : qavo::binding::Hooked<pdf::PDFPageLoader, PDFPageLoaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_combine_page_and_component_elements", "_deduplicate_media"};
    ElementList _combine_page_and_component_elements(const ElementList& page_elements,
                                                     const ElementList& component_elements) const override {
        // The index matches `kHooks`: 0 is page combining and 1 is media deduplication.
        return step(0, [&] { return PDFPageLoader::_combine_page_and_component_elements(page_elements, component_elements); },
                    page_elements, component_elements);
    }
    qavo::support::Value _deduplicate_media(const qavo::support::Value& media_list) const override {
        return step(1, [&] { return PDFPageLoader::_deduplicate_media(media_list); }, media_list);
    }
};

}  // namespace

/// The settings the two text-block loaders share.
const qavo::support::Setting kFallbackToImage{"fallback_to_image", "bool", pdf::PyMuPDFLoader::kDefaultFallbackToImage,
                                              "a page without elements becomes one image"};
// Both shared settings take their defaults from `PyMuPDFLoader`'s constants, so the span loader
// uses the same defaults.
const qavo::support::Setting kPageDpi{"page_dpi", "int", pdf::PyMuPDFLoader::kDefaultPageDpi,
                                      "the resolution such a page is rendered at"};

/// `PyMuPDFLoader` with its text-block and font-frequency steps.
static void bind_pymupdf_loader(py::module_& m) {
    using pdf::PyMuPDFLoader;
    // The settings list is built once. It adds `keep_line_starts` to the two shared settings and
    // is passed to `__init__` via `settings(kSettings)`.
    static const qavo::support::Settings kSettings{
        kFallbackToImage, kPageDpi,
        {"keep_line_starts", "bool", PyMuPDFLoader::kDefaultKeepLineStarts,
         "each text element also holds the offsets at which its lines begin"}};
    auto text_loader = bind_text_loader<PyMuPDFLoader, PyMuPDFLoaderHooks>(m, "qavo_vodoziv.loader.pdf.pymupdf_loader",
                                                                           "PyMuPDFLoader",
        "One text element per text block, one image element per image block; a page without any element "
        "becomes one image of the whole page when `fallback_to_image` is set. With `keep_line_starts` "
        "(default False) each text element's metadata also holds \"line_starts\", the character offsets "
        "into its text at which the lines of its block begin (after the first): the regulation parser "
        "(`RAZovivadidaVadadu`) reads its headings there, as `vodoziv ingest --regulation` does, and "
        "leaves the key out of the elements it answers.");
    // The hooks constructor takes only the two shared values, so `keep_line_starts` is assigned
    // after construction, before the loader is returned.
    text_loader
        .def("__init__",
             qavo::binding::hooked_init<PyMuPDFLoaderHooks>([](bool fallback_to_image, int page_dpi, bool keep_line_starts) {
                 auto loader = std::make_shared<PyMuPDFLoaderHooks>(fallback_to_image, page_dpi);
                 loader->keep_line_starts = keep_line_starts;
                 return loader;
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def_property_readonly("keep_line_starts", [](const PyMuPDFLoader& self) { return self.keep_line_starts; });
    // The qualified `PyMuPDFLoader::` call skips the hook, so a Python override calling this
    // through `super()` runs the C++ step rather than itself.
    text_loader.def("_extract_text_element",
                    block_step<PyMuPDFLoader, PyMuPDFLoaderHooks::TextAnswer>([](PyMuPDFLoader& self, auto&&... args) {
                        return self.PyMuPDFLoader::_extract_text_element(std::forward<decltype(args)>(args)...);
                    }),
                    py::arg("text_instance"), py::arg("page_idx"), py::arg("element_metadata"),
                    py::arg("page_layout_width"), py::arg("page_layout_height"), py::arg("links"));
    // The qualified call again skips the hooks class's override, so the C++ tally step runs even
    // when a Python subclass overrides it.
    qavo::binding::def_step(
        text_loader, "_update_font_size_frequency",
        [](const PyMuPDFLoader& self, pdf::FontStyleFrequency& font_style_frequency, const pdf::TextSpan& span) {
            return self.PyMuPDFLoader::_update_font_size_frequency(font_style_frequency, span);
        },
        py::arg("font_style_frequency"), py::arg("span"));
}

/// `PyMuPDFSpanLoader` with its per-span step.
static void bind_pymupdf_span_loader(py::module_& m) {
    using pdf::PyMuPDFSpanLoader;
    // Only the two shared settings apply; this loader has no `keep_line_starts`.
    static const qavo::support::Settings kSettings{kFallbackToImage, kPageDpi};
    auto span_loader = bind_text_loader<PyMuPDFSpanLoader, PyMuPDFSpanLoaderHooks>(
        m, "qavo_vodoziv.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader",
        "Reads a PDF like `PyMuPDFLoader` but answers one element per span of each text block.");
    span_loader.def("__init__",
                    qavo::binding::hooked_init<PyMuPDFSpanLoaderHooks>([](bool fallback_to_image, int page_dpi) {
                        return std::make_shared<PyMuPDFSpanLoaderHooks>(fallback_to_image, page_dpi);
                    }),
                    py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings));
    span_loader.def("_extract_text_elements_per_span",
                    block_step<PyMuPDFSpanLoader, PyMuPDFSpanLoaderHooks::SpanAnswer>([](PyMuPDFSpanLoader& self, auto&&... args) {
                        // The qualified call skips `PyMuPDFSpanLoaderHooks`, so calling this from
                        // an override does not loop back into Python.
                        return self.PyMuPDFSpanLoader::_extract_text_elements_per_span(std::forward<decltype(args)>(args)...);
                    }),
                    py::arg("text_instance"), py::arg("page_number"), py::arg("element_metadata"),
                    py::arg("page_layout_width"), py::arg("page_layout_height"), py::arg("links"));
}

/// `PDFPageLoader` with its page-combining and media steps.
static void bind_pdf_page_loader(py::module_& m) {
    using pdf::PDFPageLoader;
    static const qavo::support::Settings kSettings{
        {"dpi", "int", PDFPageLoader::kDefaultDpi, "the resolution pages are rendered at"}};
    // The page loader uses the generic `bind_loader` directly, without the text-loader `load` and
    // page step.
    auto pages = qavo::binding::bind_loader<PDFPageLoader, PDFPageLoaderHooks>(m, "qavo_vodoziv.loader.pdf.pdf_page_loader",
                                                                           "PDFPageLoader",
        "Renders every page at `dpi` into a `PAGE` element. Given earlier elements, each page element "
        "collects the texts and media of its page's elements and stands before them.");
    // Unlike the text loaders' read-only settings, `dpi` can be reassigned from Python after
    // construction.
    pages.def("__init__", qavo::binding::hooked_init<PDFPageLoaderHooks>([](int dpi) {
                  return std::make_shared<PDFPageLoaderHooks>(dpi); }),
              py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def_readwrite("dpi", &PDFPageLoader::dpi);
    qavo::binding::def_step(
        pages, "_combine_page_and_component_elements",
        [](const PDFPageLoader& self, const ElementList& page_elements, const ElementList& component_elements) {
            // The qualified calls here and for `_deduplicate_media` run the C++ steps and skip the
            // Python overrides dispatched by `PDFPageLoaderHooks`.
            return self.PDFPageLoader::_combine_page_and_component_elements(page_elements, component_elements);
        },
        py::arg("page_elements"), py::arg("component_elements"));
    qavo::binding::def_step(
        pages, "_deduplicate_media",
        [](const PDFPageLoader& self, const qavo::support::Value& media_list) {
            return self.PDFPageLoader::_deduplicate_media(media_list);
        },
        py::arg("media_list"));
    qavo::binding::guard_load_source(pages);
}

/// `PdfPage`, the view of an open document's page that the PyMuPDF routines take.
static void bind_pdf_page(py::module_& m) {
    // Python's `PdfPage` is the `PageView`; `number` does not touch the page, so it stays readable
    // after the view closes, while `rect` raises once the view is closed.
    qavo::binding::bind_class<PageView>(m, kUtils, "PdfPage")
        .def_property_readonly("number", [](const PageView& v) { return v.number; })
        .def_property_readonly("rect", [](const PageView& v) {
            pdf::Rect r = v.get().rect();
            // Width and height come from the corners; for example, (0, 0, 612, 792) gives width
            // 612 and height 792.
            return py::module_::import("types").attr("SimpleNamespace")(
                py::arg("x0") = r[0], py::arg("y0") = r[1], py::arg("x1") = r[2], py::arg("y1") = r[3],
                py::arg("width") = r[2] - r[0], py::arg("height") = r[3] - r[1]);
        });
}

/// The PyMuPDF routines: page images, image transforms, links and image and page elements.
/// A page of a document the caller opened with the Python PDF library (PyMuPDF's `fitz`),
/// rendered through that library's own API as the page loader renders one of its own: the
/// page's `get_pixmap` with only the scale matrix (dpi / 72, dpi / 72), as PNG, in base64.
static std::string render_caller_page(py::handle page, int dpi) {
    // PDF space has 72 points per inch, so 150 dpi gives a zoom of 150 / 72 ≈ 2.083 on both axes.
    const double zoom = static_cast<double>(dpi) / 72.0;
    // Imports the module that defines the page's own type, so the matrix is built by the same
    // library the caller opened the document with.
    py::module_ library = py::module_::import(py::str(page.get_type().attr("__module__")).cast<std::string>().c_str());
    // Without a `Matrix` class, a six-number tuple with the scale on the diagonal and no shift
    // stands in as the matrix.
    py::object matrix = py::hasattr(library, "Matrix") ? library.attr("Matrix")(zoom, zoom)
                                                       : py::object(py::make_tuple(zoom, 0.0, 0.0, zoom, 0.0, 0.0));
    py::bytes png = page.attr("get_pixmap")(py::arg("matrix") = matrix).attr("tobytes")("png");
    return qavo::support::ids::base64_encode(std::string(png));
}

static void bind_pymupdf_utils_functions(py::module_& m) {
    // The routines are added to the `kUtils` module, beside the `PdfPage` class.
    auto utils = qavo::binding::core_module(m, kUtils);
    utils.def(
        "convert_page_to_image_base64",
        [](py::handle page, int dpi) {
            // Loader views are checked first, then anything with `get_pixmap`; anything else
            // raises TypeError naming its type.
            if (py::isinstance<PageView>(page)) {
                const pdf::PdfPage& p = page.cast<const PageView&>().get();
                return pdf::convert_page_to_image_base64(p, dpi);
            }
            if (py::hasattr(page, "get_pixmap")) return render_caller_page(page, dpi);
            throw qavo::support::TypeError("page must be a page of an open document: a loader's page, or a page of "
                                           "a document opened with PyMuPDF, not " + qavo::binding::type_name(page));
        },
        py::arg("page"), py::arg("dpi") = 150);
    utils.def(
        "fix_image_with_transform",
        [](py::bytes image_bytes, py::sequence transform) {
            // The transform and image bytes are copied into C++ values while the GIL is held,
            // because `py::bytes` cannot be read once it is released.
            std::vector<double> t;
            for (auto item : transform) t.push_back(item.cast<double>());
            std::string bytes = image_bytes;
            std::string out = without_gil([&] { return pdf::fix_image_with_transform(bytes, t); });
            return py::bytes(out);
        },
        py::arg("image_bytes"), py::arg("transform"));
    utils.def(
        "find_related_link",
        [](py::handle text_rect, py::list links) -> py::object {
            const pdf::Rect text = rect_from_py(text_rect);
            std::vector<pdf::PageLink> plain;
            // Only each link's rectangle is passed, with an empty URI; `plain` keeps the order of
            // `links`, so the index found selects the caller's original link dict, which is
            // returned itself.
            for (auto link : links) plain.push_back({rect_from_py(link["from"]), ""});
            auto idx = pdf::find_related_link(text, plain);
            if (!idx) return py::none();
            return links[*idx];
        },
        py::arg("text_rect"), py::arg("links"));
    utils.def(
        "extract_image_element",
        [](py::dict image_instance, int page_idx, const ElementMetadata& element_metadata,
           long long page_layout_width, long long page_layout_height) -> py::object {
            // The image dict is rebuilt as a type-1 `TextBlock` so the C++ routine can handle it.
            pdf::TextBlock block;
            block.type = 1;
            py::object image = image_instance["image"];
            // A None or empty "image" answers None before "transform" or "bbox" is read.
            if (image.is_none()) return py::none();
            block.image = image.cast<std::string>();
            if (block.image.empty()) return py::none();
            if (image_instance.contains("transform")) {
                std::vector<double> t;
                for (auto item : image_instance["transform"]) t.push_back(item.cast<double>());
                // An absent "transform" leaves the block's default transform; a present one must
                // hold exactly six numbers, else ValueError.
                if (t.size() != 6)
                    throw qavo::support::ValueError("transform must hold six numbers, got " +
                                                    std::to_string(t.size()));
                std::array<double, 6> a{};
                std::copy(t.begin(), t.end(), a.begin());
                block.transform = a;
            }
            // "bbox" is required, and it may hold more than four items (extra ones are ignored).
            block.bbox = rect_from_py(image_instance["bbox"]);
            qavo::binding::sync_metadata(element_metadata);
            auto element = without_gil([&] {
                return pdf::extract_image_element(block, page_idx, element_metadata, page_layout_width,
                                                  page_layout_height);
            });
            // The C++ routine may also return no element, which reaches Python as None.
            if (!element) return py::none();
            return py::cast(*element);
        },
        py::arg("image_instance"), py::arg("page_idx"), py::arg("element_metadata"),
        py::arg("page_layout_width"), py::arg("page_layout_height"));
    utils.def(
        "create_page_element",
        [](const std::string& page_image_base64, int page_number, py::handle page,
           const ElementMetadata& base_element_metadata, const std::string& structure) {
            // the page is read only for its size (`page.rect.width` / `page.rect.height`)
            py::object rect = page.attr("rect");
            // Both a loader's `PdfPage` view and a PyMuPDF page have `rect.width` and
            // `rect.height`, so either can be passed.
            const double w = rect.attr("width").cast<double>();
            const double h = rect.attr("height").cast<double>();
            // The metadata is synced before it is passed, as it is for `extract_image_element`.
            qavo::binding::sync_metadata(base_element_metadata);
            return pdf::create_page_element(page_image_base64, page_number, w, h, base_element_metadata,
                                            structure);
        },
        py::arg("page_image_base64"), py::arg("page_number"), py::arg("page"),
        py::arg("base_element_metadata"), py::arg("structure") = qavo_vodoziv::model::IMAGE);
}

// Registers the two text loaders, the page loader, the `PdfPage` view and the utility functions on
// `m`.
void init_loader_pdf_pymupdf(py::module_& m) {
    bind_pymupdf_loader(m);
    bind_pymupdf_span_loader(m);
    bind_pdf_page_loader(m);
    bind_pdf_page(m);
    bind_pymupdf_utils_functions(m);
}
