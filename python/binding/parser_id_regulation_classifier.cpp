// Python face of the per-element regulation classifiers
// (qavo_vodoziv.parser.id_regulation.element_classifier). The tagging records are the package's
// own dataclasses (qavo_vodoziv.parser.id_regulation.states): each call reads their fields into
// the C++ records, classifies, and writes back the fields that changed, so the caller's records
// change in place as the classifiers say.
#include <pybind11/stl.h>

#include <set>
#include <tuple>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/id_regulation/element_classifier.hpp"

namespace py = pybind11;
namespace reg = qavo_vodoziv::parser::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace {

// Each binding builds a Record for each tagging object the classifier needs: the Record reads the
// listed attributes into the C++ state struct, the classifier works on that struct, and commit
// writes back only the attributes whose value differs from what was read. Field tables for each
// state struct name the attributes and their member pointers, and overloaded read and write
// functions convert each field type between Python and C++. Enumeration values travel as their
// text and come back as members of the package's constants module, found by the enumeration's
// traits name. Records passed only as input are built as temporaries and never committed.
constexpr const char* kConstants = "qavo_vodoziv.utils.id_regulation_constants";

/// The package's member of string enumeration E for `value`.
template <class E>
py::object enum_member(E value) {
    // The constants module and class are looked up on each call; the member comes from calling the
    // class with the C++ value text.
    py::object cls = py::module_::import(kConstants).attr(std::string(voc::StrEnumTraits<E>::kName).c_str());
    return cls(std::string(voc::enum_value(value)));
}

// One reader and one writer per field type.
void read(py::handle v, bool& out) { out = PyObject_IsTrue(v.ptr()) == 1; }
// None clears the field; any other object is stored as its str(), so an integer 12 is read as
// "12".
void read(py::handle v, std::optional<std::string>& out) {
    if (v.is_none()) out.reset();
    else out = py::str(v).cast<std::string>();
}
void read(py::handle v, std::optional<int>& out) {
    if (v.is_none()) out.reset();
    else out = v.cast<int>();
}
// Cleared first, so the result holds only the caller's items, each converted with str().
void read(py::handle v, std::vector<std::string>& out) {
    out.clear();
    for (py::handle item : v) out.push_back(py::str(item).cast<std::string>());
}
// Cleared first; duplicates in the caller's iterable collapse into one entry, and each item must
// cast to int.
void read(py::handle v, std::set<int>& out) {
    out.clear();
    for (py::handle item : v) out.insert(item.cast<int>());
}
template <class E>
void read(py::handle v, std::optional<E>& out) {
    if (v.is_none()) {
        out.reset();
        return;
    }
    // The object's str() text is looked up among the enumeration's values; a text that matches
    // none raises ValueError naming the enumeration.
    std::string text = py::str(v).cast<std::string>();
    out = voc::enum_from_value<E>(text);
    if (!out)
        throw py::value_error("'" + text + "' is not a valid " + std::string(voc::StrEnumTraits<E>::kName));
}

py::object write(bool v) { return py::bool_(v); }
// Empty optionals are written as None, so a field cleared by the classifier becomes None on the
// Python object.
py::object write(const std::optional<std::string>& v) { return v ? py::object(py::str(*v)) : py::none(); }
py::object write(const std::optional<int>& v) { return v ? py::object(py::int_(*v)) : py::none(); }
py::object write(const std::vector<std::string>& v) { return py::cast(v); }
// Built item by item into a new Python set each time it is written.
py::object write(const std::set<int>& v) {
    py::set out;
    for (int x : v) out.add(py::int_(x));
    return out;
}
template <class E>
py::object write(const std::optional<E>& v) {
    // Enumeration fields go back as members of the package's constants classes, not as plain text.
    return v ? enum_member(*v) : py::none();
}

// Pairs a Python attribute name with the C++ member it maps to; Record walks a tuple of these.
template <class S, class T>
struct Field {
    const char* name;
    T S::*member;
};
template <class S, class T>
constexpr Field<S, T> field(const char* name, T S::*member) {
    return {name, member};
}

// The primary template has no definition, so Record works only for the state structs specialised
// below.
template <class S>
struct Fields;
// Stringizes the member name, so each Python attribute name is the same as the C++ member name.
#define QAVO_FIELD(S, name) field(#name, &S::name)
template <>
struct Fields<reg::HierarchyContext> {
    using S = reg::HierarchyContext;
    // Only members listed here cross the boundary; a member left out keeps its C++ default and is
    // never written back.
    static constexpr auto list = std::make_tuple(
        QAVO_FIELD(S, chapter_number), QAVO_FIELD(S, chapter_title), QAVO_FIELD(S, chapter_title_parts),
        QAVO_FIELD(S, part_number), QAVO_FIELD(S, part_title), QAVO_FIELD(S, part_title_parts),
        QAVO_FIELD(S, paragraph_number), QAVO_FIELD(S, paragraph_title), QAVO_FIELD(S, paragraph_title_parts),
        QAVO_FIELD(S, subparagraph_number), QAVO_FIELD(S, subparagraph_title),
        QAVO_FIELD(S, subparagraph_title_parts), QAVO_FIELD(S, article_number),
        QAVO_FIELD(S, collecting_chapter_title), QAVO_FIELD(S, collecting_part_title),
        QAVO_FIELD(S, collecting_paragraph_title), QAVO_FIELD(S, collecting_subparagraph_title),
        QAVO_FIELD(S, reached_first_article));
};
template <>
struct Fields<reg::AmendmentState> {
    using S = reg::AmendmentState;
    static constexpr auto list = std::make_tuple(
        QAVO_FIELD(S, in_article_i), QAVO_FIELD(S, reached_first_roman), QAVO_FIELD(S, amendment_item_number),
        QAVO_FIELD(S, amendment_operation), QAVO_FIELD(S, amendment_target), QAVO_FIELD(S, skipping_tetap),
        QAVO_FIELD(S, group_level), QAVO_FIELD(S, group_number), QAVO_FIELD(S, group_title),
        QAVO_FIELD(S, group_parent_chapter_number), QAVO_FIELD(S, group_parent_part_number),
        QAVO_FIELD(S, group_parent_paragraph_number), QAVO_FIELD(S, group_title_parts),
        QAVO_FIELD(S, collecting_group_title));
};
template <>
struct Fields<reg::ExplanationState> {
    using S = reg::ExplanationState;
    static constexpr auto list = std::make_tuple(
        QAVO_FIELD(S, reached_explanation), QAVO_FIELD(S, in_pasal_demi_pasal), QAVO_FIELD(S, article_number),
        QAVO_FIELD(S, amendment_roman), QAVO_FIELD(S, amendment_item_number), QAVO_FIELD(S, amendment_target),
        QAVO_FIELD(S, amendment_item_inline_body), QAVO_FIELD(S, in_nested_angka),
        QAVO_FIELD(S, nested_angka_seen));
};
template <>
struct Fields<reg::PointState> {
    using S = reg::PointState;
    static constexpr auto list =
        std::make_tuple(QAVO_FIELD(S, seen_title), QAVO_FIELD(S, point_number), QAVO_FIELD(S, section));
};
template <>
struct Fields<reg::DecisionState> {
    using S = reg::DecisionState;
    static constexpr auto list = std::make_tuple(QAVO_FIELD(S, seen_declaration), QAVO_FIELD(S, clause_number));
};
template <>
struct Fields<reg::InstructionState> {
    using S = reg::InstructionState;
    static constexpr auto list = std::make_tuple(QAVO_FIELD(S, seen_declaration), QAVO_FIELD(S, instruction_number));
};
template <>
struct Fields<reg::AnnexState> {
    using S = reg::AnnexState;
    static constexpr auto list =
        std::make_tuple(QAVO_FIELD(S, reached), QAVO_FIELD(S, is_header), QAVO_FIELD(S, number));
};
#undef QAVO_FIELD

/// A caller's record read into its C++ form; `commit` writes back the fields that changed. A
/// record without one of the fields keeps the C++ default for it (and gets it written when it
/// changes).
template <class S>
class Record {
public:
    // Reads every listed field the object has, then takes a copy; commit compares against that
    // copy, not against C++ defaults. Only a borrowed handle is held, so a Record must not outlive
    // the Python object it reads.
    explicit Record(py::handle obj) : obj_(obj) {
        std::apply([&](const auto&... f) { (read_one(f), ...); }, Fields<S>::list);
        before_ = value;
    }
    // Fields are written in the order of the Fields tuple.
    void commit() const {
        std::apply([&](const auto&... f) { (write_one(f), ...); }, Fields<S>::list);
    }
    S value;

private:
    template <class F>
    void read_one(const F& f) {
        // A missing attribute is skipped, leaving the default; conversion errors from read
        // propagate as Python exceptions.
        if (py::hasattr(obj_, f.name)) read(obj_.attr(f.name), value.*(f.member));
    }
    template <class F>
    void write_one(const F& f) const {
        // Writes only when the value differs from the copy taken at reading, so unchanged
        // attributes keep their Python objects. E.g. if the classifier sets article_number from
        // None to "5" and touches nothing else, only article_number is set.
        if (!(value.*(f.member) == before_.*(f.member))) py::setattr(obj_, f.name, write(value.*(f.member)));
    }
    py::handle obj_;
    S before_;
};

// None stands for no look-ahead and gives an empty list; other items are converted with str().
std::vector<std::string> texts_of(py::handle seq) {
    std::vector<std::string> out;
    if (seq.is_none()) return out;
    for (py::handle item : seq) out.push_back(py::str(item).cast<std::string>());
    return out;
}

// The (tag member, reached_enactment_tail) pair the classify_* bindings answer.
py::tuple classified(const reg::Classified& c) { return py::make_tuple(enum_member(c.structure), c.reached_enactment_tail); }

py::object optional_tag(const std::optional<reg::RegulationStructure>& tag) {
    return tag ? enum_member(*tag) : py::none();
}

// Unlike read, which takes None as empty, a tag is required here.
reg::RegulationStructure structure_of(py::handle tag) {
    std::optional<reg::RegulationStructure> out;
    read(tag, out);
    if (!out) throw py::value_error("None is not a valid RegulationStructure");
    return *out;
}

/// The chapter-and-article family of the element classifier.
void def_element_classifier_articles(qavo::binding::Module& c) {
    using H = Record<reg::HierarchyContext>;
    using A = Record<reg::AmendmentState>;
    using E = Record<reg::ExplanationState>;
    using X = Record<reg::AnnexState>;

    c.def(
        "classify_element",
        [](const std::string& text, py::handle hierarchy, py::handle amendment_state, bool is_amendment,
           py::handle explanation, bool reached_enactment_tail, py::handle annex, py::handle following_texts) {
            // All records are read before the classifier runs; if reading any of them raises,
            // nothing is classified and no attribute changes.
            H h(hierarchy);
            A a(amendment_state);
            E e(explanation);
            X x(annex);
            // The texts are copied once into a vector, so the classifier works on a copy of the
            // caller's sequence.
            auto texts = texts_of(following_texts);
            auto answer = reg::classify_element(text, h.value, a.value, is_amendment, e.value, reached_enactment_tail,
                                                x.value, texts);
            // Only the hierarchy, amendment and elucidation records are written back; the annex
            // record goes in as read.
            h.commit(), a.commit(), e.commit();
            return classified(answer);
        },
        py::arg("text"), py::arg("hierarchy"), py::arg("amendment_state"), py::arg("is_amendment"),
        py::arg("explanation"), py::arg("reached_enactment_tail"), py::arg("annex"),
        py::arg("following_texts") = py::tuple(),
        "Reads one stripped element text of a chapter-and-article regulation and answers (its "
        "RegulationStructure tag, the enactment-tail flag to carry to the next element); the hierarchy, "
        "amendment and elucidation records given are changed in place. `following_texts` are the later "
        "content texts (the look-ahead).");
    c.def(
        "_classify_hierarchy_header",
        [](const std::string& text, py::handle hierarchy) {
            H h(hierarchy);
            auto tag = reg::classify_hierarchy_header(text, h.value);
            h.commit();
            return optional_tag(tag);
        },
        py::arg("text"), py::arg("hierarchy"));
    c.def(
        "_collect_section_title",
        [](const std::string& text, py::handle hierarchy) {
            H h(hierarchy);
            auto tag = reg::collect_section_title(text, h.value);
            h.commit();
            return optional_tag(tag);
        },
        py::arg("text"), py::arg("hierarchy"));
    c.def(
        "_classify_article_header",
        [](const std::string& text, py::handle hierarchy, py::handle amendment_state, bool is_amendment) {
            H h(hierarchy);
            A a(amendment_state);
            auto tag = reg::classify_article_header(text, h.value, a.value, is_amendment);
            h.commit(), a.commit();
            return optional_tag(tag);
        },
        py::arg("text"), py::arg("hierarchy"), py::arg("amendment_state"), py::arg("is_amendment"));
    c.def(
        "_classify_numeric_article_header",
        [](py::handle article_match, py::handle hierarchy, py::handle amendment_state, bool is_amendment) {
            // Takes the article number text from group 1 of the caller's regex match; the C++
            // classifier receives the text, not the match.
            std::string target = py::str(article_match.attr("group")(1)).cast<std::string>();
            H h(hierarchy);
            A a(amendment_state);
            auto tag = reg::classify_numeric_article_header(target, h.value, a.value, is_amendment);
            h.commit(), a.commit();
            return enum_member(tag);
        },
        py::arg("article_match"), py::arg("hierarchy"), py::arg("amendment_state"), py::arg("is_amendment"));
    c.def(
        "_handle_amendment_item",
        [](const std::string& text, py::handle amendment_state) {
            A a(amendment_state);
            auto answer = reg::handle_amendment_item(text, a.value);
            a.commit();
            return classified(answer);
        },
        py::arg("text"), py::arg("amendment_state"));
}

/// The element classifier's elucidation steps.
void def_element_classifier_explanations(qavo::binding::Module& c) {
    using E = Record<reg::ExplanationState>;

    c.def(
        "_classify_explanation_element",
        [](const std::string& text, py::handle explanation, bool is_amendment, py::handle following_texts) {
            E e(explanation);
            auto texts = texts_of(following_texts);
            auto tag = reg::classify_explanation_element(text, e.value, is_amendment, texts);
            e.commit();
            return enum_member(tag);
        },
        py::arg("text"), py::arg("explanation"), py::arg("is_amendment"), py::arg("following_texts") = py::tuple());
    c.def(
        "_classify_amendment_explanation_element",
        [](const std::string& text, py::handle explanation, py::handle following_texts) {
            E e(explanation);
            auto texts = texts_of(following_texts);
            auto tag = reg::classify_amendment_explanation_element(text, e.value, texts);
            e.commit();
            return enum_member(tag);
        },
        py::arg("text"), py::arg("explanation"), py::arg("following_texts") = py::tuple());
    c.def(
        "_classify_bare_explanation_angka",
        [](int item_number, py::handle explanation, py::handle following_texts) {
            E e(explanation);
            auto texts = texts_of(following_texts);
            auto tag = reg::classify_bare_explanation_angka(item_number, e.value, texts);
            e.commit();
            return enum_member(tag);
        },
        py::arg("item_number"), py::arg("explanation"), py::arg("following_texts"));
    c.def(
        "_classify_roman_article_in_explanation",
        [](const std::string& roman, py::handle explanation) {
            E e(explanation);
            auto tag = reg::classify_roman_article_in_explanation(roman, e.value);
            e.commit();
            return enum_member(tag);
        },
        py::arg("roman"), py::arg("explanation"));
    // The record is a temporary that is never committed, so any change the step makes to it is not
    // written back.
    c.def(
        "_explanation_body_or_section",
        [](py::handle explanation) { return enum_member(reg::explanation_body_or_section(E(explanation).value)); },
        py::arg("explanation"));
    c.def(
        "_is_nested_number_in_resolved_target",
        [](py::handle explanation, std::optional<std::string> following_text, int item_number) {
            // This step may change the elucidation record, so it is committed even though the
            // answer is a plain bool.
            E e(explanation);
            bool answer = reg::is_nested_number_in_resolved_target(e.value, following_text, item_number);
            e.commit();
            return answer;
        },
        py::arg("explanation"), py::arg("following_text"), py::arg("item_number"));
    c.def(
        "_continues_nested_angka_run",
        [](py::handle explanation, const std::string& following_text, int item_number) {
            // A temporary record with no commit: the caller's object is left unchanged.
            return reg::continues_nested_angka_run(E(explanation).value, following_text, item_number);
        },
        py::arg("explanation"), py::arg("following_text"), py::arg("item_number"));
}

/// The element classifier's structural metadata: keys and the tag as the package's members.
void def_element_classifier_structural_tags(qavo::binding::Module& c) {
    using H = Record<reg::HierarchyContext>;
    using A = Record<reg::AmendmentState>;
    using E = Record<reg::ExplanationState>;
    using X = Record<reg::AnnexState>;

    c.def(
        "build_structural_tags",
        [](py::handle reg_structure, py::handle hier, py::handle amend, py::handle expl, bool is_amendment,
           py::handle annex) {
            // Every record is a temporary read for this call and never committed, so the caller's
            // objects stay unchanged.
            auto tags = reg::build_structural_tags(structure_of(reg_structure), H(hier).value, A(amend).value,
                                                   E(expl).value, is_amendment, X(annex).value);
            py::module_ constants = py::module_::import(kConstants);
            py::object key_class = constants.attr("RegulationParserMetadataKey");
            // The structure key's text, used to find the one entry whose value must become a
            // RegulationStructure member instead of plain text.
            std::string structure_key(voc::enum_value(voc::RegulationParserMetadataKey::STRUCTURE));
            py::dict out;
            // Entries go out in the order the C++ map lists them, each key made a
            // RegulationParserMetadataKey member.
            for (auto& [key, value] : tags.items()) {
                py::object v = key == structure_key ? constants.attr("RegulationStructure")(value.get<std::string>())
                                                    : qavo::binding::from_value(value);
                out[key_class(key)] = v;
            }
            return out;
        },
        py::arg("reg_structure"), py::arg("hier"), py::arg("amend"), py::arg("expl"), py::arg("is_amendment"),
        py::arg("annex"),
        "Answers the 24 structural metadata entries of one element (RegulationParserMetadataKey to "
        "value, the tag first) from the tagging records as its classification left them; changes nothing.");
}

/// The element classifier's points, decision clauses and instructions.
void def_element_classifier_points(qavo::binding::Module& c) {
    using X = Record<reg::AnnexState>;

    c.def(
        "classify_official_memorandum_element",
        [](const std::string& text, py::handle point, bool reached_enactment_tail, py::handle annex) {
            Record<reg::PointState> p(point);
            // The annex record is a temporary; only the point record is committed.
            auto answer = reg::classify_official_memorandum_element(text, p.value, reached_enactment_tail, X(annex).value);
            p.commit();
            return classified(answer);
        },
        py::arg("text"), py::arg("point"), py::arg("reached_enactment_tail"), py::arg("annex"),
        "Reads one stripped element text of a circular and answers (its tag, the enactment-tail flag); "
        "the point record is changed in place.");
    c.def(
        "classify_decision_element",
        [](const std::string& text, py::handle decision, bool reached_enactment_tail, py::handle annex) {
            Record<reg::DecisionState> d(decision);
            auto answer = reg::classify_decision_element(text, d.value, reached_enactment_tail, X(annex).value);
            d.commit();
            return classified(answer);
        },
        py::arg("text"), py::arg("decision"), py::arg("reached_enactment_tail"), py::arg("annex"),
        "Reads one stripped element text of a decision and answers (its tag, the enactment-tail flag); "
        "the decision record (declaration seen, clause number) is changed in place.");
    c.def(
        "classify_instruction_element",
        [](const std::string& text, py::handle instruction, bool reached_enactment_tail, py::handle annex) {
            Record<reg::InstructionState> i(instruction);
            auto answer = reg::classify_instruction_element(text, i.value, reached_enactment_tail, X(annex).value);
            i.commit();
            return classified(answer);
        },
        py::arg("text"), py::arg("instruction"), py::arg("reached_enactment_tail"), py::arg("annex"),
        "Reads one stripped element text of a presidential instruction and answers (its tag, the "
        "enactment-tail flag); the instruction record is changed in place.");
}

/// The element classifier, which tags a regulation's elements one at a time.
void bind_element_classifier_functions(py::module_& m) {
    using qavo::binding::core_module;

    // Each of the four groups below adds its functions to this one module.
    auto c = core_module(m, "qavo_vodoziv.parser.id_regulation.element_classifier");

    def_element_classifier_articles(c);
    def_element_classifier_explanations(c);
    def_element_classifier_structural_tags(c);
    def_element_classifier_points(c);
}

}  // namespace

void init_parser_id_regulation_classifier(py::module_& m) {
    bind_element_classifier_functions(m);
}
