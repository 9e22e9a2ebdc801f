// Python binding of the regulation groupers: groups come back as field tuples holding the
// indexes of their elements, and the package rebuilds them over the caller's own element maps.
#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"

namespace py = pybind11;
namespace gr = qavo_vodoziv::chunker::id_regulation::grouper;
using qavo::support::Value;

namespace {

// Module path under which every grouper function and `_STOP_TAGS` are registered.
constexpr const char* kModule = "qavo_vodoziv.chunker.id_regulation.grouper._core";

// A present text becomes a Python str; an empty optional becomes None.
py::object opt(const qavo_vodoziv::chunker::id_regulation::OptStr& s) { return s ? py::object(py::str(*s)) : py::object(py::none()); }

/// (article_number, chapter_number, ..., subparagraph_title, element indexes, amendment_extras,
/// section_type, annex_number) of each group.
py::list groups_to_python(const std::vector<gr::ArticleGroup>& groups, const Value& elements) {
    py::list out;
    for (const gr::ArticleGroup& g : groups) {
        py::list indexes;
        // The index is computed by pointer subtraction from the first map, which is valid only
        // because the grouper's pointers point into the same array `Value` passed here. For
        // example, a group over the third and fourth maps answers [2, 3].
        for (const Value* e : g.elements) indexes.append(static_cast<size_t>(e - &elements[0]));
        // Extras that are absent or hold null both cross as None.
        py::object extras = g.amendment_extras && !g.amendment_extras->is_null()
                                ? py::object(qavo::binding::from_value(*g.amendment_extras))
                                : py::object(py::none());
        out.append(py::make_tuple(opt(g.article_number), opt(g.chapter_number), opt(g.chapter_title),
                                  opt(g.part_number), opt(g.part_title), opt(g.paragraph_number),
                                  opt(g.paragraph_title), opt(g.subparagraph_number), opt(g.subparagraph_title),
                                  indexes, extras, opt(g.section_type), opt(g.annex_number)));
    }
    return out;
}

// The answered pointers point into `elements`, so it must outlive them. The callers below keep
// their local `v` alive for the whole call.
gr::ElementRefs refs_of(const Value& elements) {
    gr::ElementRefs refs;
    refs.reserve(elements.size());
    for (const Value& e : elements) refs.push_back(&e);
    return refs;
}

template <typename Grouper>
auto grouping(Grouper grouper) {
    // The grouper is captured by value, so each bound function owns its own copy.
    return [grouper](py::handle parsed) {
        Value elements = qavo::binding::to_value(parsed);
        // Input that is not a list is rejected with `TypeError` before any grouping.
        if (!elements.is_array()) throw py::type_error("parsed_elements must be a list of element maps");
        // `elements` is still alive after the grouper returns, which `groups_to_python` needs in
        // order to subtract addresses from its first map.
        auto groups = qavo::binding::without_gil([&] { return grouper(elements); });
        return groups_to_python(groups, elements);
    };
}

}  // namespace

void init_chunker_id_regulation_grouper(py::module_& m) {
    using namespace qavo::binding;
    auto mod = core_module(m, kModule);
    mod.def("group_by_article", grouping([](const Value& v) { return gr::group_by_article(v); }),
            py::arg("parsed_elements"));
    mod.def("group_by_article_amendment", grouping([](const Value& v) { return gr::group_by_article_amendment(v); }),
            py::arg("parsed_elements"));
    mod.def("group_annex", grouping([](const Value& v) { return gr::group_annex(v); }), py::arg("parsed_elements"));
    mod.def(
        "group_explanation",
        [](py::handle parsed, bool is_amendment) {
            // `is_amendment` is bound into a fresh grouper on each call, which then goes through
            // the same conversion path as the others.
            return grouping([is_amendment](const Value& v) { return gr::group_explanation(v, is_amendment); })(parsed);
        },
        py::arg("parsed_elements"), py::arg("is_amendment") = false);
    mod.def(
        "join_text",
        [](py::handle elements) {
            Value v = to_value(elements);
            return gr::join_text(refs_of(v));
        },
        py::arg("elements"));
    mod.def(
        "page_of",
        [](py::handle elements) {
            Value v = to_value(elements);
            return gr::page_of(refs_of(v));
        },
        py::arg("elements"));
    mod.def(
        "positions_of",
        [](py::handle elements) {
            Value v = to_value(elements);
            return from_value(gr::positions_of(refs_of(v)));
        },
        py::arg("elements"));
    mod.def("detect_article_section_type", &gr::detect_article_section_type, py::arg("article_text"));
    py::list stop;
    // The tags are copied into a new list, so changes made in Python do not reach `kStopTags`.
    for (const auto& tag : gr::kStopTags) stop.append(tag);
    mod.attr("_STOP_TAGS") = stop;
}
