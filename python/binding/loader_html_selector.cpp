// Python face of qavo_vodoziv.loader.html.selector: the HTML selection the loaders' functions
// take, and the conversion of the selection library's own selectors into it.
#include "loader_html_selector.hpp"

#include <pybind11/stl.h>

#include <map>

#include "base/stage_binding.hpp"

namespace py = pybind11;
namespace sel = qavo_vodoziv::loader::html::selector;
namespace flat = qavo_vodoziv::loader::html::flat;

namespace qavo::binding {

namespace {

/// The pages of the selection library's selectors met in one conversion, by their root element
/// (held, so that the library answers the same object for it while the conversion runs).
using ForeignPages = std::map<PyObject*, std::pair<py::object, std::shared_ptr<const sel::SelectorDocument>>>;

/// One selector of the selection library (parsel): an element is found again in its page's
/// markup by its path; a text or value is taken as it stands.
sel::Selector foreign_selector(py::handle obj, ForeignPages& pages, const char* parameter) {
    // The foreign selector's `root` is either a Python str, for a text or attribute value a query
    // selected, or an element of a parsed tree. A str becomes a text selector that has no document
    // behind it.
    py::object root = obj.attr("root");
    if (py::isinstance<py::str>(root)) return sel::Selector(nullptr, sel::Selector::Kind::Text, root.cast<std::string>());
    // Only a `root` with `getroottree` is taken as an element. Any other kind of root gets a
    // TypeError that names the parameter and the root's type.
    if (!py::hasattr(root, "getroottree"))
        throw py::type_error(std::string(parameter) + " must select an element or a text, not " + type_name(root));
    // The page is keyed by the element at the top of its tree, so selectors from one page share a
    // single re-parsed document within a conversion. The `py::object` kept beside the document
    // holds a reference to that top element, so its `PyObject*` key cannot be freed and reused by
    // another object while the map lives.
    py::object tree = root.attr("getroottree")();
    py::object top = tree.attr("getroot")();
    // A fresh map entry has a null document pointer, and the check below reads that as "page not
    // met yet". Both names are references into the map entry, so filling them fills the cache.
    auto& [held, document] = pages[top.ptr()];
    // The page is written out and parsed only on its first meeting. Later selectors from the same
    // page go straight to the path lookup.
    if (!document) {
        held = top;
        // The whole tree is written back as HTML in "unicode" encoding, so the answer is a Python
        // str that casts to UTF-8 bytes. Elements are found again by path because the document
        // built from that markup is a new tree, not the foreign one.
        py::object etree = py::module_::import("lxml.etree");
        std::string markup = etree.attr("tostring")(tree, py::arg("method") = "html", py::arg("encoding") = "unicode")
                                 .cast<std::string>();
        // `base_url` is optional on the foreign object. When it is missing or None the URL is
        // empty; otherwise it is the str() of the value.
        py::object base = py::getattr(obj, "base_url", py::none());
        std::string url = base.is_none() ? std::string() : py::str(base).cast<std::string>();
        // The GIL is released only after every Python object needed for the parse has been read
        // into C++ strings. It is taken back when this block ends.
        GilRelease nogil;
        document = std::make_shared<sel::SelectorDocument>(std::move(url), markup);
    }
    // `getpath` answers the element's absolute XPath in its own tree, for example
    // "/html/body/div[2]". The same path is asked of the re-parsed page.
    const std::string path = tree.attr("getpath")(root).cast<std::string>();
    GilRelease nogil;
    // The path is absolute, so it only needs a context node inside the document; the root element
    // serves.
    sel::SelectorList found = sel::Selector(document, xmlDocGetRootElement(document->doc())).xpath(path);
    // An empty answer means the re-parsed page has no node at that path. This is a ValueError
    // naming the parameter, not a TypeError.
    if (found.empty()) throw support::ValueError(std::string(parameter) + ": the selected element is not in its page's markup");
    // If the path answers more than one node, the first one answered is taken.
    return found.front();
}

}  // namespace

// Our own `Selector` and `SelectorList` are checked before the duck-typed foreign test below. An
// object of our own types is therefore taken directly and never re-parsed.
sel::SelectorList selection_arg(py::handle obj, const char* parameter) {
    if (py::isinstance<sel::Selector>(obj)) return sel::SelectorList{obj.cast<sel::Selector>()};
    if (py::isinstance<sel::SelectorList>(obj)) return obj.cast<sel::SelectorList>();
    // One page cache serves the whole call, so a list holding many foreign selectors from one page
    // parses that page once. The cache, and the roots it holds, go away when this function
    // returns.
    ForeignPages pages;
    // Any object with both a `root` and an `xpath` attribute counts as a single foreign selector.
    if (py::hasattr(obj, "root") && py::hasattr(obj, "xpath")) return sel::SelectorList{foreign_selector(obj, pages, parameter)};
    // `PyList_Check` and `PyTuple_Check` also accept subclasses, so a list-derived selection list
    // reaches this loop. Other iterables fall through to the TypeError at the end. An empty list
    // or tuple yields an empty selection with no error.
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        sel::SelectorList out;
        for (py::handle item : obj) {
            // Each item must be our `Selector` or a foreign selector. An item that is neither
            // stops the whole conversion with a TypeError naming that item's type.
            if (py::isinstance<sel::Selector>(item)) out.push_back(item.cast<sel::Selector>());
            else if (py::hasattr(item, "root") && py::hasattr(item, "xpath")) out.push_back(foreign_selector(item, pages, parameter));
            else throw py::type_error(std::string(parameter) + " must hold selectors, not " + type_name(item));
        }
        return out;
    }
    throw py::type_error(std::string(parameter) + " must be a Selector or a SelectorList, not " + type_name(obj));
}

