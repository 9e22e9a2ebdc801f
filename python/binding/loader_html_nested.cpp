// Python face of qavo_vodoziv.loader.html.nested: the nested HTML loader and its table map.
#include <optional>

#include "common.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "loader_html_hooks.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

namespace {
struct NestedLoaderHooks final
    : qavo::binding::HtmlLoaderHooks<qavo_vodoziv::loader::html::nested::HTMLNestedLoader, NestedLoaderHooks> {
    static constexpr const char* kHooks[] = {"_read_source", "_load_from_html_string_to_nested"};
};
}  // namespace

void init_loader_html_nested(py::module_& m) {
    namespace html = qavo_vodoziv::loader::html;
    using qavo::binding::from_value;
    using qavo::binding::to_value;
    using qavo::binding::without_gil;

    qavo::binding::bind_stage<html::nested::HTMLNestedLoader, html::HTMLBaseLoader, NestedLoaderHooks>(
        m, "qavo_vodoziv.loader.html.nested.html_nested_loader", "HTMLNestedLoader")
        .def("__init__", qavo::binding::hooked_init<NestedLoaderHooks>([] { return std::make_shared<NestedLoaderHooks>(); }),
             py::detail::is_new_style_constructor())
        .def_static(
            "_load_from_html_string_to_nested",
            [](const std::string& url, const std::string& html_content, py::object removed_components,
               py::object element_metadata) {
                std::shared_ptr<html::utils::RemovedComponents> removed;
                if (!removed_components.is_none())
                    removed = removed_components.cast<std::shared_ptr<html::utils::RemovedComponents>>();
                std::optional<qavo::support::Value> md;
                if (!element_metadata.is_none()) md = to_value(element_metadata);
                auto out = without_gil([&] {
                    return html::nested::HTMLNestedLoader::_load_from_html_string_to_nested(url, html_content, removed.get(),
                                                                                           md ? &*md : nullptr);
                });
                return from_value(out);
            },
            py::arg("url"), py::arg("html_content"), py::arg("removed_components") = py::none(),
            py::arg("element_metadata") = py::none());

    auto tables = qavo::binding::core_module(m, "qavo_vodoziv.loader.html.nested.table_utils");
    py::class_<html::nested::TableUtils> table_utils(tables, "TableUtils");
    qavo::binding::set_module(table_utils, "qavo_vodoziv.loader.html.nested.table_utils");
    table_utils
        .def_static("convert_to_texts", [](py::dict table) {
            auto value = to_value(table);
            auto texts = html::nested::TableUtils::convert_to_texts(value);
            // The width list of the caller's map is widened in place, as the rendering did.
            table["table_meta"]["max_char_count_per_column"] = from_value(value["table_meta"]["max_char_count_per_column"]);
            return texts;
        }, py::arg("table"))
        .def_static("print_row", [](const std::vector<std::string>& row, std::optional<std::vector<long long>> col_size) {
            return html::nested::TableUtils::print_row(row, col_size ? &*col_size : nullptr);
        }, py::arg("row"), py::arg("col_size") = py::none())
        .def_static("print_table_separator", &html::nested::TableUtils::print_table_separator, py::arg("row"));
}
