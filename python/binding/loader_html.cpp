// Python binding of HTML loading: the vocabulary, removed components, text cleaning, the page
// utilities, the table grid builder, the base loader and the flat HTML loader.

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "loader_html_hooks.hpp"
#include "loader_html_selector.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/flat/selection_walk.hpp"
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"
#include "qavo_vodoziv/loader/html/utils/flat_table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"

namespace py = pybind11;
namespace html = qavo_vodoziv::loader::html;
namespace hc = qavo_vodoziv::utils::html_constants;
using html::utils::RemovedComponents;
using qavo::binding::call_host;
using qavo::binding::from_value;
using qavo::binding::own;
using qavo::binding::to_value;
using qavo::binding::without_gil;
using qavo::support::Value;

namespace {

/// The type a caller writes for head metadata.
constexpr const char* kHead = "Union[ElementMetadata, Mapping[str, Any]]";

// Gives HTMLBaseLoader a subclass whose Python overrides of the named steps can be detected. The
// inherited constructors let it be built from a LoadFromHtmlString in the __init__ binding below.
struct BaseLoaderHooks final : qavo::binding::HtmlLoaderHooks<qavo_vodoziv::loader::html::HTMLBaseLoader, BaseLoaderHooks> {
    using HtmlLoaderHooks::HtmlLoaderHooks;
    // Only these two Python method names count as overridable steps of the loader.
    static constexpr const char* kHooks[] = {"_read_source", "_load_from_html_string"};
};

// Declares no constructors of its own and is default-built in the flat loader's __init__. The fast
// path in flat_load asks it through qavo_any_overridden whether either step is overridden.
struct FlatLoaderHooks final : qavo::binding::HtmlLoaderHooks<qavo_vodoziv::loader::html::flat::HTMLFlatLoader, FlatLoaderHooks> {
    static constexpr const char* kHooks[] = {"_read_source", "_load_from_html_string"};
};

/// Lets a Python subclass override the three settings.
class PyRemovedComponents : public RemovedComponents {
public:
    using RemovedComponents::RemovedComponents;
    // PYBIND11_OVERRIDE calls a Python subclass's get_partial_class when one is defined. Otherwise
    // it falls through to RemovedComponents' own implementation.
    std::vector<std::string> get_partial_class() const override {
        return qavo::binding::call_host([&]() -> std::vector<std::string> {
            PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_partial_class);
        });
    }
    std::vector<std::string> get_full_class() const override {
        return qavo::binding::call_host([&]() -> std::vector<std::string> {
            PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_full_class);
        });
    }
    std::vector<std::string> get_html_tags() const override {
        return qavo::binding::call_host([&]() -> std::vector<std::string> {
            PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_html_tags);
        });
    }
};

/// Any Python object with the three operations, called back with the GIL.
class DuckRemovedComponents : public RemovedComponents {
public:
    // Wraps any Python object that is not a RemovedComponents; removed_arg builds it for such
    // objects. The object is held through a shared PyRef, so copies of this wrapper refer to the
    // same Python object.
    explicit DuckRemovedComponents(py::object obj) : obj_(std::make_shared<qavo::binding::PyRef>(std::move(obj))) {}
    std::vector<std::string> get_partial_class() const override { return call("get_partial_class"); }
    std::vector<std::string> get_full_class() const override { return call("get_full_class"); }
    std::vector<std::string> get_html_tags() const override { return call("get_html_tags"); }

private:
    // The GIL is taken here because the three operations are reached from C++ work run under
    // without_gil, such as is_base_element or a page load. Whatever the method returns must cast
    // to a list of str, or the cast raises.
    std::vector<std::string> call(const char* name) const {
        qavo::binding::GilAcquire gil;
        return call_host([&] { return obj_->get().attr(name)().cast<std::vector<std::string>>(); });
    }
    std::shared_ptr<qavo::binding::PyRef> obj_;
};

// Turns a Python argument into removed components. None gives a null pointer, a bound
// RemovedComponents (including a Python subclass) is cast directly, and any other object becomes a
// DuckRemovedComponents. The duck's methods are looked up only when they are called.
std::shared_ptr<RemovedComponents> removed_arg(py::handle obj) {
    if (obj.is_none()) return nullptr;
    if (py::isinstance<RemovedComponents>(obj)) return obj.cast<std::shared_ptr<RemovedComponents>>();
    return std::make_shared<DuckRemovedComponents>(py::reinterpret_borrow<py::object>(obj));
}

/// Element records become element maps; maps stay as they are.
Value element_maps(py::handle obj) {
    // Converts an iterable of Element records or maps into a Value array. None gives an empty
    // array; records go through to_dict and anything else through to_value, in input order.
    if (obj.is_none()) return Value::array();
    Value out = Value::array();
    for (auto item : obj) {
        if (py::isinstance<qavo_vodoziv::model::Element>(item)) {
            out.push_back(qavo::binding::element_from_py(item).to_dict());
        } else {
            out.push_back(to_value(item));
        }
    }
    return out;
}

