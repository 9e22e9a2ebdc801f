// Python face of the regulation vocabulary (qavo_vodoziv.utils.id_regulation_*), the regulation
// metadata model and the metadata extraction (qavo_vodoziv.parser.id_regulation.*).
#include <pybind11/stl.h>

#include "base/regulation_records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/regex/pyre.hpp"
#include "support/regex/pyre_text.hpp"

namespace py = pybind11;

namespace {

using qavo::binding::from_value;
using qavo::binding::to_date;
using qavo::binding::to_value;
using qavo::support::Value;
namespace voc = qavo_vodoziv::utils::id_regulation;
namespace reg = qavo_vodoziv::parser::id_regulation;
namespace re = qavo::support::pyre;

// A list of `(name, value)` string pairs in the order of the enumeration's `kMembers`, which is
// how `ENUMS` describes each enumeration to Python.
template <class E>
py::list enum_members() {
    py::list out;
    for (const auto& entry : voc::StrEnumTraits<E>::kMembers)
        out.append(py::make_tuple(std::string(entry.name), std::string(entry.value)));
    return out;
}

// A metadata value as the readers take it: sets and tuples become lists.
Value metadata_value(py::handle v) {
    // Sets, frozensets and tuples are first copied into a list, so the readers always receive a
    // sequence as a list. Any other object goes straight to `to_value`.
    if (py::isinstance<py::set>(v) || py::isinstance<py::frozenset>(v) || py::isinstance<py::tuple>(v))
        return to_value(py::list(py::reinterpret_borrow<py::object>(v)));
    return to_value(v);
}

voc::MetadataKeyName key_name(py::handle key) {
    // Keeps both `str(key)`, which is used below to look the key up in the metadata dict, and
    // `repr(key)`.
    return {py::str(key).cast<std::string>(), py::repr(key).cast<std::string>()};
}

// Deprecation warnings of the legacy reader go through Python's warnings, attributed to the
// Python code that called into the library.
void install_warning_sink() {
    // The sink can be called on a thread that does not hold the GIL, so it takes it with
    // `GilAcquire`, which parks the thread during interpreter shutdown.
    voc::set_deprecation_warning_sink([](const std::string& message) {
        qavo::binding::GilAcquire gil;
        // When warnings are turned into errors, `PyErr_WarnEx` returns a negative value. The
        // pending Python exception is then rethrown into the calling C++ code.
        if (PyErr_WarnEx(PyExc_DeprecationWarning, message.c_str(), 1) < 0) throw py::error_already_set();
    });
}

/// qavo_vodoziv.utils.id_regulation_constants: the enumerations, the patterns and the word tables.
void bind_id_regulation_constants(py::module_& m) {
    using namespace qavo::binding;

    auto constants = core_module(m, "qavo_vodoziv.utils.id_regulation_constants");
    py::dict enums;
    // `ENUMS` maps each enumeration's name to its `(name, value)` pairs. `LegislationType` comes
    // from the parser's models, and all the others come from the vocabulary.
    enums["RegulationStructure"] = enum_members<voc::RegulationStructure>();
    enums["RegulationParserMetadataKey"] = enum_members<voc::RegulationParserMetadataKey>();
    enums["AmendmentOperation"] = enum_members<voc::AmendmentOperation>();
    enums["AmendmentGroupLevel"] = enum_members<voc::AmendmentGroupLevel>();
    enums["CitationType"] = enum_members<voc::CitationType>();
    enums["VersionType"] = enum_members<voc::VersionType>();
    enums["NodeLabel"] = enum_members<voc::NodeLabel>();
    enums["RelationType"] = enum_members<voc::RelationType>();
    enums["LegislationType"] = enum_members<reg::LegislationType>();
    constants.attr("ENUMS") = enums;
    // The texts handed to Python's `re` write possessive repeats as atomic groups, which every
    // supported CPython reads as the library's engine does.
    py::list patterns, pieces;
    // Each entry is `(name, pattern text, flags)`, while pieces carry no flags.
    for (const auto& p : voc::named_patterns())
        patterns.append(py::make_tuple(std::string(p.name), re::possessive_as_atomic(p.text), p.flags));
    for (const auto& p : voc::named_pieces())
        pieces.append(py::make_tuple(std::string(p.name), re::possessive_as_atomic(p.text)));
    constants.attr("PATTERNS") = patterns;
    constants.attr("PIECES") = pieces;
    py::list insert_headers;
    for (const auto& p : voc::INSERT_SECTION_HEADER_RES)
        insert_headers.append(py::make_tuple(re::possessive_as_atomic(p->pattern()), 0));
    constants.attr("INSERT_SECTION_HEADER_PATTERNS") = insert_headers;
    // Every match of a named pattern (or of a piece compiled with `flags`) by the library's own
    // engine, as (span, groups, groupdict): what the patterns offered to Python must answer too.
    constants.def(
        "_library_finditer",
        [](const std::string& name, const std::string& text, int flags) {
            re::PatternPtr compiled;
            // Named patterns are searched first. A piece is compiled, with `flags`, only when no
            // pattern has that name, so `flags` does nothing for a named pattern. If several
            // patterns share a name, the last one found wins.
            for (const auto& p : voc::named_patterns())
                if (p.name == name) compiled = *p.pattern;
            for (const auto& p : voc::named_pieces())
                if (!compiled && p.name == name) compiled = re::compile(p.text, flags);
            // A name that is neither a pattern nor a piece raises `KeyError` with that name.
            if (!compiled) throw py::key_error(name);
            py::list out;
            for (const re::Match& m : compiled->finditer(text)) {
                py::tuple groups(m.groups().size());
                size_t i = 0;
                // A group that took no part in the match becomes None, as in Python's `groups()`.
                for (const auto& g : m.groups()) groups[i++] = g ? py::object(py::str(*g)) : py::object(py::none());
                // Each match becomes `((start, end), groups, groupdict)`, so Python tests can
                // compare it item by item with `re.finditer` on the published text.
                out.append(py::make_tuple(py::make_tuple(m.start(), m.end()), groups, from_value(m.groupdict())));
            }
            return out;
        },
        py::arg("name"), py::arg("text"), py::arg("flags") = 0);
    py::list number_words, months, operations;
    for (const auto& [w, v] : voc::INDONESIAN_NUMBER_MAP) number_words.append(py::make_tuple(w, v));
    for (const auto& [w, v] : voc::MONTH_ID) months.append(py::make_tuple(w, v));
    // Operations are published by the string value of their enumeration member, not by the member
    // itself.
    for (const auto& [w, op] : voc::OPERATION_MAP) operations.append(py::make_tuple(w, std::string(voc::enum_value(op))));
    constants.attr("NUMBER_WORDS") = number_words;
    constants.attr("MONTHS") = months;
    constants.attr("OPERATIONS") = operations;
    // The tag sets and keys, the marker kinds, words and limits, as the library holds them.
    auto values = [](const auto& members) {
        py::list out;
        for (const auto& member : members) out.append(std::string(voc::enum_value(member)));
        return out;
    };
    constants.attr("DOCUMENT_TAIL_STRUCTURES") = values(voc::DOCUMENT_TAIL_STRUCTURES);
    constants.attr("STRUCTURAL_ANCHOR_STRUCTURES") = values(voc::STRUCTURAL_ANCHOR_STRUCTURES);
    constants.attr("STRUCTURAL_METADATA_KEYS") = values(voc::STRUCTURAL_METADATA_KEYS);
    constants.attr("OWNED_RELATION_TYPES") = values(voc::OWNED_RELATION_TYPES);
    py::list depths;
    // Each pair is `(group level value, depth)`.
    for (const auto& [level, depth] : voc::GROUP_LEVEL_DEPTH)
        depths.append(py::make_tuple(std::string(voc::enum_value(level)), depth));
    constants.attr("GROUP_LEVEL_DEPTH") = depths;
    // Published as a tuple, not a list like the other tables.
    py::tuple extras(voc::AMENDMENT_GROUP_EXTRAS_KEYS.size());
    for (size_t i = 0; i < voc::AMENDMENT_GROUP_EXTRAS_KEYS.size(); ++i)
        extras[i] = std::string(voc::AMENDMENT_GROUP_EXTRAS_KEYS[i]);
    constants.attr("AMENDMENT_GROUP_EXTRAS_KEYS") = extras;
    constants.attr("AMENDMENT_ITEM_NUMBER_KEY") = std::string(voc::AMENDMENT_ITEM_NUMBER_KEY);
    constants.attr("OPERATION_KEY") = std::string(voc::OPERATION_KEY);
    constants.attr("TARGET_ARTICLE_NUMBER_KEY") = std::string(voc::TARGET_ARTICLE_NUMBER_KEY);
    constants.attr("CHUNK_ELEMENT_JSON_KEY") = std::string(voc::CHUNK_ELEMENT_JSON_KEY);
    constants.attr("CHUNK_ORDER_KEY") = std::string(voc::CHUNK_ORDER_KEY);
    constants.attr("POINT_MARKER_KIND") = std::string(voc::POINT_MARKER_KIND);
    constants.attr("ORDINAL_MARKER_KIND") = std::string(voc::ORDINAL_MARKER_KIND);
    constants.attr("FIRST_ORDINAL_WORD") = std::string(voc::FIRST_ORDINAL_WORD);
    constants.attr("MIN_LIST_RUN") = voc::MIN_LIST_RUN;
    constants.attr("MAX_MARKER_GAP") = voc::MAX_MARKER_GAP;
    constants.attr("EFFECTIVE_DATE_ESTABLISHED_INDEX") = voc::EFFECTIVE_DATE_ESTABLISHED_INDEX;
}

/// The functions of qavo_vodoziv.utils.id_regulation_utils.
void bind_id_regulation_utils_functions(py::module_& m) {
    using namespace qavo::binding;

    auto utils = core_module(m, "qavo_vodoziv.utils.id_regulation_utils");
    utils.def(
        "is_known_regulation_structure",
        [](py::handle value) {
            // Any value that is not a `str` answers True without being checked: `None` and `5`
            // both give True. Only strings are tested against the known structures.
            return !py::isinstance<py::str>(value) || voc::is_known_regulation_structure(Value(py::str(value).cast<std::string>()));
        },
        py::arg("regulation_structure"));
    utils.def(
        "match_article_structural_trailing_re",
        [](const std::string& text) -> py::object {
            // The library's engine decides whether the text matches. Python's `re` is run only to
            // build the match object that callers read.
            if (!voc::match_article_structural_trailing_re(text)) return py::none();
            // The same pattern in Python's re gives the match object callers read.
            return py::module_::import("qavo_vodoziv.utils.id_regulation_constants")
                .attr("ARTICLE_STRUCTURAL_TRAILING_RE")
                .attr("match")(text);
        },
        py::arg("text"));
    utils.def(
        "match_ordinal_header_re",
        [](py::object pattern, const std::string& group_name, const std::string& text) -> py::object {
            // The `UNICODE` flag is cleared before the pattern is compiled with the library's
            // engine. The match object returned is still the one from the caller's own compiled
            // pattern.
            int flags = pattern.attr("flags").cast<int>() & ~re::UNICODE;
            auto compiled = re::compile(pattern.attr("pattern").cast<std::string>(), flags);
            if (!voc::match_ordinal_header_re(*compiled, group_name, text)) return py::none();
            return pattern.attr("match")(text);
        },
        py::arg("pattern"), py::arg("group_name"), py::arg("text"));
    utils.def("parse_indonesian_part_number", &voc::parse_indonesian_part_number, py::arg("text"));
    utils.def(
        "parse_roman_numeral",
        [](py::handle text) -> py::object {
            // Non-string input answers None, and so does a string that is not a Roman numeral.
            if (!py::isinstance<py::str>(text)) return py::none();
            auto v = voc::parse_roman_numeral(text.cast<std::string>());
            return v ? py::object(py::int_(*v)) : py::none();
        },
        py::arg("text"));
    utils.def("is_meaningful_title", &voc::is_meaningful_title, py::arg("text"));
    utils.def("resolve_inline_title", &voc::resolve_inline_title, py::arg("inline"));
}

/// The legacy metadata reader of qavo_vodoziv.utils.id_regulation_legacy_metadata.
void bind_id_regulation_legacy_metadata_functions(py::module_& m) {
    using namespace qavo::binding;

    auto legacy = core_module(m, "qavo_vodoziv.utils.id_regulation_legacy_metadata");
    legacy.def(
        "read_amends_regulations",
        [](py::dict metadata, py::handle current_key, py::handle legacy_key) {
            // Only the two keys named are copied from the metadata. For example, a dict holding
            // only the legacy key gives the reader a one-entry object.
            voc::MetadataKeyName current = key_name(current_key), old = key_name(legacy_key);
            Value meta = Value::object();
            for (const auto* k : {&current, &old})
                if (metadata.contains(k->text)) meta[k->text] = metadata_value(metadata[py::str(k->text)]);
            return from_value(voc::read_amends_regulations(meta, current, old));
        },
        py::arg("metadata"), py::arg("current_key"), py::arg("legacy_key"));
}

/// The functions and legacy tables of qavo_vodoziv.parser.id_regulation.models.
void bind_models_functions(py::module_& m) {
    using namespace qavo::binding;

    auto models = core_module(m, "qavo_vodoziv.parser.id_regulation.models");
    models.attr("UNKNOWN_REGULATION_NUMBER") = std::string(reg::UNKNOWN_REGULATION_NUMBER);
    models.def(
        "from_element_metadata",
        [](py::handle meta_obj) {
            using K = voc::RegulationParserMetadataKey;
            Value meta = Value::object();
            py::object date_class = py::module_::import("datetime").attr("date");
            std::vector<std::pair<std::string, py::object>> kept_dates;
            if (py::isinstance<py::dict>(meta_obj)) {
                py::dict d = py::reinterpret_borrow<py::dict>(meta_obj);
                for (K key : voc::enum_members<K>()) {
                    std::string name(voc::enum_value(key));
                    if (!d.contains(name)) continue;
                    py::object v = d[py::str(name)];
                    // Date keys are handled apart: a date object is set aside, and bytes are
                    // decoded as UTF-8 text.
                    bool is_date_key = key == K::DATE || key == K::ENACTED_ON || key == K::EFFECTIVE_DATE;
                    if (is_date_key && py::isinstance(v, date_class)) {
                        kept_dates.emplace_back(name, v);  // a calendar date is returned unchanged
                        // The reader sees the key with a null value. The caller's date object is
                        // restored into the result after reading.
                        meta[name] = nullptr;
                    } else if (is_date_key && py::isinstance<py::bytes>(v)) {
                        meta[name] = v.attr("decode")("utf-8").cast<std::string>();
                    } else {
                        meta[name] = metadata_value(v);
                    }
                }
            }
            // Only keys of `RegulationParserMetadataKey` reach the reader. A non-dict `meta` is
            // read as an empty object.
            py::dict fields = qavo::binding::regulation_metadata_fields(reg::RAZovivadidaVadaduMetadata::from_element_metadata(meta));
            for (const auto& [name, value] : kept_dates) {
                // The result field is chosen from the metadata key's string: "regulation_date"
                // goes to `date`, "regulation_enacted_on" goes to `enacted_on`, and any other date
                // key goes to `effective_date`.
                const char* field = name == "regulation_date" ? "date"
                                    : name == "regulation_enacted_on" ? "enacted_on" : "effective_date";
                fields[field] = value;
            }
            return fields;
        },
        py::arg("meta"));
    models.def("port_legacy_legislation_type", &reg::port_legacy_legislation_type, py::arg("legislation_type"),
               py::arg("legislation_sub_type"));
    py::dict ministries;
    // Exposes the legacy ministry table as a dict from code to ministry.
    for (const auto& [code, ministry] : reg::detail::LEGACY_PERMEN_MINISTRIES) ministries[py::str(code)] = ministry;
    models.attr("_LEGACY_PERMEN_MINISTRIES") = ministries;
    py::list prefixes;
    for (const auto& [retired, current] : reg::detail::LEGACY_PERMEN_ID_PREFIXES) prefixes.append(py::make_tuple(retired, current));
    // The retired and current prefixes are published as a tuple of pairs.
    models.attr("_LEGACY_PERMEN_ID_PREFIXES") = py::tuple(prefixes);
    models.def(
        "_port_legacy_regulation_ids",
        [](py::handle ids) { return reg::detail::port_legacy_regulation_ids(ids.is_none() ? Value() : metadata_value(ids)); },
        py::arg("regulation_ids"));
    models.def(
        "_parse_iso_date",
        [](py::handle value) -> py::object {
            // Any `datetime.date` instance, including a `datetime.datetime`, is returned as the
            // same object. Bytes are decoded as UTF-8 before parsing.
            if (py::isinstance(value, py::module_::import("datetime").attr("date"))) return py::reinterpret_borrow<py::object>(value);
            if (py::isinstance<py::bytes>(value)) return to_date(reg::detail::parse_iso_date(Value(value.attr("decode")("utf-8").cast<std::string>())));
            Value v = py::isinstance<py::str>(value) || py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) || value.is_none()
                          ? to_value(value)
                          : Value(py::str(value).cast<std::string>());
            return to_date(reg::detail::parse_iso_date(v));
        },
        py::arg("value"));
    models.def("port_legacy_regulation_id", &reg::port_legacy_regulation_id, py::arg("regulation_id"));
}

/// The metadata extraction of qavo_vodoziv.parser.id_regulation.metadata_extractor.
void bind_metadata_extractor_functions(py::module_& m) {
    using namespace qavo::binding;

    auto extractor = core_module(m, "qavo_vodoziv.parser.id_regulation.metadata_extractor");
    extractor.def(
        "extract_regulation_metadata",
        [](const std::string& full_text, py::object pdf_path) {
            // `os.fspath` lets the path be a string or any path-like object.
            std::string path = py::module_::import("os").attr("fspath")(pdf_path).cast<std::string>();
            // Extraction runs without the GIL. Both inputs are already C++ strings at this point.
            auto record = without_gil([&] { return reg::extract_regulation_metadata(full_text, path); });
            return qavo::binding::regulation_metadata_fields(record);
        },
        py::arg("full_text"), py::arg("pdf_path"));
}

}  // namespace

void init_id_regulation(py::module_& m) {
    // Installed before anything is bound, so every deprecation warning from the legacy reader goes
    // through Python's warnings.
    install_warning_sink();

    bind_id_regulation_constants(m);
    bind_id_regulation_utils_functions(m);
    bind_id_regulation_legacy_metadata_functions(m);
    bind_models_functions(m);
    bind_metadata_extractor_functions(m);
}
