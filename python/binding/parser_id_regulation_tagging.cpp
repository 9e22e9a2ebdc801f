// Python face of the regulation structure tagging: the parser stage
// (qavo_vodoziv.parser.id_regulation.id_regulation_parser) and the stateless helpers of
// qavo_vodoziv.parser.id_regulation.parser_utils.
#include <pybind11/stl.h>

#include "base/arguments.hpp"
#include "base/from_value.hpp"
#include "base/gil.hpp"
#include "base/host_calls.hpp"
#include "base/py_kwargs.hpp"
#include "base/regulation_records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/thread_scope.hpp"

namespace py = pybind11;

namespace reg = qavo_vodoziv::parser::id_regulation;

namespace {

/// The regulation parser stage, which hands each tagged element over as it is made.
void bind_ra_zovivadida_vadadu(py::module_& m) {
    using qavo::binding::bind_parser;
    using qavo::binding::without_gil;

    // Binds the regulation parser stage, the parser_utils helpers and the document_tagger
    // functions into their Python modules. Most bindings convert Python arguments to Value, run
    // the C++ function with the GIL released where they wrap it in without_gil, and convert the
    // answer back; parse instead streams each tagged element into a Python list as the C++ stage
    // hands it over. Where a helper takes a Python callable, the module's own marker readers are
    // recognised and run in C++, and any other callable is called back with the GIL held. The
    // content walk is a lazy iterator over the caller's list that appends page-furniture copies to
    // the caller's result list as it passes them.
    bind_parser<reg::RAZovivadidaVadadu>(m, "qavo_vodoziv.parser.id_regulation.id_regulation_parser", "RAZovivadidaVadadu",
        "Structure identification for Indonesian regulations: pre-splits fused blocks, reads the "
        "document metadata once, tags the elements with the tagger of the legislation type and falls "
        "back to the numbered-list recovery when no section was recognised. Keeps no state.")
        .def(py::init<>())
        .def(
            "parse",
            [](reg::RAZovivadidaVadadu& self, py::handle loaded_elements, py::kwargs kwargs) {
                // Each tagged element becomes its Python map as it is handed over, and goes in
                // C++: a long regulation is never held whole on both sides.
                reg::Value elements = qavo::binding::element_list_arg(loaded_elements, "parse", "loaded_elements");
                // Keywords are converted and passed to check_stage_keywords before any element is
                // parsed.
                qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "parse", k);
                qavo::binding::PyWriter writer;
                qavo::binding::CollectorPaused paused(true);
                py::list out;
                // The stage runs without the GIL; the callback takes the GIL back for each element
                // only while it builds and appends that element's map.
                without_gil([&] {
                    // elements is moved in, so this binding keeps no second copy of the converted
                    // list while the stage runs.
                    self.parse_each(std::move(elements), k, [&](reg::Value& element) {
                        qavo::binding::GilAcquire gil;
                        // writer.value answers a new reference, or null with a Python error set;
                        // the list append takes its own reference, so ours is dropped right after.
                        PyObject* map = writer.value(element);
                        if (map == nullptr) throw py::error_already_set();
                        const int rc = PyList_Append(out.ptr(), map);
                        Py_DECREF(map);
                        // A failed append raises the pending Python error out of the callback.
                        if (rc != 0) throw py::error_already_set();
                    });
                    return 0;
                });
                return out;
            },
            py::arg("loaded_elements"));
}

namespace voc = qavo_vodoziv::utils::id_regulation;

/// The value of a member of one of the regulation enumerations (a member, or its value as text);
/// ValueError as the enumeration says it for any other.
template <class E>
E regulation_enum(py::handle value) {
    // Reads the value's str() text and looks it up among the enumeration's values; the error
    // message shows repr() of the original object.
    const std::string text = py::str(value).cast<std::string>();
    if (auto member = voc::enum_from_value<E>(text)) return *member;
    throw py::value_error(py::repr(value).cast<std::string>() + " is not a valid " + std::string(voc::StrEnumTraits<E>::kName));
}