// None and str are tested before `selection_arg`. A str has no `root` and is neither a list nor a
// tuple, so `selection_arg` would refuse it with a TypeError.
flat::WalkNode walk_node_arg(py::handle obj, const char* parameter) {
    if (obj.is_none()) return flat::WalkNode::none();
    if (py::isinstance<py::str>(obj)) return flat::WalkNode::of_string(obj.cast<std::string>());
    return flat::WalkNode::of(selection_arg(obj, parameter));
}

// A record given directly is not used as it stands. It is dumped to a value and rebuilt through
// `from_value`, exactly as a map would be, so both inputs go through the same construction.
qavo_vodoziv::model::ElementMetadata metadata_arg(py::handle obj) {
    if (py::isinstance<qavo_vodoziv::model::ElementMetadata>(obj))
        return qavo_vodoziv::model::ElementMetadata::from_value(metadata_dump(obj.cast<const qavo_vodoziv::model::ElementMetadata&>()));
    if (py::isinstance<py::dict>(obj)) return qavo_vodoziv::model::ElementMetadata::from_value(element_metadata_value(obj));
    // The message names `html_head` whatever parameter the caller was filling.
    throw py::type_error("html_head must be an ElementMetadata or a map of one, not " + type_name(obj));
}

}  // namespace qavo::binding

namespace {

// Each name/value pair becomes a str entry. A name that appears twice keeps its last value,
// because the later assignment overwrites the earlier one.
py::dict attrib_dict(const std::vector<std::pair<std::string, std::string>>& attributes) {
    py::dict out;
    for (const auto& [name, value] : attributes) out[py::str(name)] = py::str(value);
    return out;
}

// The length is counted in bytes of the string. Data over 40 bytes keeps its first 37 plus "...",
// giving 40; for example, 50 bytes shows 37 plus "...", while exactly 40 bytes is shown whole. The
// result is then quoted the way Python's `repr` quotes a str.
std::string short_repr(const std::string& data) {
    std::string shown = data.size() > 40 ? data.substr(0, 37) + "..." : data;
    return py::repr(py::str(shown)).cast<std::string>();
}

}  // namespace

