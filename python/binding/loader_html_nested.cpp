// Python face of qavo_vodoziv.loader.html.nested: the nested HTML loader and its table map.
#include <memory>
#include <optional>
#include <utility>

#include "base/stage_binding.hpp"
#include "loader_html_hooks.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/loader/html/nested/dictionary_utils.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_base_handler.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "loader_html_selector.hpp"

namespace py = pybind11;

namespace {
struct NestedLoaderHooks final
    : qavo::binding::HtmlLoaderHooks<qavo_vodoziv::loader::html::nested::HTMLNestedLoader, NestedLoaderHooks> {
    // The slot order is the contract with HtmlLoaderHooks: index 0 is the name looked up for
    // hook(0, ...) in read_source, index 1 the name for hook(1, ...) around the load step, so
    // swapping the entries would send each Python override to the other step.
    static constexpr const char* kHooks[] = {"_read_source", "_load_from_html_string_to_nested"};
};
/// A page node given from Python: a selection (the first node it holds), or the markup of one
/// element (or a text) parsed as a page whose body holds it. The page stays alive as long as
/// the node is used.
struct GivenNode {
    // Owned only when the node came as markup: the parsed page must outlive every use of `node`,
    // so GivenNode has to stay in scope until the C++ call returns.
    std::unique_ptr<qavo_vodoziv::loader::html::HtmlPage> page;
    // Set only when the node came from a selection; sharing the selection's document keeps the
    // tree that `node` points into alive after the Python selection object is gone.
    std::shared_ptr<const qavo_vodoziv::loader::html::selector::SelectorDocument> document;
    // Stays null when None was given, when the selection was empty, or when the parsed page's body
    // has no children; callers pass it on unchecked.
    xmlNode* node = nullptr;
    // The parsed page wins over the shared document; with neither, the answer is null, matching a
    // null `node`.
    xmlDoc* doc() const { return page ? page->doc() : document ? document->doc() : nullptr; }
};

// Three cases: None gives an empty GivenNode; a non-str goes through selection_arg and keeps its
// first node; a str is parsed as a page and the first child of its body is kept. For
// "<p>a</p><p>b</p>" the node is the first p and the second is ignored; for plain "abc" it is a
// text node.
GivenNode given_node(py::handle content_selector) {
    GivenNode out;
    if (content_selector.is_none()) return out;
    // The str test must come first, since a str would otherwise reach selection_arg as if it were
    // a selection.
    if (!PyUnicode_Check(content_selector.ptr())) {
        auto selection = qavo::binding::selection_arg(content_selector, "content_selector");
        // An empty selection leaves both `document` and `node` null rather than raising.
        if (!selection.empty()) {
            out.document = selection.front().document();
            out.node = selection.front().node();
        }
        return out;
    }
    out.page = std::make_unique<qavo_vodoziv::loader::html::HtmlPage>("", content_selector.cast<std::string>());
    // `children` is the first child of any type, so markup that starts with text yields a text
    // node, not the element after it.
    if (xmlNode* body = out.page->body()) out.node = body->children;
    return out;
}

// None becomes a null pointer, which the C++ steps receive as "no removed components"; any other
// object must convert to a shared RemovedComponents or the cast raises.
std::shared_ptr<qavo_vodoziv::loader::html::utils::RemovedComponents> removed_of(py::handle removed_components) {
    if (removed_components.is_none()) return nullptr;
    return removed_components.cast<std::shared_ptr<qavo_vodoziv::loader::html::utils::RemovedComponents>>();
}

}  // namespace