/// The helpers of parser_utils that read one text (or element list) and answer what it holds:
/// the enumeration members as their values (the module makes the members and records).
void bind_parser_utils_matches(qavo::binding::Module& utils) {
    utils.def("has_structure", [](py::handle elements, py::handle structure) {
        return reg::has_structure(qavo::binding::to_value(elements), regulation_enum<voc::RegulationStructure>(structure));
    }, py::arg("elements"), py::arg("structure"),
        "Whether any element carries the tag `structure` (a RegulationStructure) in its metadata.");
    utils.def("_match_amendment_group_header", [](const std::string& text) -> py::object {
        // Answers a (level value text, number, title) tuple, or None when the text is no group
        // header.
        auto header = reg::match_amendment_group_header(text);
        if (!header) return py::none();
        return py::make_tuple(std::string(voc::enum_value(header->level)), header->number, header->title);
    }, py::arg("text"));
    utils.def("_resolve_amendment_operation", [](const std::string& directive_text, py::handle verb_match) -> py::object {
        std::optional<std::string> verb;
        // Only group 1 of the verb match is passed on; no match means no verb.
        if (!verb_match.is_none()) verb = py::str(verb_match.attr("group")(1)).cast<std::string>();
        auto operation = reg::resolve_amendment_operation_of_verb(directive_text, verb);
        if (!operation) return py::none();
        return py::str(std::string(voc::enum_value(*operation)));
    }, py::arg("directive_text"), py::arg("verb_match") = py::none());
    utils.def("match_explanation_article", [](const std::string& text) { return reg::match_explanation_article(text); },
              py::arg("text"), "The normalised article number of an elucidation article header, or None.");
    // Built once when the module is bound, as (legislation type value, marker kind) pairs copied
    // from the C++ table; changing the Python list does not change what the C++ helpers use.
    py::list preferred;
    for (const auto& [type, kind] : reg::PREFERRED_MARKER_KIND)
        preferred.append(py::make_tuple(std::string(voc::enum_value(type)), std::string(kind)));
    utils.attr("_PREFERRED_MARKER_KIND") = preferred;
    utils.def("find_longest_marker_run", [](const std::vector<std::string>& texts, py::function read_marker) {
        // The module's own readers run without calling back into Python.
        reg::MarkerReader reader;
        const py::module_ own = py::module_::import("qavo_vodoziv._core.parser.id_regulation.parser_utils");
        // Identity with the module's own readers is tested, so any other function, even a wrapper
        // around them, goes through the Python callback.
        if (read_marker.is(py::getattr(own, "read_point_marker")))
            reader = &reg::read_point_marker;
        else if (read_marker.is(py::getattr(own, "read_ordinal_marker")))
            reader = &reg::read_ordinal_marker;
        else
            reader = [&read_marker](std::string_view text) -> std::optional<long long> {
                py::object n = read_marker(py::str(text.data(), text.size()));
                if (n.is_none()) return std::nullopt;
                return n.cast<long long>();
            };
        return reg::find_longest_marker_run(texts, reader);
    }, py::arg("texts"), py::arg("read_marker"),
        qavo::binding::Typed{{"texts", "Sequence[str]"}, {"read_marker", "Callable[[str], Optional[int]]"}},
        "The index of the first text of the longest ascending run of markers `read_marker` reads (at least "
        "MIN_LIST_RUN of them), or None.");
    utils.def("match_annex_heading", [](const std::string& text, bool allow_loose) -> py::object {
        auto found = reg::match_annex_heading(text, allow_loose);
        if (!found) return py::none();
        // The same pattern in Python's re, on the candidate it matched, gives the match callers read.
        const char* name = found->re().pattern() == voc::ANNEX_HEADING_RE->pattern()             ? "ANNEX_HEADING_RE"
                           : found->re().pattern() == voc::ANNEX_REFERENCE_HEADING_RE->pattern() ? "ANNEX_REFERENCE_HEADING_RE"
                                                                                                 : "ANNEX_LOOSE_HEADING_RE";
        py::object pattern = py::module_::import("qavo_vodoziv.utils.id_regulation_constants").attr(name);
        // The Python pattern is run again on each candidate text, and the first match whose whole
        // matched text equals the C++ match is answered; if no candidate agrees, None is answered
        // even though C++ found a heading.
        for (const std::string& candidate : reg::annex_heading_candidates(text)) {
            py::object m = pattern.attr("match")(candidate);
            if (!m.is_none() && m.attr("group")(0).cast<std::string>() == found->group(0)) return m;
        }
        return py::none();
    }, py::arg("text"), py::arg("allow_loose") = false,
        "The annex heading a stripped text opens with (bare or reference form; with `allow_loose` the loose "
        "form too), as a match of its pattern, or None.");
}