void init_loader_html_selector(py::module_& m) {
    using qavo::binding::without_gil;
    constexpr const char* kModule = "qavo_vodoziv.loader.html.selector";
    // The `Selector` class object is kept and its methods are added only after `SelectorList` is
    // bound. This is because its `css` and `xpath` answer `SelectorList`.
    auto selector = qavo::binding::bind_class<sel::Selector>(m, kModule, "Selector",
        "A node of a parsed HTML page (libxml2's HTML parser, as the HTML loaders read pages), or a text or "
        "value a query selected: `css` and `xpath` select at or below it, `get` answers its markup (or the "
        "text or value), `attrib` its attributes. `Selector(text)` is the root element of the page `text`.");
    qavo::binding::bind_class<sel::SelectorList>(m, kModule, "SelectorList",
        "The selectors a query answered, in document order; `get`, `attrib` and the queries of a list speak "
        "for its first selector or for all of them, as a selection library's lists do.")
        .def("__len__", [](const sel::SelectorList& l) { return l.size(); })
        .def("__getitem__", [](const sel::SelectorList& l, long long i) {
            // Negative indexes count from the end, as in Python. With 3 items, -1 becomes 2 and -4
            // becomes -1, which is refused; 3 is refused as well.
            const long long n = static_cast<long long>(l.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("list index out of range");
            return l[static_cast<size_t>(i)];
        }, py::arg("index"))
        .def("__getitem__", [](const sel::SelectorList& l, py::slice slice) {
            // `compute` clamps the slice to the list's size. It fails with a Python error already
            // set, for example for a zero step, and that error is rethrown as it stands.
            size_t start = 0, stop = 0, step = 0, length = 0;
            if (!slice.compute(l.size(), &start, &stop, &step, &length)) throw py::error_already_set();
            sel::SelectorList out;
            // `start` and `step` are unsigned, so a negative step is held in wrapped form, and the
            // additions wrap back round to count down. For example, `[::-1]` of 3 items gives
            // start 2 and length 3, answering items 2, 1, 0. Another example: `[1:5:2]` of 5 items
            // answers items 1 and 3.
            for (size_t k = 0; k < length; ++k, start += step) out.push_back(l[start]);
            return out;
        }, py::arg("index"))
        .def("__iter__", [](const sel::SelectorList& l) { return py::make_iterator(l.begin(), l.end()); },
             py::keep_alive<0, 1>())
        .def("__bool__", [](const sel::SelectorList& l) { return !l.empty(); })
        .def("css", [](const sel::SelectorList& l, const std::string& query) { return without_gil([&] { return l.css(query); }); },
             py::arg("query"), "Answers the matches of a CSS selector at or below each selector, joined.")
        .def("xpath", [](const sel::SelectorList& l, const std::string& query) { return without_gil([&] { return l.xpath(query); }); },
             py::arg("query"), "Answers the results of an XPath expression asked of each selector, joined.")
        .def("get", [](const sel::SelectorList& l, py::object default_) -> py::object {
            // The first selector's text is rendered without the GIL. An empty list answers no
            // value.
            auto first = without_gil([&] { return l.get(); });
            // For an empty list the caller's `default` is handed back unchanged, None unless one
            // is given.
            return first ? py::object(py::str(*first)) : default_;
        }, py::arg("default") = py::none(), qavo::binding::Typed{{"default", "Optional[str]"}, {"return", "Optional[str]"}},
            "Answers the first selector's markup, text or value; `default` for an empty list.")
        .def("getall", [](const sel::SelectorList& l) { return without_gil([&] { return l.getall(); }); },
             "Answers the markup, text or value of every selector.")
        .def_property_readonly("attrib", [](const sel::SelectorList& l) { return attrib_dict(l.attrib()); })
        .def("__repr__", [](const sel::SelectorList& l) {
            std::string out = "[";
            // Each item shows as `<Selector data=...>` with its shortened repr, for example
            // "[<Selector data='<p>a</p>'>]". An empty list shows as "[]". Each `get()` here runs
            // with the GIL held.
            for (size_t i = 0; i < l.size(); ++i) out += (i ? ", " : "") + std::string("<Selector data=") + short_repr(l[i].get()) + ">";
            return out + "]";
        });
    selector
        .def(py::init([](const std::string& text, const std::string& base_url) {
                 // The page text is parsed with the GIL released. The object is built directly in
                 // a `shared_ptr`, the holder the class is bound with.
                 return without_gil([&] { return std::make_shared<sel::Selector>(text, base_url); });
             }),
             py::arg("text"), py::arg("base_url") = "")
        .def("css", [](const sel::Selector& s, const std::string& query) { return without_gil([&] { return s.css(query); }); },
             py::arg("query"),
             "Answers the matches of a CSS selector group at or below this node (\":scope\" is the node itself; "
             "\"::text\" and \"::attr(name)\" select texts and attribute values). ValueError for a selector it "
             "cannot read.")
        .def("xpath", [](const sel::Selector& s, const std::string& query) { return without_gil([&] { return s.xpath(query); }); },
             py::arg("query"),
             "Answers the results of an XPath 1.0 expression with this node as context: nodes, texts, "
             "attribute values, or one string, number or boolean. ValueError for one it cannot evaluate.")
        .def("get", [](const sel::Selector& s) { return without_gil([&] { return s.get(); }); },
             "Answers the node's markup (without the text after it), or the text or value held.")
        .def("getall", [](const sel::Selector& s) { return without_gil([&] { return s.getall(); }); },
             "Answers a one-item list of `get()`.")
        .def_property_readonly("attrib", [](const sel::Selector& s) { return attrib_dict(s.attrib()); })
        .def("__repr__", [](const sel::Selector& s) { return "<Selector data=" + short_repr(s.get()) + ">"; });
}