void put(py::handle map, py::handle key, py::handle value) {
    // PyDict_SetItem does not steal references, so the caller's objects keep their own counts. A
    // nonzero result means a Python error is set, and it is rethrown as a C++ exception.
    if (PyDict_SetItem(map.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

/// Writes a flat page's elements straight into Python element maps, equal to those
/// `from_value` makes of what `_load_from_html_string` answers: the head's metadata becomes
/// a dict once, copied for each element with its lists and maps made anew (no two elements
/// share one), and the element's own keys follow in their order.
class FlatPageWriter {
public:
    // The head is converted once. Its structured values are also recorded in fresh_, because
    // PyDict_Copy in element() is shallow and would otherwise give every element the same list and
    // map objects.
    explicit FlatPageWriter(const html::flat::FlatPage& page) : writer_(page.items.size() + 64) {
        const html::flat::detail::PageHead& head = *page.head;
        // Room for the keys an element adds, so that no element's copy of the head grows.
        head_map_ = own(writer_.map_with_room(head.dump, kElementKeys));
        // Only lists and maps are recorded. Scalar values such as strings are immutable in Python
        // and can be shared through the shallow copy.
        for (const auto& [key, value] : head.dump.get_ref<const Value::object_t&>())
            if (value.is_structured()) fresh_.emplace_back(own(writer_.text(key)), &value);
        // These key and structure strings are created once and put into every element map, instead
        // of being built per element.
        text_key_ = own(writer_.text("text"));
        structure_key_ = own(writer_.text("structure"));
        metadata_key_ = own(writer_.text("metadata"));
        table_ = own(writer_.text("table"));
        uncategorized_ = own(writer_.text("uncategorized"));
    }

    /// The list of the page's element maps: its title's, then its elements'.
    py::object write(const html::flat::FlatPage& page) {
        const auto& titles = page.titles.get_ref<const Value::array_t&>();
        // The list is allocated at its final size, titles plus items. Every slot is then filled by
        // PyList_SET_ITEM, which steals the reference, so each converted object is released into
        // the list rather than decremented.
        py::object out = own(PyList_New(static_cast<Py_ssize_t>(titles.size() + page.items.size())));
        Py_ssize_t i = 0;
        for (const auto& title : titles) PyList_SET_ITEM(out.ptr(), i++, own(writer_.value(title)).release().ptr());
        for (const auto& item : page.items) PyList_SET_ITEM(out.ptr(), i++, element(item).release().ptr());
        return out;
    }

private:
    // Builds one element map with the keys text, structure and metadata in that order. The
    // structure is "table" for a table item and "uncategorized" otherwise. Metadata starts from
    // the head and then takes the item's own keys in each_key order, so an item key with the same
    // name as a head key replaces it.
    py::object element(const html::flat::detail::FlatItem& item) {
        py::object map = own(PyDict_New());
        put(map, text_key_, own(qavo::binding::PyWriter::unshared_text(item.text)));
        put(map, structure_key_, item.table ? table_ : uncategorized_);
        py::object metadata = own(PyDict_Copy(head_map_.ptr()));
        for (const auto& [key, value] : fresh_) put(metadata, key, own(writer_.value(*value)));
        item.each_key([&](const std::string& name, const Value* value) {
            py::object key = own(writer_.text(name));
            // A null value pointer marks the html_tags key. Its list is built from the item's tag
            // chain, not from a Value.
            if (!value) {
                put(metadata, key, tag_list(item));
            } else if (name == "row_item") {
                // Each cell of a row is written by the same recursive element(), so cells also get
                // their own copy of the head's metadata.
                py::object cells = own(PyList_New(static_cast<Py_ssize_t>(item.row_item.size())));
                Py_ssize_t i = 0;
                for (const auto& cell : item.row_item) PyList_SET_ITEM(cells.ptr(), i++, element(cell).release().ptr());
                put(metadata, key, cells);
            } else if (name == html::flat::detail::FlatItem::kMedia) {
                py::object media = own(PyList_New(static_cast<Py_ssize_t>(item.media_list.size())));
                Py_ssize_t i = 0;
                // media_list holds pointers to records, and each record's value is converted into
                // a new Python object.
                for (const auto* record : item.media_list)
                    PyList_SET_ITEM(media.ptr(), i++, own(writer_.value(record->value)).release().ptr());
                put(metadata, key, media);
            } else {
                put(metadata, key, own(writer_.value(*value)));
            }
        });
        put(map, metadata_key_, metadata);
        return map;
    }

    /// A new list of the element's "html_tags"; elements one after another often have the same
    /// chain, whose list is then copied.
    py::object tag_list(const html::flat::detail::FlatItem& item) {
        const auto& chain = item.tags_rev;
        // The chains are compared by identity, not by text: views must point at the same
        // characters with the same length. Two items whose chains are equal in text but stored
        // apart get separate lists built from scratch.
        const bool same = last_tags_ && chain.size() == last_chain_.size() &&
                          std::equal(chain.begin(), chain.end(), last_chain_.begin(), [](std::string_view a, std::string_view b) {
                              return a.data() == b.data() && a.size() == b.size();
                          });
        // The slice is a new list that holds the same str objects. A caller that appends to one
        // element's html_tags therefore leaves the next element's list unchanged.
        if (same) return own(PyList_GetSlice(last_tags_.ptr(), 0, static_cast<Py_ssize_t>(chain.size())));
        // The chain is kept innermost tag first.
        py::object tags = own(PyList_New(static_cast<Py_ssize_t>(chain.size())));
        Py_ssize_t i = 0;
        // tags_rev is walked backwards, so the Python list runs from the outermost tag to the
        // innermost.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            PyList_SET_ITEM(tags.ptr(), i++, own(writer_.text(*it)).release().ptr());
        // Copied from while the page is written, before any Python code can change it.
        last_chain_.assign(chain.begin(), chain.end());
        // Only the most recent list is remembered. A chain that repeats after a different one in
        // between is built again.
        last_tags_ = tags;
        return tags;
    }

    /// The most keys an element adds to the head's: "html_tags", "href", "media",
    /// "alternate_text", "raw_table" or "row_item", "colspan" and "rowspan".
    static constexpr size_t kElementKeys = 7;
    qavo::binding::PyWriter writer_;
    // The converted head, with room for the element keys; element() copies it shallowly once per
    // element.
    py::object head_map_;
    std::vector<std::pair<py::object, const Value*>> fresh_;  ///< the head's lists and maps
    std::vector<std::string_view> last_chain_;  ///< the chain of the last list made, innermost first
    py::object last_tags_;                      ///< that list
    py::object text_key_, structure_key_, metadata_key_, table_, uncategorized_;
};

/// A load's keyword arguments, the removed components (a Python or C++ object) held by handle.
qavo::support::Kwargs load_kwargs(const py::kwargs& kwargs) {
    // removed_components is taken out of the dict before to_kwargs, so the generic conversion
    // never sees the Python object. It is put back as a handle to the C++ object. Passing
    // removed_components=None removes the key and sets nothing.
    std::shared_ptr<RemovedComponents> removed;
    if (kwargs.contains("removed_components")) {
        removed = removed_arg(kwargs["removed_components"]);
        PyDict_DelItemString(kwargs.ptr(), "removed_components");
    }
    qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
    if (removed) k.set_handle("removed_components", removed);
    return k;
}

/// A class holding constants, as a Python class with class attributes.
py::object constant_group(const char* name, const std::vector<std::pair<const char*, py::object>>& members,
                          const char* help) {
    // The class is made by calling type(name, (), attrs), which gives a plain class with no bases.
    // Setting __module__ makes its repr and pickling name point at html_constants rather than
    // builtins.
    py::dict attrs;
    for (const auto& [k, v] : members) attrs[k] = v;
    attrs["__doc__"] = help;
    attrs["__module__"] = "qavo_vodoziv.utils.html_constants";
    return py::module_::import("builtins").attr("type")(name, py::tuple(), attrs);
}

// Shorthand that turns a C++ string into a Python str object for the member lists below.
py::object str(const std::string& s) { return py::str(s); }

void bind_constants(py::module_& m) {
    auto mod = qavo::binding::core_module(m, "qavo_vodoziv.utils.html_constants");
    // Each group becomes a class object stored on the html_constants module. Its attributes are
    // fixed copies of the C++ constants.
    mod.attr("MetaDataKeys") = constant_group(
        "MetaDataKeys", {{"CHARSET", str(hc::MetaDataKeys::CHARSET)}, {"PROPERTY", str(hc::MetaDataKeys::PROPERTY)},
                         {"CONTENT", str(hc::MetaDataKeys::CONTENT)}, {"NAME", str(hc::MetaDataKeys::NAME)},
                         {"HTTP_EQUIV", str(hc::MetaDataKeys::HTTP_EQUIV)}, {"URL", str(hc::MetaDataKeys::URL)},
                         {"TITLE", str(hc::MetaDataKeys::TITLE)}, {"METADATA", str(hc::MetaDataKeys::METADATA)},
                         {"SOURCE", str(hc::MetaDataKeys::SOURCE)}, {"SOURCE_TYPE", str(hc::MetaDataKeys::SOURCE_TYPE)},
                         {"LOADED_DATETIME", str(hc::MetaDataKeys::LOADED_DATETIME)}},
        "Names of the page metadata the HTML loaders read and write (\"charset\", \"property\", \"content\", "
        "\"name\", \"http-equiv\", \"url\", \"title\", ...), as class attributes.");
    mod.attr("ContentDataKeys") = constant_group(
        "ContentDataKeys",
        {{"TAG", str(hc::ContentDataKeys::TAG)}, {"CONTENT", str(hc::ContentDataKeys::CONTENT)},
         {"SOURCE", str(hc::ContentDataKeys::SOURCE)}, {"TYPE", str(hc::ContentDataKeys::TYPE)},
         {"SRC", str(hc::ContentDataKeys::SRC)}, {"PLACEHOLDER", str(hc::ContentDataKeys::PLACEHOLDER)},
         {"TABLE", str(hc::ContentDataKeys::TABLE)}, {"HREF", str(hc::ContentDataKeys::HREF)},
         {"ALT", str(hc::ContentDataKeys::ALT)}, {"CLASS", str(hc::ContentDataKeys::CLASS)},
         {"VALUE", str(hc::ContentDataKeys::VALUE)}},
        "Keys of the content maps of a loaded page (tag, content, source, type, src, placeholder, table, "
        "href, ...), as class attributes.");
    mod.attr("ItemDataKeys") = constant_group(
        "ItemDataKeys",
        {{"ELEMENTS", str(hc::ItemDataKeys::ELEMENTS)}, {"TEXT", str(hc::ItemDataKeys::TEXT)},
         {"STRUCTURE", str(hc::ItemDataKeys::STRUCTURE)}, {"ELEMENT_ID", str(hc::ItemDataKeys::ELEMENT_ID)},
         {"INDEX", str(hc::ItemDataKeys::INDEX)}, {"LINK", str(hc::ItemDataKeys::LINK)},
         {"FORMATS", str(hc::ItemDataKeys::FORMATS)}, {"COMBINE_PREV", str(hc::ItemDataKeys::COMBINE_PREV)},
         {"LIST_TYPE", str(hc::ItemDataKeys::LIST_TYPE)}, {"IS_LIST_FIRST_ITEM", str(hc::ItemDataKeys::IS_LIST_FIRST_ITEM)},
         {"METADATA", str(hc::ItemDataKeys::METADATA)}, {"URL", str(hc::ItemDataKeys::URL)},
         {"GROUP_ID", str(hc::ItemDataKeys::GROUP_ID)}, {"PARENT_ID", str(hc::ItemDataKeys::PARENT_ID)},
         {"LINE_BREAK", str(hc::ItemDataKeys::LINE_BREAK)}, {"HTML_TAGS", str(hc::ItemDataKeys::HTML_TAGS)},
         {"ROW_ITEM", str(hc::ItemDataKeys::ROW_ITEM)}, {"COLSPAN", str(hc::ItemDataKeys::COLSPAN)},
         {"ROWSPAN", str(hc::ItemDataKeys::ROWSPAN)}},
        "Keys of the items the nested HTML walk answers (elements, text, structure, element_id, index, "
        "link, formats, ...), as class attributes.");
    py::list h;
    // Entries of H without a value become None, so each position in the Python list matches the
    // same position in hc::HTMLTags::H.
    for (const auto& t : hc::HTMLTags::H) h.append(t ? py::object(py::str(*t)) : py::object(py::none()));
    // MEDIA_TAGS and IMAGE_TAGS become tuples, keeping their C++ order, so Python code cannot
    // change them in place.
    py::tuple media_tags(hc::HTMLTags::MEDIA_TAGS.size()), image_tags(hc::HTMLTags::IMAGE_TAGS.size());
    for (size_t i = 0; i < hc::HTMLTags::MEDIA_TAGS.size(); ++i) media_tags[i] = py::str(hc::HTMLTags::MEDIA_TAGS[i]);
    for (size_t i = 0; i < hc::HTMLTags::IMAGE_TAGS.size(); ++i) image_tags[i] = py::str(hc::HTMLTags::IMAGE_TAGS[i]);
    mod.attr("HTMLTags") = constant_group(
        "HTMLTags",
        {{"IMG", str(hc::HTMLTags::IMG)}, {"INPUT", str(hc::HTMLTags::INPUT)}, {"SVG", str(hc::HTMLTags::SVG)},
         {"SOURCE", str(hc::HTMLTags::SOURCE)}, {"TABLE", str(hc::HTMLTags::TABLE)}, {"A", str(hc::HTMLTags::A)},
         {"VIDEO", str(hc::HTMLTags::VIDEO)}, {"AUDIO", str(hc::HTMLTags::AUDIO)}, {"IFRAME", str(hc::HTMLTags::IFRAME)},
         {"EMBED", str(hc::HTMLTags::EMBED)}, {"TEXT", str(hc::HTMLTags::TEXT)}, {"UL", str(hc::HTMLTags::UL)},
         {"OL", str(hc::HTMLTags::OL)}, {"LI", str(hc::HTMLTags::LI)}, {"P", str(hc::HTMLTags::P)},
         {"BR", str(hc::HTMLTags::BR)}, {"H", h}, {"HEADER", str(hc::HTMLTags::HEADER)},
         {"TITLE", str(hc::HTMLTags::TITLE)}, {"FOOTER", str(hc::HTMLTags::FOOTER)}, {"MEDIA_TAGS", media_tags},
         {"TR", str(hc::HTMLTags::TR)}, {"TD", str(hc::HTMLTags::TD)}, {"TH", str(hc::HTMLTags::TH)},
         {"TBODY", str(hc::HTMLTags::TBODY)}, {"TFOOT", str(hc::HTMLTags::TFOOT)}, {"THEAD", str(hc::HTMLTags::THEAD)},
         {"IMAGE_TAGS", image_tags}},
        "The HTML tag names the HTML loaders treat specially (img, input, svg, source, table, a, video, "
        "audio, ...), as class attributes.");
    mod.attr("ErrorMessage") = constant_group(
        "ErrorMessage", {{"ERROR_FAILED_SAVE_JSON", str(hc::ErrorMessage::ERROR_FAILED_SAVE_JSON)},
                         {"ERROR_FAILED_SAVE_CSV", str(hc::ErrorMessage::ERROR_FAILED_SAVE_CSV)},
                         {"ERROR_FAILED_EXTRACT_DATA", str(hc::ErrorMessage::ERROR_FAILED_EXTRACT_DATA)},
                         {"ERROR_MISSING_KEY", str(hc::ErrorMessage::ERROR_MISSING_KEY)},
                         {"ERROR_FAILED_TO_PROCESS_ITEM", str(hc::ErrorMessage::ERROR_FAILED_TO_PROCESS_ITEM)},
                         {"ERROR_FAILED_TO_OPEN_SPIDER", str(hc::ErrorMessage::ERROR_FAILED_TO_OPEN_SPIDER)},
                         {"ERROR_UNKNOWN_SOURCE", str(hc::ErrorMessage::ERROR_UNKNOWN_SOURCE)}},
        "The texts of the errors the HTML loaders and the web scraper raise or log, as class attributes.");
    mod.attr("TableConstants") = constant_group(
        "TableConstants", {{"TABLE_META_KEY", str(hc::TableConstants::TABLE_META_KEY)},
                           {"TABLE_CONTENT_KEY", str(hc::TableConstants::TABLE_CONTENT_KEY)},
                           {"TABLE_ROW_TYPE_KEY", str(hc::TableConstants::TABLE_ROW_TYPE_KEY)},
                           {"MAX_CHAR_COUNT_PER_COLUMN", str(hc::TableConstants::MAX_CHAR_COUNT_PER_COLUMN)},
                           {"HEADER", str(hc::TableConstants::HEADER)}, {"BODY", str(hc::TableConstants::BODY)},
                           {"FOOTER", str(hc::TableConstants::FOOTER)}},
        "Keys and limits of table elements read from HTML: the metadata and content keys, the row types "
        "(header, body, footer) and the most characters a column keeps.");
    py::dict formatting;
    // FORMATTING_TAGS becomes a dict keyed by tag name. A tag listed twice keeps its last
    // template.
    for (const auto& [tag, tpl] : hc::FORMATTING_TAGS) formatting[py::str(tag)] = tpl;
    mod.attr("FORMATTING_TAGS") = formatting;
    mod.attr("SPACING") = hc::SPACING;
    // A module-level function in place of the Structure class; it forwards the tag to
    // Structure::get_structure.
    mod.def("_get_structure", [](const std::string& tag) { return hc::Structure::get_structure(tag); }, py::arg("tag"));
}

}  // namespace

/// Removed components and text cleaning: `RemovedComponents`.
static void bind_removed_components(py::module_& m) {
    // PyRemovedComponents is the trampoline, so a Python subclass's override of any of the three
    // operations is used when C++ code calls them.
    qavo::binding::bind_class<RemovedComponents, PyRemovedComponents>(m, "qavo_vodoziv.loader.html.utils.removed_components",
                                                                      "RemovedComponents",
        "The description of page parts to drop. The defaults drop \"script\" and \"style\"; a caller "
        "describes other parts by deriving and overriding the three operations.")
        .def(py::init<>())
        .def("get_partial_class", &RemovedComponents::get_partial_class,
             "Answers the class words of which one among a node's classes removes the node (none by default).")
        .def("get_full_class", &RemovedComponents::get_full_class,
             "Answers the whole \"class\" attribute values that remove a node from a page (none by default).")
        .def("get_html_tags", &RemovedComponents::get_html_tags,
             "Answers the tag names that remove a node from a page (\"script\" and \"style\" by default).")
        .def_static(
            "is_removed_component",
            [](std::optional<std::string> tag, std::optional<std::string> class_, py::object removed) {
                // Any Python object is accepted: a RemovedComponents or a duck with the three
                // methods. None passes a null pointer.
                auto r = removed_arg(removed);
                return RemovedComponents::is_removed_component(tag, class_, r.get());
            },
            py::arg("tag"), py::arg("class_"), py::arg("removed_components"),
            "Answers whether a node of tag `tag` and class value `class_` is dropped by the description "
            "`removed_components`.")
        .def_static("check_list_in_substring", &RemovedComponents::check_list_in_substring, py::arg("message"),
                    py::arg("check_list"),
                    "Answers whether an entry of `check_list` equals one of the white-space separated words of "
                    "`message`.");
}

/// Removed components and text cleaning: `StringUtils`.
static void bind_string_utils(py::module_& m) {
    auto strings = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.utils.string_utils");
    // StringUtils is exposed as a class that holds only static methods. set_module makes its
    // reported module string_utils.
    qavo::binding::Class<html::utils::StringUtils> string_utils(strings, "StringUtils",
        "Text helpers of the HTML loaders: whitespace collapsing and cleaning of texts taken from a page.");
    qavo::binding::set_module(string_utils, "qavo_vodoziv.loader.html.utils.string_utils");
    string_utils
        .def_static(
            "clean_text",
            [](std::optional<std::string> text) {
                // The string_view points into text, which outlives the call. None becomes nullopt,
                // which the doc string answers with "".
                return html::utils::StringUtils::clean_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
            },
            py::arg("text"),
            "Answers the text with every run of white space made one blank and both ends trimmed (\"\" for "
            "None).")
        .def_static("remove_extension", &html::utils::StringUtils::remove_extension, py::arg("file_name"),
                    "Answers the file name without its last extension (the text before the last full stop).")
        .def_static("append_character", &html::utils::StringUtils::append_character, py::arg("text"), py::arg("new_char"),
                    "Answers `text` with a blank and `new_char` added, before one final line feed when the text ends "
                    "with one.");
}

/// Page utilities: the HTML utilities' keys and routines.
static void bind_html_utils_functions(py::module_& m) {
    auto utils = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.utils.html_utils");
    utils.attr("CONTENT_KEY") = html::utils::CONTENT_KEY;
    utils.attr("ELEMENT_METADATA_KEY") = html::utils::ELEMENT_METADATA_KEY;
    utils.def("is_html_content", [](const std::string& content) { return html::utils::is_html_content(content); }, py::arg("content"));
    utils.def("is_html_json", [](py::handle data) {
        // Objects that is_json_like rejects answer False at once, instead of failing inside
        // to_value.
        if (!qavo::binding::is_json_like(data)) return false;
        return html::utils::is_html_json(to_value(data));
    }, py::arg("data"));
    utils.def("read_html_json", [](const qavo::binding::FsPath& path) -> py::object {
        // The file is read without the GIL. An empty result answers None; otherwise the answer is
        // a tuple of the first part and the converted second part.
        auto page = without_gil([&] { return html::utils::read_html_json(path); });
        if (!page) return py::none();
        return py::make_tuple(page->first, from_value(page->second));
    }, py::arg("file_path"));
    utils.def("extract_html_head", [](py::object response, py::object element_metadata) {
        // A parsed response is read through its `url` and `text`, as a Scrapy response offers them.
        std::string url = py::str(response.attr("url"));
        std::string text = py::str(response.attr("text"));
        std::optional<Value> md;
        // The metadata is converted before the GIL is released, and only when it is not None;
        // otherwise a null pointer is passed.
        if (!element_metadata.is_none()) md = to_value(element_metadata);
        return without_gil([&] {
            html::HtmlPage page(url, text);
            return std::make_shared<qavo_vodoziv::model::ElementMetadata>(
                html::utils::extract_html_head(page, md ? &*md : nullptr));
        });
    }, py::arg("response"), py::arg("element_metadata"));
    utils.def("extract_html_title_tag", [](const qavo_vodoziv::model::ElementMetadata& metadata) {
        return html::utils::extract_html_title_tag(metadata);
    }, py::arg("metadata"));
    utils.def("resolve_relative_url", [](const std::string& url, std::optional<std::string> base_url) {
        return html::utils::resolve_relative_url(url, base_url);
    }, py::arg("url"), py::arg("base_url"));
}

/// The table grid builder, over element maps (or Element records): `FlatTableUtils`.
static void bind_flat_table_utils(py::module_& m) {
    qavo::binding::bind_class<html::utils::FlatTableUtils>(m, "qavo_vodoziv.loader.html.utils.flat_table_utils", "FlatTableUtils",
        "The table grid builder of one table.")
        .def(py::init<>())
        .def_readwrite("colcount", &html::utils::FlatTableUtils::colcount)
        .def_readwrite("rowspans", &html::utils::FlatTableUtils::rowspans)
        .def("generate_tables", [](html::utils::FlatTableUtils& self, py::handle content) {
            // The content is converted to maps while holding the GIL. generate_tables then runs
            // without it, on the C++ copy only.
            Value rows = element_maps(content);
            return without_gil([&] { return self.generate_tables(rows); });
        }, py::arg("content"),
            "Reads the row elements of a page's tables and answers the tables as grids of cell texts, each "
            "header row first.")
        .def("filter_table", [](const html::utils::FlatTableUtils&, py::handle table_content) {
            // The given items themselves, each in the list its own test puts it in.
            py::list rows, others;
            // Each item is converted and tested alone and counts as a row when filter_table finds
            // a row in it. The original Python objects go into the answer. None gives two empty
            // lists.
            for (auto item : table_content.is_none() ? py::list() : py::list(py::reinterpret_borrow<py::object>(table_content))) {
                Value one = element_maps(py::make_tuple(item));
                bool row = !html::utils::FlatTableUtils::filter_table(one).first.empty();
                (row ? rows : others).append(item);
            }
            return py::make_tuple(rows, others);
        }, py::arg("table_content"),
            "Splits a table's element records into (its row elements, the others): rows are those whose "
            "\"html_tags\" hold \"tr\".")
        .def("find_and_update_table_media", [](const html::utils::FlatTableUtils&, py::handle table_element,
                                               py::handle elements) {
            // The copy returned at 479 has the same kind as the input: an Element record in gives
            // a record out, and a map in gives a map out.
            const bool record = py::isinstance<qavo_vodoziv::model::Element>(table_element);
            Value table = record ? qavo::binding::element_from_py(table_element).to_dict() : to_value(table_element);
            py::list items = elements.is_none() ? py::list() : py::list(py::reinterpret_borrow<py::object>(elements));
            Value maps = element_maps(items);
            auto [updated, images] = html::utils::FlatTableUtils::find_and_update_table_media(table, maps);
            // The images are the given items themselves, in order, each once.
            py::list image_items;
            // Each image answered by C++ is matched to the first input map equal to it that is not
            // yet taken. For example, two identical image maps at positions 2 and 5, answered
            // twice, give items 2 and 5, each once. An image equal to no input map is left out.
            std::vector<bool> taken(maps.size(), false);
            for (const auto& image : images)
                for (size_t i = 0; i < maps.size(); ++i)
                    if (!taken[i] && maps[i] == image) {
                        taken[i] = true;
                        image_items.append(items[i]);
                        break;
                    }
            py::object copy = record ? py::cast(std::make_shared<qavo_vodoziv::model::Element>(
                                           qavo_vodoziv::model::Element::from_dict(updated)))
                                     : from_value(updated);
            return py::make_tuple(copy, image_items);
        }, py::arg("table_element"), py::arg("elements"),
            "Answers (a copy of the table element with the media of the images it refers to appended, those "
            "image elements), looking at the elements that carry media.");
}

/// The base loader's `load`, which the flat loader also takes when a step is overridden.
static py::object base_load(html::HTMLBaseLoader& self, const qavo::binding::FsPath& source, py::object loaded_elements,
                            py::kwargs kwargs) {
    // The keywords are converted and checked against the stage before any work. The load itself,
    // including the callback, runs with the GIL released.
    const qavo::support::Kwargs k = load_kwargs(kwargs);
    qavo::binding::check_stage_keywords(self, "load", k);
    Value earlier = qavo::binding::elements_arg(loaded_elements);
    Value out = without_gil([&] { return self.load(source, earlier, k); });
    return from_value(out);
}

/// The base loader: `HTMLBaseLoader`, its steps and indexes.
static void bind_html_base_loader(py::module_& m) {
    // load_from_html_string has no default, so it must be given when the base loader is
    // constructed.
    static const qavo::support::Settings kSettings{
        {"load_from_html_string", "Callable[..., Any]", qavo::support::kRequired,
         "answers the element maps of a page: (url, html, removed_components, element_metadata)"}};
    auto base = qavo::binding::bind_loader<html::HTMLBaseLoader, BaseLoaderHooks>(
        m, "qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader",
        "Base of the HTML loaders: reads the page from a file or from page JSON and hands its HTML to "
        "`load_from_html_string`; `load(source)` answers that function's element maps.");
    base.def("__init__", qavo::binding::hooked_init<BaseLoaderHooks>([](py::function fn) {
             auto ref = std::make_shared<qavo::binding::PyRef>(fn);
             // The Python function is kept alive by the shared PyRef that the C++ callback
             // captures. The callback takes the GIL itself, because load calls it from inside
             // without_gil. The HtmlLimits argument is not passed on to Python.
             return std::make_shared<BaseLoaderHooks>(html::LoadFromHtmlString(
                 [ref](const std::string& url, const std::string& text, const RemovedComponents* removed, const Value* md,
                       const html::HtmlLimits&) {
                     qavo::binding::GilAcquire gil;
                     // The components are handed to Python by reference, so Python never owns or
                     // frees the C++ object. const_cast is needed because py::cast takes a
                     // non-const pointer.
                     py::object r = removed ? py::cast(const_cast<RemovedComponents*>(removed), py::return_value_policy::reference) : py::object(py::none());
                     py::object meta = md ? from_value(*md) : py::object(py::none());
                     return to_value(call_host([&] { return ref->get()(url, text, r, meta); }));
                 }));
         }), py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("load", &base_load, py::arg("source"), py::arg("loaded_elements") = py::none())
        .def("_load_from_html_string", [](html::HTMLBaseLoader& self, const std::string& url, const std::string& html_content,
                                          py::object removed_components, py::object element_metadata) {
            auto removed = removed_arg(removed_components);
            std::optional<Value> md;
            if (!element_metadata.is_none()) md = to_value(element_metadata);
            // The built-in step, never an override (so that `super()` in one comes back here).
            auto* hooked = dynamic_cast<BaseLoaderHooks*>(&self);
            // For a hooked instance, builtin_load is the step given at construction. The braces at
            // 527 pass default-constructed HtmlLimits.
            const auto& step = hooked ? hooked->builtin_load : self._load_from_html_string;
            return from_value(without_gil([&] { return step(url, html_content, removed.get(), md ? &*md : nullptr, {}); }));
        }, py::arg("url"), py::arg("html_content"), py::arg("removed_components") = py::none(),
           py::arg("element_metadata") = py::none())
        .def_static("_read_source", [](const std::string& source) {
            // The source is read without the GIL. The third part of the answer is None when no
            // metadata came back.
            auto [text, address, md] = without_gil([&] { return html::HTMLBaseLoader::_read_source(source); });
            return py::make_tuple(text, address, md ? from_value(*md) : py::object(py::none()));
        }, py::arg("source"));
    // The two indexes become class attributes of HTMLBaseLoader, not module attributes.
    base.attr("URL_INDEX") = html::HTMLBaseLoader::URL_INDEX;
    base.attr("CONTENT_INDEX") = html::HTMLBaseLoader::CONTENT_INDEX;
}

/// The base loader module's source defaults.
static void bind_html_base_loader_constants(py::module_& m) {
    // The defaults go on the base loader's module next to the class, not on the class.
    auto base_module = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.html_base_loader");
    base_module.attr("DEFAULT_SOURCE_URL") = html::DEFAULT_SOURCE_URL;
    base_module.attr("JSON_EXTENSION") = html::JSON_EXTENSION;
}

/// The flat loader: `HTMLFlatLoader`.
static void bind_html_flat_loader(py::module_& m) {
    // Without overridden steps, a page's elements are written straight into Python maps.
    auto flat_load = [](html::flat::HTMLFlatLoader& self, const qavo::binding::FsPath& source, py::object loaded_elements,
                            py::kwargs kwargs) {
        // The fast path applies only when nothing can differ from the built-in steps. For a hooks
        // object that means no step is overridden; for anything else the exact C++ type must be
        // HTMLFlatLoader. Otherwise base_load runs the general path.
        auto* hooked = dynamic_cast<FlatLoaderHooks*>(&self);
        if (hooked ? hooked->qavo_any_overridden() : typeid(self) != typeid(html::flat::HTMLFlatLoader))
            return base_load(self, source, loaded_elements, kwargs);
        const qavo::support::Kwargs k = load_kwargs(kwargs);
        qavo::binding::check_stage_keywords(self, "load", k);
        qavo::binding::elements_arg(loaded_elements);
        // The source is resolved and the page is parsed entirely without the GIL. Python objects
        // are made only afterwards by FlatPageWriter.
        std::unique_ptr<html::flat::FlatPage> page = without_gil([&] {
            const html::PageSource from = self.page_source(source.value, k);
            return html::flat::HTMLFlatLoader::read_page(from.address, from.html, from.removed.get(),
                                                         from.element_metadata(), from.limits);
        });
        py::object out;
        {
            // CollectorPaused is given true only for pages of 64 or more items. For example, a
            // 10-item page is written with false.
            const qavo::binding::CollectorPaused paused(page->items.size() >= 64);
            // The writer keeps string_views into the page's tag chains, so the page must stay
            // alive until write returns.
            out = FlatPageWriter(*page).write(*page);
        }
        {
            qavo::binding::GilRelease release;
            // The C++ page tree is destroyed with the GIL released, after every Python object has
            // been built from it.
            page.reset();
        }
        return out;
    };
    // bind_stage is given HTMLBaseLoader as the base. pybind11 needs that base already registered,
    // which init_loader_html does by binding the base loader first.
    qavo::binding::bind_stage<html::flat::HTMLFlatLoader, html::HTMLBaseLoader, FlatLoaderHooks>(
        m, "qavo_vodoziv.loader.html.flat.html_flat_loader", "HTMLFlatLoader",
        "Reads an HTML page (a file, or saved page JSON) with libxml2's HTML parser into a flat list of "
        "element maps in reading order: texts with their tag, headings, tables (spans kept) and images "
        "(inline SVG rasterised); legacy charsets are decoded. Run HTMLFlatParser on its answer for "
        "titles and headings.")
        .def("__init__", qavo::binding::hooked_init<FlatLoaderHooks>([] { return std::make_shared<FlatLoaderHooks>(); }),
             py::detail::is_new_style_constructor())
        .def("load", flat_load, py::arg("source"), py::arg("loaded_elements") = py::none())
        .def_static("extract_html_element", [](py::handle content_selector, py::handle html_head, py::handle removed_components) {
            // All three arguments are converted while the GIL is held. The walk runs without it,
            // and the resulting elements become Element records.
            auto node = qavo::binding::walk_node_arg(content_selector);
            auto head = qavo::binding::metadata_arg(html_head);
            auto removed = removed_arg(removed_components);
            auto out = without_gil([&] { return html::flat::extract_html_element(node, head, removed.get()); });
            return qavo::binding::elements_to_py(out);
        }, py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components"),
            qavo::binding::Typed{{"content_selector", qavo::binding::kSelection}, {"html_head", kHead},
                                 {"removed_components", "Optional[RemovedComponents]"}, {"return", "list[Element]"}},
            "Recursively extract the content of an HTML element: answers the Element records of the selected "
            "node and everything inside it, in document order, each with its tag chain from that node down.")
        .def("_load_from_html_string", [](html::flat::HTMLFlatLoader&, const std::string& url, const std::string& html_content,
                                          py::object removed_components, py::object element_metadata) {
            // The receiver is ignored because the flat step is static in C++. An override on a
            // Python subclass does not change what this built-in binding does.
            auto removed = removed_arg(removed_components);
            std::optional<Value> md;
            if (!element_metadata.is_none()) md = to_value(element_metadata);
            Value out = without_gil([&] {
                return html::flat::HTMLFlatLoader::_load_from_html_string(url, html_content, removed.get(), md ? &*md : nullptr);
            });
            return from_value(out);
        }, py::arg("url"), py::arg("html_content"), py::arg("removed_components") = py::none(),
           py::arg("element_metadata") = py::none());
}

/// The flat walk's steps over a selection: the base-element test and handling, the leaf tags'
/// handlers, and the merger.
static void bind_flat_walk_steps(py::module_& m) {
    using qavo::binding::elements_to_py;
    using qavo::binding::kSelection;
    using qavo::binding::metadata_arg;
    using qavo::binding::Typed;
    using qavo::binding::walk_node_arg;
    auto handler = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.flat.html_flat_base_handler");
    handler.def("is_base_element", [](py::handle content_selector, py::handle removed_components) {
        html::flat::WalkNode node;
        try {
            // A selector that walk_node_arg rejects with a type_error answers True rather than
            // raising. Other exceptions still propagate.
            node = walk_node_arg(content_selector);
        } catch (const py::type_error&) {
            return true;  // a node that cannot be read is where the walk stops
        }
        auto removed = removed_arg(removed_components);
        return without_gil([&] { return html::flat::is_base_element(node, removed.get()); });
    }, py::arg("content_selector"), py::arg("removed_components"),
        Typed{{"content_selector", kSelection}, {"removed_components", "Optional[RemovedComponents]"}},
        "Answers whether the flat walk stops at this node: None, a string, a text, a removed part or one of "
        "the leaf tags (br, img, input, svg, audio, video, iframe, embed).");
    handler.def("handle_base_element", [](py::handle content_selector, py::handle html_head, py::handle removed_components) {
        auto node = walk_node_arg(content_selector);
        auto head = metadata_arg(html_head);
        auto removed = removed_arg(removed_components);
        return elements_to_py(without_gil([&] { return html::flat::handle_base_element(node, head, removed.get()); }));
    }, py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components"),
        Typed{{"content_selector", kSelection}, {"html_head", kHead}, {"removed_components", "Optional[RemovedComponents]"},
              {"return", "list[Element]"}},
        "Answers the Element records of a base element: none or one (a text's cleaned text, a leaf tag's "
        "element; nothing for a removed part).");
    // One handler per leaf tag, each taking the node and the metadata its element copies.
    const std::pair<const char*, const char*> handlers[] = {
        {"img", "_handle_img"}, {"input", "_handle_input"}, {"svg", "_handle_svg"}, {"iframe", "_handle_iframe"},
        {"audio", "_handle_media"}, {"video", "_handle_media"}, {"embed", "_handle_embed"}, {"br", "_handle_br"}};
    py::dict table;
    // A handler is defined only when the module has no attribute of that name yet. "audio" and
    // "video" both name _handle_media, so the second finds it already present and shares the same
    // function.
    for (const auto& [tag, name] : handlers) {
        if (!py::hasattr(handler, name)) {
            const std::string leaf = tag;
            handler.def(name, [leaf](py::handle content_selector, py::handle metadata) {
                auto node = walk_node_arg(content_selector);
                auto head = metadata_arg(metadata);
                // call_base_handler may answer no value, and that becomes an empty list.
                auto out = without_gil([&] { return html::flat::call_base_handler(leaf, node, head); });
                return elements_to_py(out.value_or(std::vector<qavo_vodoziv::model::Element>{}));
            }, py::arg("content_selector"), py::arg("metadata"),
                Typed{{"content_selector", kSelection}, {"metadata", kHead}, {"return", "list[Element]"}});
        }
        // The table maps each tag to the module attribute as it stands now. Replacing the module
        // attribute later does not change what get_handler answers.
        table[tag] = handler.attr(name);
    }
    // The dict is captured by the lambda and kept alive with it. An unknown tag answers None.
    handler.def("get_handler", [table](const std::string& tag) -> py::object {
        return table.contains(tag) ? py::object(table[py::str(tag)]) : py::object(py::none());
    }, py::arg("tag"), Typed{{"return", "Optional[Callable[..., list[Element]]]"}},
        "Answers the handler of a leaf tag (img, input, svg, iframe, audio, video, embed, br), or None.");

    auto merger = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.flat.html_flat_merger");
    merger.def("merge_html_elements", [](py::handle content_selector, py::handle contents, py::handle html_head) {
        auto node = walk_node_arg(content_selector);
        auto head = metadata_arg(html_head);
        std::vector<qavo_vodoziv::model::Element> children;
        // Each child may be an Element record or a map, and maps go through Element::from_dict.
        // All are converted before the merge runs without the GIL.
        for (py::handle item : contents)
            children.push_back(py::isinstance<qavo_vodoziv::model::Element>(item)
                                   ? qavo::binding::element_from_py(item)
                                   : qavo_vodoziv::model::Element::from_dict(to_value(item)));
        return elements_to_py(without_gil([&] { return html::flat::merge_html_elements(node, children, head); }));
    }, py::arg("content_selector"), py::arg("contents"), py::arg("html_head"),
        Typed{{"content_selector", kSelection}, {"contents", "Sequence[Union[Element, Mapping[str, Any]]]"},
              {"html_head", kHead}, {"return", "list[Element]"}},
        "Answers what a node contributes given the Element records of its children, in document order: "
        "links, paragraphs and headings flatten them into one element, lists and list items into marked "
        "text, cells, rows and tables into table elements; every other tag puts itself in front of its "
        "children's tag chains. Images follow the element that refers to them. The answer holds new records.");
}

/// The flat handler module's SVG conversion.
static void bind_html_flat_base_handler_functions(py::module_& m) {
    auto handler = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.flat.html_flat_base_handler");
    // Copied at module setup as a fixed value.
    handler.attr("CAIROSVG_AVAILABLE") = html::flat::CAIROSVG_AVAILABLE;
    handler.def("setup_mingw_path_for_cairosvg", &html::flat::setup_mingw_path_for_cairosvg);
    handler.def("svg2png", [](const std::string& bytestring) {
        std::string png = without_gil([&] { return html::flat::svg2png(bytestring); });
        // The PNG is returned as bytes. Returning the std::string directly would make pybind11
        // decode it as UTF-8 text.
        return py::bytes(png);
    }, py::arg("bytestring"));
}

// Order matters for the loaders: HTMLBaseLoader must be bound before HTMLFlatLoader, which names
// it as its base. The walk steps come last, so any handler name defined earlier on the handler
// module is kept by the hasattr check.
void init_loader_html(py::module_& m) {
    bind_constants(m);
    bind_removed_components(m);
    bind_string_utils(m);
    bind_html_utils_functions(m);
    bind_flat_table_utils(m);

    bind_html_base_loader(m);
    bind_html_base_loader_constants(m);
    bind_html_flat_loader(m);
    bind_html_flat_base_handler_functions(m);
    bind_flat_walk_steps(m);
}