/// The content walk over the caller's list: each content element with its index, the copy of
/// each page-furniture element appended to the caller's result list as the walk passes it.
struct ContentElementWalk {
    py::object elements;  // an iterator over the caller's list
    py::list result;
    reg::Value document_metadata;
    // Counts content elements only; page-furniture elements do not advance it.
    int index = 0;

    // Skips page-furniture elements, appending a tagged copy of each to result, and answers the
    // next content element with its index. E.g. for [furniture, content A, content B] the first
    // call appends one copy and answers (0, A), the second answers (1, B), the third raises
    // StopIteration. Furniture after the last content element is appended by the call that ends
    // the walk.
    py::object next() {
        for (;;) {
            PyObject* item = PyIter_Next(elements.ptr());
            // PyIter_Next answers null both at the end and on error; the error indicator tells
            // them apart.
            if (item == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                throw py::stop_iteration();
            }
            // PyIter_Next answers a new reference, which reinterpret_steal takes over.
            py::object element = py::reinterpret_steal<py::object>(item);
            reg::Value value = qavo::binding::to_value(element);
            // The caller's own element object is yielded, not the converted copy.
            if (!reg::is_page_boilerplate_element(value)) return py::make_tuple(index++, element);
            result.append(qavo::binding::from_value(reg::build_page_boilerplate_element(value, document_metadata)));
        }
    }
};

/// A body-section header test given from Python, called back with the GIL held (the look-ahead
/// takes a plain function: the one being called is kept for the thread while it runs).
class PythonBodyHeaderTest {
public:
    // scope_ points the thread-local current_ at test_ while this object lives, so call can reach
    // the Python callable through a plain function pointer.
    explicit PythonBodyHeaderTest(py::object test) : test_(std::move(test)), scope_(current_, &test_) {}
    reg::BodyHeaderTest function() const { return &call; }

private:
    // Works only while a PythonBodyHeaderTest is alive on the calling thread, since current_ is
    // read without a check; any truthiness result other than 1 reads as false.
    static bool call(std::string_view text) {
        return PyObject_IsTrue((*current_)(py::str(text.data(), text.size())).ptr()) == 1;
    }
    // thread_local, so tests on different threads each reach their own callable.
    static inline thread_local const py::object* current_ = nullptr;
    py::object test_;
    qavo::support::ThreadScope<const py::object*> scope_;  // after `test_`, which it points at
};