/// `HTMLNestedLoader` with its nested-page step.
static void bind_html_nested_loader(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    using qavo::binding::from_value;
    using qavo::binding::to_value;
    using qavo::binding::without_gil;

    // Registered with HTMLBaseLoader as its base and NestedLoaderHooks as trampoline, so a Python
    // subclass's `_read_source` and `_load_from_html_string_to_nested` overrides are reached
    // through the hook slots.
    qavo::binding::bind_stage<html::nested::HTMLNestedLoader, html::HTMLBaseLoader, NestedLoaderHooks>(
        m, "qavo_vodoziv.loader.html.nested.html_nested_loader", "HTMLNestedLoader",
        "Reads an HTML page as a tree of tag elements (sections holding their children) instead of a "
        "flat list; `load(source)` answers the nested element maps that HTMLNestedParser reads.")
        .def("__init__", qavo::binding::hooked_init<NestedLoaderHooks>([] { return std::make_shared<NestedLoaderHooks>(); }),
             py::detail::is_new_style_constructor())
        .def_static(
            "_load_from_html_string_to_nested",
            [](const std::string& url, const std::string& html_content, py::object removed_components,
               py::object element_metadata) {
                // The shared pointer keeps the components alive while the step, which only
                // receives the raw pointer, runs without the GIL.
                std::shared_ptr<html::utils::RemovedComponents> removed;
                if (!removed_components.is_none())
                    removed = removed_components.cast<std::shared_ptr<html::utils::RemovedComponents>>();
                // Python-to-C++ conversion happens here, with the GIL held, before the GIL-free
                // call; `md` lives until the call returns, so `&*md` stays valid.
                std::optional<qavo::support::Value> md;
                if (!element_metadata.is_none()) md = to_value(element_metadata);
                auto out = without_gil([&] {
                    return html::nested::HTMLNestedLoader::_load_from_html_string_to_nested(url, html_content, removed.get(),
                                                                                           md ? &*md : nullptr);
                });
                // Converting the result back to Python objects needs the GIL, so it is done after
                // without_gil returns.
                return from_value(out);
            },
            py::arg("url"), py::arg("html_content"), py::arg("removed_components") = py::none(),
            py::arg("element_metadata") = py::none());
}

/// The walk and its handlers, over a node given as its markup.
static void bind_html_nested_base_handler_functions(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    using qavo::binding::from_value;
    using qavo::binding::without_gil;
    using qavo::support::Value;
    namespace nested = html::nested;

    auto walk = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.nested.html_nested_base_handler");
    // `n` owns or shares the page for the whole call, so the node stays valid inside the GIL-free
    // region.
    walk.def("get_element_content", [](py::handle content_selector, py::handle removed_components) {
        GivenNode n = given_node(content_selector);
        auto removed = removed_of(removed_components);
        return from_value(without_gil([&] {
            return nested::get_element_content(n.doc(), n.node, removed.get());
        }));
    }, py::arg("content_selector"), py::arg("removed_components"));
    // Runs with the GIL held; the temporary shared pointer from removed_of lives to the end of the
    // full expression, covering the call.
    walk.def("is_base_element", [](py::handle content_selector, py::handle removed_components) {
        GivenNode n = given_node(content_selector);
        return nested::is_base_element(n.node, removed_of(removed_components).get());
    }, py::arg("content_selector"), py::arg("removed_components"));
    walk.def("handle_base_element", [](py::handle content_selector, py::handle removed_components) {
        GivenNode n = given_node(content_selector);
        auto removed = removed_of(removed_components);
        return from_value(nested::handle_base_element(n.doc(), n.node, removed.get()));
    }, py::arg("content_selector"), py::arg("removed_components"));
    walk.def("create_text_dict", [](const std::string& message) { return from_value(nested::create_text_dict(message)); },
             py::arg("message"));
    // One handler per base tag; each answers the node of such an element, or None.
    auto base_handler = [](py::handle content_selector) -> py::object {
        // Every base handler ignores removed components (it passes nullptr) and keeps only the
        // first node the shared handler answers; an empty answer becomes None.
        GivenNode n = given_node(content_selector);
        Value nodes = nested::handle_base_element(n.doc(), n.node, nullptr);
        return nodes.empty() ? py::object(py::none()) : from_value(nodes[0]);
    };
    // Filled once at binding time and captured by the get_handler lambda; the captured py::dict
    // refers to the same Python dict object.
    py::dict base_handlers;
    // All eight names are bound to one lambda, so they differ only in name; each tag's own
    // behaviour comes from handle_base_element.
    for (const char* name : {"_handle_table", "_handle_img", "_handle_input", "_handle_svg", "_handle_media",
                             "_handle_iframe", "_handle_embed", "_handle_br"}) {
        walk.def(name, base_handler, py::arg("content_selector"));
    }
    // Nine tags map onto eight functions: audio and video share `_handle_media`.
    for (auto [tag, name] : {std::pair{"table", "_handle_table"}, {"img", "_handle_img"}, {"input", "_handle_input"},
                             {"svg", "_handle_svg"}, {"audio", "_handle_media"}, {"video", "_handle_media"},
                             {"iframe", "_handle_iframe"}, {"embed", "_handle_embed"}, {"br", "_handle_br"}})
        base_handlers[tag] = walk.attr(name);
    // A tag absent from the map answers None, so callers can tell base tags from others.
    walk.def("get_handler", [base_handlers](const std::string& tag) -> py::object {
        return base_handlers.contains(tag) ? py::object(base_handlers[py::str(tag)]) : py::object(py::none());
    }, py::arg("tag"));
}