/// The parser_utils helpers the taggers are documented to use: the content walk, the
/// document metadata map, and the predicates of amendment items, the elucidation and annexes.
void bind_parser_utils_walk(qavo::binding::Module& utils) {
    using qavo::binding::from_value;
    qavo::binding::Class<ContentElementWalk, std::shared_ptr<ContentElementWalk>> walk(utils, "_ContentElementWalk",
        "The lazy content walk that iter_content_elements answers.");
    walk.def("__iter__", [](py::object self) { return self; })
        .def("__next__", &ContentElementWalk::next, qavo::binding::Typed{{"return", "Tuple[int, dict[str, Any]]"}});
    utils.def("iter_content_elements",
              [](py::handle elements, py::list result, py::handle document_metadata) {
                  auto w = std::make_shared<ContentElementWalk>();
                  // The iterator is taken at once, so a non-iterable argument fails at the call
                  // rather than at the first next.
                  w->elements = py::iter(elements);
                  // The py::list refers to the caller's list object itself, so the appended
                  // furniture copies show up in the caller's list.
                  w->result = std::move(result);
                  w->document_metadata = qavo::binding::to_value(document_metadata);
                  return w;
              },
              py::arg("elements"), py::arg("result"), py::arg("document_metadata"),
              qavo::binding::Typed{{"elements", "Iterable[dict[str, Any]]"}, {"result", "List[dict[str, Any]]"},
                                   {"document_metadata", "Mapping[str, Any]"},
                                   {"return", "Iterator[Tuple[int, dict[str, Any]]]"}},
              "Walks the elements lazily, yielding (content index, element) for each content element (the "
              "caller's own map) and appending to `result` the copy of each page-furniture element as the walk "
              "passes it, tagged \"unknown\" with the document metadata.");
    utils.def("build_document_metadata",
              [](py::handle regulation_metadata) {
                  return from_value(reg::build_document_metadata(qavo::binding::regulation_metadata_from_py(regulation_metadata)));
              },
              py::arg("regulation_metadata"), qavo::binding::Typed{{"return", "dict[str, Any]"}},
              "The 15 document-level metadata entries of a regulation's metadata record, dates as ISO text.");
    utils.def("is_page_foot_catchword",
              [](py::handle match) {
                  py::object remainder = match.attr("group")(2);
                  // No remainder group means no inline text, so the match is not a catchword.
                  if (remainder.is_none()) return false;
                  return reg::is_page_foot_catchword(std::optional<std::string>(py::str(remainder).cast<std::string>()));
              },
              py::arg("match"), qavo::binding::Typed{{"match", "Any"}},
              "Whether a match of SUBPARAGRAPH_RE is a page-foot catchword: its inline remainder holds "
              "punctuation only.");
    utils.def("extract_amendment_target",
              [](const std::string& directive_text, py::handle operation, py::handle verb_match) -> std::optional<std::string> {
                  std::optional<voc::AmendmentOperation> op;
                  // A given operation must be a valid AmendmentOperation value, else ValueError;
                  // None passes as no operation.
                  if (!operation.is_none()) op = regulation_enum<voc::AmendmentOperation>(operation);
                  std::optional<size_t> verb_end;
                  if (!verb_match.is_none()) {
                      // The match's end counts characters; the reader counts bytes of UTF-8.
                      const long long end = verb_match.attr("end")().cast<long long>();
                      // Slicing the Python str to end characters and taking its UTF-8 byte length
                      // converts the offset; e.g. if the first 12 characters include one "é",
                      // verb_end is 13.
                      py::str head = py::str(directive_text).attr("__getitem__")(py::slice(0, end, 1));
                      verb_end = head.cast<std::string>().size();
                  }
                  return reg::extract_amendment_target(directive_text, op, verb_end);
              },
              py::arg("directive_text"), py::arg("operation"), py::arg("verb_match"),
              qavo::binding::Typed{{"operation", "Optional[str]"}, {"verb_match", "Any"}},
              "The article a directive targets: the inserted one for an insertion, the first named otherwise "
              "(None for an insertion of a group). `verb_match` is the search of AMENDMENT_OPERATION_RE in the "
              "same text, or None.");
    utils.def("is_amendment_explanation_item_boundary",
              [](const std::string& text) { return reg::is_amendment_explanation_item_boundary(text); }, py::arg("text"),
              "Whether a text opens a new item of an amending regulation's elucidation (or ends the current "
              "one) rather than continuing its prose.");
    utils.def("is_explanation_angka_catchword",
              [](int item_number, const std::vector<std::string>& following_texts) {
                  return reg::is_explanation_angka_catchword(item_number, following_texts);
              },
              py::arg("item_number"), py::arg("following_texts"), qavo::binding::Typed{{"following_texts", "Sequence[str]"}},
              "Whether a bare 'Angka N' marker previews the same marker at the top of the next page, by the first "
              "of the following texts that is no page debris.");
    utils.def("has_later_body_header",
              [](const std::vector<std::string>& following_texts, py::object is_body_header) {
                  // The test object lives for this call only, which covers every callback the
                  // look-ahead makes.
                  PythonBodyHeaderTest test(std::move(is_body_header));
                  return reg::has_later_body_header(following_texts, test.function());
              },
              py::arg("following_texts"), py::arg("is_body_header"),
              qavo::binding::Typed{{"following_texts", "Sequence[str]"}, {"is_body_header", "Callable[[str], bool]"}},
              "Whether a body-section header (`is_body_header`) comes before the next enactment tail, elucidation "
              "or annex heading among the following texts.");
    utils.def("should_allow_loose_annex_heading",
              [](bool annex_reached, bool past_body, const std::vector<std::string>& following_texts, py::object is_body_header) {
                  PythonBodyHeaderTest test(std::move(is_body_header));
                  return reg::should_allow_loose_annex_heading(annex_reached, past_body, following_texts, test.function());
              },
              py::arg("annex_reached"), py::arg("past_body"), py::arg("following_texts"), py::arg("is_body_header"),
              qavo::binding::Typed{{"following_texts", "Sequence[str]"}, {"is_body_header", "Callable[[str], bool]"}},
              "Whether the loose annex heading may open (or re-open) an annex on the current element: an annex "
              "is open, the tail or the elucidation is reached, or no body-section header follows.");
}

/// The stateless helpers of parser_utils.
void bind_parser_utils_functions(py::module_& m) {
    using qavo::binding::core_module;
    using qavo::binding::from_value;
    using qavo::binding::to_value;
    using qavo::binding::without_gil;

    auto utils = core_module(m, "qavo_vodoziv.parser.id_regulation.parser_utils");
    // Wraps a Value-to-Value list function: arguments and answer are converted with the GIL held,
    // the function itself runs without it.
    auto list_op = [&utils](const char* name, reg::Value (*fn)(const reg::Value&)) {
        utils.def(
            name,
            [fn](py::handle elements) {
                reg::Value in = to_value(elements);
                return from_value(without_gil([&] { return fn(in); }));
            },
            py::arg("elements"));
    };
    list_op("presplit_at_article_boundaries", [](const reg::Value& v) { return reg::presplit_at_article_boundaries(v); });
    list_op("presplit_at_annex_headings", [](const reg::Value& v) { return reg::presplit_at_annex_headings(v); });
    list_op("presplit_official_memorandum_inline_sub_points", &reg::presplit_official_memorandum_inline_sub_points);
    utils.def("is_page_boilerplate", [](const std::string& text) { return reg::is_page_boilerplate(text); },
              py::arg("text"));
    utils.def("is_enactment_tail_start", [](const std::string& text) { return reg::is_enactment_tail_start(text); },
              py::arg("text"));
    utils.def("num_to_str", &reg::num_to_str, py::arg("value"));
    utils.def(
        "collect_content_texts",
        [](py::handle elements) { return reg::collect_content_texts(to_value(elements)); }, py::arg("elements"));
    utils.def(
        "count_structural_anchors",
        [](py::handle elements) { return reg::count_structural_anchors(to_value(elements)); }, py::arg("elements"));
    utils.def("read_point_marker", [](const std::string& text) { return reg::read_point_marker(text); }, py::arg("text"));
    utils.def("read_ordinal_marker", [](const std::string& text) { return reg::read_ordinal_marker(text); },
              py::arg("text"));

    utils.def("is_tetap_only", [](const std::string& text) { return reg::is_tetap_only(text); }, py::arg("text"));
    bind_parser_utils_matches(utils);
    bind_parser_utils_walk(utils);
    // The target's fields in order, the level as its value (the module makes the record).
    utils.def("_extract_amendment_group_subject", [](const std::string& text) -> py::object {
        // None when the directive names no group target.
        auto target = reg::extract_amendment_group_subject(text);
        if (!target) return py::none();
        return py::make_tuple(std::string(qavo_vodoziv::utils::id_regulation::enum_value(target->level)), target->number,
                              target->parent_chapter_number, target->parent_part_number, target->parent_paragraph_number);
    }, py::arg("directive_text"));
}