/// The element handlers, over a node given as its markup.
static void bind_html_nested_element_handler_functions(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    namespace nested = html::nested;
    using qavo::binding::from_value;

    auto elements = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.nested.html_nested_element_handler");
    auto element_node = [](py::handle content_selector) {
        GivenNode n = given_node(content_selector);
        return from_value(nested::get_element(n.node));
    };
    // The tag is never looked at: all three names run get_element on the given node.
    for (const char* name : {"get_element", "_handle_a", "_handle_common"})
        elements.def(name, element_node, py::arg("content_selector"));
    // Unlike the base module's get_handler, this one never answers None: "a" maps to `_handle_a`
    // and any other tag, known or not, to `_handle_common`.
    elements.def("get_handler", [elements](const std::string& tag) -> py::object {
        return elements.attr(tag == "a" ? "_handle_a" : "_handle_common");
    }, py::arg("tag"));
}

/// `DictionaryUtils`: map operations that change the caller's map in place and answer it.
static void bind_dictionary_utils(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    namespace nested = html::nested;

    auto dict_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.nested.dictionary_utils");
    qavo::binding::Class<nested::DictionaryUtils> dict_utils(dict_module, "DictionaryUtils",
        "Map helpers of the nested HTML walk, each changing the caller's dict in place and answering it: "
        "`add_or_skip_value` sets a key unless the value is None, `append_value` appends to the list "
        "under a key (starting one where the key is absent or None), `put_key_to_bottom` moves a key to "
        "the end.");
    // Sets the module path that Python reports for the class to the dictionary_utils module's own
    // name.
    qavo::binding::set_module(dict_utils, "qavo_vodoziv.loader.html.nested.dictionary_utils");
    dict_utils
        .def_static("add_or_skip_value", [](py::dict dictionary, py::object key, py::object value) {
            // Only None is skipped; falsy values such as "" or 0 are still stored.
            if (!value.is_none()) dictionary[key] = value;
            return dictionary;
        }, py::arg("dictionary"), py::arg("key"), py::arg("value"),
            "Sets `key` of `dictionary` to `value` unless the value is None (an empty text is set); answers "
            "the dictionary.")
        .def_static("append_value", [](py::dict dictionary, py::object key, py::object value) {
            // Absent or None key starts a one-item list: {"c": None} with "x" becomes {"c":
            // ["x"]}; a second call with "y" then gives {"c": ["x", "y"]}.
            if (!dictionary.contains(key) || dictionary[key].is_none()) dictionary[key] = py::list(py::make_tuple(value));
            else dictionary[key].attr("append")(value);
            return dictionary;
        }, py::arg("dictionary"), py::arg("key"), py::arg("value"),
            "Appends `value` to the list under `key`, starting a list where the key is absent or None; "
            "answers the dictionary.")
        .def_static("put_key_to_bottom", [](py::dict dictionary, py::object key) {
            // An absent key leaves the dict untouched.
            if (dictionary.contains(key)) {
                // Popping and re-inserting moves the key to the end because Python dicts keep
                // insertion order: {"a": 1, "b": 2} with "a" becomes {"b": 2, "a": 1}.
                py::object value = dictionary.attr("pop")(key);
                dictionary[key] = value;
            }
            return dictionary;
        }, py::arg("dictionary"), py::arg("key"),
            "Moves `key`, when present, to the end of `dictionary`; answers the dictionary.");
}