/// The tagging functions of document_tagger.
void bind_document_tagger_functions(py::module_& m) {
    using qavo::binding::core_module;
    using qavo::binding::from_value;
    using qavo::binding::to_value;
    using qavo::binding::without_gil;

    auto tagger = core_module(m, "qavo_vodoziv.parser.id_regulation.document_tagger");
    using Tagger = reg::Value (*)(const reg::Value&, const reg::RAZovivadidaVadaduMetadata&);
    // Each tagger gets the element list and the regulation metadata record converted under the
    // GIL, then runs without it.
    auto tag_op = [&tagger](const char* name, Tagger fn) {
        tagger.def(
            name,
            [fn](py::handle elements, py::handle regulation_metadata) {
                reg::Value in = to_value(elements);
                auto record = qavo::binding::regulation_metadata_from_py(regulation_metadata);
                return from_value(without_gil([&] { return fn(in, record); }));
            },
            py::arg("elements"), py::arg("regulation_metadata"));
    };
    tag_op("tag_by_legislation_type", &reg::tag_by_legislation_type);
    tag_op("tag_elements", &reg::tag_elements);
    using ListTagger = reg::Value (*)(const reg::Value&, const reg::RAZovivadidaVadaduMetadata&, std::optional<int>);
    // Same as tag_op with opens_at passed straight through; None leaves it empty.
    auto list_tag_op = [&tagger](const char* name, ListTagger fn) {
        tagger.def(
            name,
            [fn](py::handle elements, py::handle regulation_metadata, std::optional<int> opens_at) {
                reg::Value in = to_value(elements);
                auto record = qavo::binding::regulation_metadata_from_py(regulation_metadata);
                return from_value(without_gil([&] { return fn(in, record, opens_at); }));
            },
            py::arg("elements"), py::arg("regulation_metadata"), py::arg("opens_at") = py::none());
    };
    list_tag_op("tag_official_memorandum_elements", &reg::tag_official_memorandum_elements);
    list_tag_op("tag_decision_elements", &reg::tag_decision_elements);
    list_tag_op("tag_instruction_elements", &reg::tag_instruction_elements);
    tagger.def(
        "retag_without_declaration",
        [](py::handle elements, py::handle regulation_metadata, py::list tagged) -> py::object {
            // The caller's first tagging is converted too, so the retagging's answer can be
            // compared with it.
            reg::Value in = to_value(elements), first = to_value(tagged);
            auto record = qavo::binding::regulation_metadata_from_py(regulation_metadata);
            reg::Value out = without_gil([&] { return reg::retag_without_declaration(in, record, first); });
            // Answering the caller's list object when nothing changed keeps its identity and skips
            // a second conversion.
            if (out == first) return tagged;  // the first tagging itself, as given
            return from_value(out);
        },
        py::arg("elements"), py::arg("regulation_metadata"), py::arg("tagged"));
    tagger.def("is_regulation_article_header", [](const std::string& text) { return reg::is_regulation_article_header(text); },
               py::arg("text"));
}

}  // namespace

void init_parser_id_regulation_tagging(py::module_& m) {
    bind_ra_zovivadida_vadadu(m);
    bind_parser_utils_functions(m);
    bind_document_tagger_functions(m);
}