namespace {
/// One table of the nested walk: the selector of its table element, and the table read over it.
struct TableOfSelection {
    // Kept alongside the table because TableUtils is built over raw doc and node pointers; the
    // selector holds the document they point into.
    qavo_vodoziv::loader::html::selector::Selector selector;
    // Built only after `selector` is stored, so the document it is given is the one this struct
    // keeps alive.
    std::unique_ptr<qavo_vodoziv::loader::html::nested::TableUtils> table;
};

/// The element a selection (or the first of a list) holds; ValueError when it holds no element
/// named `tag`.
xmlNode* selected_element(const qavo_vodoziv::loader::html::selector::SelectorList& selection, const char* tag,
                          const std::string& what) {
    // Only the first entry of a selection is examined; later ones are ignored.
    xmlNode* node = selection.empty() ? nullptr : selection.front().node();
    // The node must be an element whose name equals `tag` exactly (xmlStrcmp is case-sensitive);
    // text nodes, other tags and empty selections all raise ValueError.
    if (!node || node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST tag) != 0)
        throw py::value_error(what + " must select one " + tag + " element, such as '<" + tag + ">...</" + tag + ">'");
    return node;
}

std::shared_ptr<TableOfSelection> table_of(py::handle table_selector) {
    namespace html = qavo_vodoziv::loader::html;
    using html::selector::Selector;
    html::selector::SelectorList selection;
    if (PyUnicode_Check(table_selector.ptr())) {
        // The markup of one table element: the first element of the page it makes.
        const std::string markup = table_selector.cast<std::string>();
        // The markup is copied out of Python first because that needs the GIL; only the parse and
        // XPath run without it.
        selection = qavo::binding::without_gil([&] { return Selector(markup).xpath("body/*[1]"); });
    } else if (py::isinstance<Selector>(table_selector) || py::isinstance<html::selector::SelectorList>(table_selector) ||
               py::hasattr(table_selector, "xpath") || PyList_Check(table_selector.ptr())) {
        selection = qavo::binding::selection_arg(table_selector, "table_selector");
    } else {
        throw py::type_error("TableUtils(): table_selector must be the Selector of a table element (or the markup of "
                             "one, a str), not " + qavo::binding::type_name(table_selector));
    }
    // Validated before anything is built, so a wrong selection raises without creating a half-made
    // TableOfSelection.
    xmlNode* node = selected_element(selection, "table", "TableUtils(): table_selector");
    auto out = std::make_shared<TableOfSelection>(TableOfSelection{selection.front(), nullptr});
    // The doc pointer comes from the stored copy of the selector, so the TableUtils never points
    // into a document that nothing here holds.
    out->table = std::make_unique<html::nested::TableUtils>(out->selector.document()->doc(), node);
    return out;
}
}  // namespace

/// `TableUtils`: one table of the nested walk as a table map, and the text form of table maps.
static void bind_table_utils(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    using qavo::binding::from_value;
    using qavo::binding::to_value;

    auto tables = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.nested.table_utils");
    // Held by shared_ptr because table_of answers one; the Python object then owns the selector
    // and table together.
    qavo::binding::Class<TableOfSelection, std::shared_ptr<TableOfSelection>> table_utils(tables, "TableUtils",
        "One table of the nested HTML loader, built over the selector of its table element (a Selector, the "
        "selection library's own, or the markup of one table element): `get_table()` answers its table map "
        "(cell grids with row and column spans laid out, a row type per row, the widest text of each "
        "column); `convert_to_texts(table)` renders a table map as text.");
    qavo::binding::set_module(table_utils, "qavo_vodoziv.loader.html.nested.table_utils");
    table_utils
        .def(py::init([](py::handle table_selector) { return table_of(table_selector); }),
             py::arg("table_selector"), qavo::binding::Typed{{"table_selector", "Union[Selector, SelectorList, str, Any]"}})
        .def_property_readonly("table_selector", [](const TableOfSelection& t) { return t.selector; },
                               "The selector of the table element.")
        .def_property_readonly("colcount", [](const TableOfSelection& t) { return t.table->colcount; })
        .def_property_readonly("rowspans", [](const TableOfSelection& t) { return t.table->rowspans; })
        .def("get_table", [](TableOfSelection& t) { return from_value(t.table->get_table()); },
             qavo::binding::Typed{{"return", "dict[str, Any]"}},
             "Answers the table map {\"table_meta\": {\"table_row_type\", \"max_char_count_per_column\"}, "
             "\"table_content\"}; after an error in its steps, {\"table_meta\": {}, \"table_content\": []}.")
        .def("extract_table", [](TableOfSelection& t) { return t.table->extract_table(); },
             "Answers the grid of cell texts, spans laid out (and sets colcount).")
        .def("extract_table_row_type", [](const TableOfSelection& t) { return t.table->extract_table_row_type(); },
             "Answers the type of each row: \"header\", \"body\" or \"footer\".")
        .def("update_col_count", [](TableOfSelection& t, py::handle row_cells, const std::vector<int>& prev_rowspans) {
            // The selection holds the pages of the nodes while they are read.
            const auto selection = qavo::binding::selection_arg(row_cells, "row_cells");
            // Any non-element cell raises before update_col_count runs, so `colcount` is left
            // unchanged on bad input.
            std::vector<xmlNode*> cells;
            for (const auto& cell : selection) {
                if (cell.node() == nullptr || cell.node()->type != XML_ELEMENT_NODE)
                    throw py::value_error("row_cells must select the cell elements of one row");
                cells.push_back(cell.node());
            }
            t.table->update_col_count(cells, prev_rowspans);
        }, py::arg("row_cells"), py::arg("prev_rowspans"),
            qavo::binding::Typed{{"row_cells", "Union[SelectorList, Sequence[Selector], Any]"}},
            "Raises `colcount` to what one row needs: the column spans of `row_cells` plus one column for each "
            "entry of `prev_rowspans` (the row counts of earlier cells still spanning into this row).")
        .def("get_row_type", [](const TableOfSelection&, py::handle row) {
            // A static step: the instance is ignored, and any tr selection, even from another
            // table, is accepted.
            auto selection = qavo::binding::selection_arg(row, "row");
            xmlNode* node = selected_element(selection, "tr", "get_row_type(): row");
            return html::nested::TableUtils::get_row_type(node);
        }, py::arg("row"), qavo::binding::Typed{{"row", "Union[Selector, SelectorList, Any]"}},
            "Answers the type of a table row: \"header\" under a thead or when all its cells are th, "
            "\"footer\" under a tfoot, \"body\" otherwise.")
        .def("extract_max_char_count", [](const TableOfSelection&, const std::vector<std::vector<std::string>>& table) {
            return html::nested::TableUtils::extract_max_char_count(table);
        }, py::arg("table"), "Answers the widest text of each column of a grid, in code points.")
        .def_static("convert_to_texts", [](py::dict table) {
            // The dict is converted into a separate Value; convert_to_texts may widen the width
            // list in that copy.
            auto value = to_value(table);
            auto texts = html::nested::TableUtils::convert_to_texts(value);
            // The width list of the caller's map is widened in place, as the rendering did.
            table["table_meta"]["max_char_count_per_column"] = from_value(value["table_meta"]["max_char_count_per_column"]);
            return texts;
        }, py::arg("table"),
            "Reads a table map of the nested walk and answers its Markdown text form: one text per header "
            "group.")
        .def_static("print_row", [](const std::vector<std::string>& row, std::optional<std::vector<long long>> col_size) {
            // None for `col_size` becomes a null pointer, the case in which the row is not padded
            // to given widths.
            return html::nested::TableUtils::print_row(row, col_size ? &*col_size : nullptr);
        }, py::arg("row"), py::arg("col_size") = py::none(),
            "Answers one Markdown table row of the cells of `row`, padded to `col_size` where given.")
        .def_static("print_table_separator", &html::nested::TableUtils::print_table_separator, py::arg("row"),
                    "Answers the Markdown separator line under a header row for the column widths `row`.");
}

// Registers the nested loader, both handler modules, DictionaryUtils and TableUtils on `m`; each
// binder creates or fetches its own submodule through core_module.
void init_loader_html_nested(py::module_& m) {
    bind_html_nested_loader(m);
    bind_html_nested_base_handler_functions(m);
    bind_html_nested_element_handler_functions(m);
    bind_dictionary_utils(m);
    bind_table_utils(m);
}
