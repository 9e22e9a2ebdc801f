// Whether a regulation PDF can be read locally: a trial load and parse, then the quality gates
// (see id_regulation_route_assessor.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_route_assessor.hpp"

#include <algorithm>
#include <set>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_corruption_checker.hpp"
#include "support/regex/pyre.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

namespace {

namespace voc = utils::id_regulation;
using model::LoaderType::ID_REGULATION_CLOUD_PDF_LOADER;
using model::LoaderType::ID_REGULATION_LOCAL_PDF_LOADER;

// Elements with these tags make up the structural signal that gate 1 counts.
const std::set<std::string> kStructuralSignal = {"chapter_header",         "article_header",
                                                 "point_header",           "decision_clause_header",
                                                 "instruction_header",     "explanation_article_header"};

// A missing or non-map metadata raises KeyError. Every gate reads each element through this
// function, so one malformed element fails the whole assessment.
const Value& meta_of(const Value& e) {
    auto it = e.find("metadata");
    if (it == e.end() || !it->is_object()) throw qavo::support::KeyError("metadata");
    return *it;
}
Value get(const Value& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? Value() : *it;
}
std::string str(const Value& v) { return v.is_string() ? v.get<std::string>() : ""; }

/// The integer value of the leading decimal digits of `s`, or nothing when there are none or
/// they do not fit.
std::optional<long long> leading_int(const std::string& s) {
    // "12A" gives 12, while "A12" and "" give nothing.
    long long value = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Past this bound, value*10 + 9 could exceed the long long maximum, so the overflow is
        // refused before it happens.
        if (value > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return i == 0 ? std::nullopt : std::optional<long long>(value);
}

/// The distinct article numbers that the body names on heading lines ("Pasal 7" at a line start,
/// also behind a few characters of debris), whatever the parse made of them.
std::set<std::string> named_article_numbers(const Value& parsed) {
    // The pattern matches in multi-line mode: up to three characters of debris, then "Pasal", a
    // number with an optional letter, then end of line or an uppercase letter or "(". "•Pasal 7"
    // counts. A cross-reference such as "Pasal 7 ayat (1)" does not, because a lowercase word
    // follows.
    static const qavo::support::pyre::PatternPtr kHeadingLine = qavo::support::pyre::compile(
        R"((?m)^[ \t]*[^\s]{0,3}?Pasal[ \t]*(\d+[A-Z]?)[ \t]*(?:$|(?=[A-Z(])))");
    static const std::set<std::string> kOutsideBody = {"enactment_tail", "annex_header", "annex"};
    std::set<std::string> out;
    for (const Value& e : parsed) {
        std::string tag = str(get(meta_of(e), "regulation_structure"));
        // Closing parts, annexes and every tag beginning with "explanation" are outside the body
        // and are not scanned.
        if (kOutsideBody.count(tag) || tag.rfind("explanation", 0) == 0) continue;
        for (const auto& m : kHeadingLine->finditer(str(get(e, "text")))) out.insert(m.group(1));
    }
    return out;
}

/// The trial parse's own text loader: it keeps the line starts of the text layer, so that the
/// parser reads headings where the road's loader step lets it read them.
loader::BaseLoaderPtr line_keeping_pymupdf_loader() {
    auto loader = std::make_shared<loader::pdf::PyMuPDFLoader>();
    loader->keep_line_starts = true;
    return loader;
}

/// The path stem of the file the elements came from, "" when unknown.
std::string source_stem(const Value& parsed) {
    // The stem comes from the first element's "source" metadata: "dir/reg_a.pdf" gives "reg_a". A
    // name that only begins with a dot is kept whole.
    if (parsed.empty()) return "";
    std::string name = qavo::support::fs::base_name(str(get(meta_of(parsed[0]), "source")));
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// A given loader is used as is, without the line-start setting. The pipeline holds that single
// loader.
IDRegulationRouteAssessor::IDRegulationRouteAssessor(loader::BaseLoaderPtr pymupdf_loader, RouteAssessorConfig config)
    : pymupdf_loader_(pymupdf_loader ? std::move(pymupdf_loader) : line_keeping_pymupdf_loader()),
      pipeline_loader_(std::make_shared<loader::PipelineLoader>()),
      parser_(std::make_shared<parser::id_regulation::RAZovivadidaVadadu>()),
      config_(config) {
    pipeline_loader_->add_loader(pymupdf_loader_);
}

// A load, parse or gate failure propagates to the caller. The parse is returned with the decision
// so that it can be reused.
RouteAssessment IDRegulationRouteAssessor::assess(const std::string& source) {
    Value loaded = pipeline_loader_->load(source);
    Value parsed = parser_->parse(std::move(loaded), qavo::support::Kwargs());
    RouteDecision decision = _evaluate(parsed);
    return {std::move(decision), std::move(parsed)};
}

// Returns the first element whose legislation type is set and not "UNKNOWN". Failing that, it
// returns the first element's metadata, which fails gate 2. An empty parse gets a static empty
// map, so the returned reference always stays valid.
const Value& IDRegulationRouteAssessor::_get_first_resolved_element_metadata(const Value& parsed) {
    static const Value empty = Value::object();
    for (const Value& e : parsed) {
        Value type = get(meta_of(e), "regulation_legislation_type");
        if (!type.is_null() && type != "UNKNOWN") return meta_of(e);
    }
    return parsed.empty() ? empty : meta_of(parsed[0]);
}

std::pair<std::vector<long long>, long long> IDRegulationRouteAssessor::_get_article_number_gaps(
    const Value& parsed) const {
    std::set<long long> distinct;
    for (const Value& e : parsed) {
        const Value& m = meta_of(e);
        if (str(get(m, "regulation_structure")) != "article_header") continue;
        Value number = get(m, "regulation_article_number");
        if (number.is_null()) continue;
        // A non-string number is read from its dumped text, and only its leading digits count.
        auto n = leading_int(number.is_string() ? number.get<std::string>() : number.dump());
        if (n) distinct.insert(*n);
    }
    std::vector<long long> numbers(distinct.begin(), distinct.end());
    if (numbers.empty()) return {};
    // Sorted distinct numbers are split into runs wherever the step exceeds max_article_step. Only
    // runs of at least min_trusted_run_length are trusted, so an isolated misread number cannot
    // stretch the span. With the defaults, {1, 2, 3, 5, 40} gives the trusted run [1, 2, 3, 5], so
    // the count is 1 and 4 is listed.
    std::vector<std::vector<long long>> runs = {{numbers[0]}};
    for (size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] - runs.back().back() <= config_.max_article_step)
            runs.back().push_back(numbers[i]);
        else
            runs.push_back({numbers[i]});
    }
    std::vector<long long> trusted;
    for (const auto& run : runs)
        if (static_cast<long long>(run.size()) >= config_.min_trusted_run_length)
            trusted.insert(trusted.end(), run.begin(), run.end());
    // There is no verdict unless at least min_trusted_set_size numbers are trusted and they are
    // more than half of all the distinct numbers.
    if (static_cast<long long>(trusted.size()) < config_.min_trusted_set_size ||
        static_cast<double>(numbers.size()) / 2.0 >= static_cast<double>(trusted.size()))
        return {};
    long long lo = trusted.front(), hi = trusted.back();
    // Count without enumerating the span: it may be as wide as the numbers themselves.
    long long present = 0;
    // Untrusted numbers that fall inside the trusted span still count as present.
    for (long long n : numbers) present += (n >= lo && n <= hi);
    long long count = (hi - lo + 1) - present;
    std::vector<long long> listed;
    for (long long k = lo; k <= hi && listed.size() < MAX_LISTED_ARTICLE_GAPS; ++k)
        if (!distinct.count(k)) listed.push_back(k);
    return {std::move(listed), count};
}

RouteDecision IDRegulationRouteAssessor::_evaluate(const Value& parsed) const {
    // The gates run in order, and the first one that fails sends the PDF to the cloud: no
    // structural signal, then an unknown legislation type, then an amendment.
    long long signal = 0;
    for (const Value& e : parsed)
        if (kStructuralSignal.count(str(get(meta_of(e), "regulation_structure")))) ++signal;
    if (signal == 0)
        return {ID_REGULATION_CLOUD_PDF_LOADER, {RouteReason::NO_STRUCTURAL_SIGNAL}, {{"structural_signal_count", 0}}};
    const Value& first = _get_first_resolved_element_metadata(parsed);
    Value legislation_type = get(first, "regulation_legislation_type");
    if (legislation_type.is_null() || legislation_type == "UNKNOWN")
        return {ID_REGULATION_CLOUD_PDF_LOADER,
                {RouteReason::LEGISLATION_TYPE_UNKNOWN},
                {{"structural_signal_count", signal}, {"legislation_type", legislation_type}}};
    Value amendment = get(first, "regulation_is_amendment");
    // A boolean is taken as is. Null, 0 and "" are false, and any other value, such as 1 or "yes",
    // is true.
    bool is_amendment = amendment.is_boolean() ? amendment.get<bool>()
                                               : !(amendment.is_null() || amendment == 0 || amendment == "");
    if (is_amendment)
        return {ID_REGULATION_CLOUD_PDF_LOADER,
                {RouteReason::IS_AMENDMENT},
                {{"structural_signal_count", signal}, {"legislation_type", legislation_type}, {"is_amendment", true}}};

    // The flag is always false here, because amendments already returned above.
    return _evaluate_corruption_checks(parsed, first, signal, legislation_type, false);
}

RouteDecision IDRegulationRouteAssessor::_evaluate_corruption_checks(const Value& parsed, const Value& first,
                                                                     long long signal,
                                                                     const Value& legislation_type,
                                                                     bool is_amendment) const {
    // Non-string fields become nothing, which find_corruption treats as "".
    auto opt = [&](const char* key) -> std::optional<std::string> {
        Value v = get(first, key);
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    // A title that fell back to the file name says nothing of the text layer: its underscores
    // are no corrupt characters.
    std::optional<std::string> title = opt("regulation_title");
    // A title equal to the file's stem fell back to the file name, so it is left out of the title
    // checks.
    if (title && !title->empty() && *title == source_stem(parsed)) title.reset();
    Value findings = find_corruption(parsed, title, opt("regulation_about"));
    long long score = 0;
    Value by_check = Value::object();
    std::vector<RouteReason> reasons;
    // The score is the total number of findings across all checks. Every check with findings adds
    // the reason "corruption_<check>".
    for (auto& [check, list] : findings.items()) {
        score += static_cast<long long>(list.size());
        by_check[check] = list.size();
        if (!list.empty())
            reasons.push_back(*voc::enum_from_value<RouteReason>("corruption_" + check));
    }
    auto [gaps, gap_count] = _get_article_number_gaps(parsed);
    // A trial parse that tags far fewer articles than the text names on heading lines lost
    // them, however continuous the numbers it kept.
    std::set<std::string> tagged;
    for (const Value& e : parsed) {
        const Value& m = meta_of(e);
        if (str(get(m, "regulation_structure")) == "article_header") tagged.insert(str(get(m, "regulation_article_number")));
    }
    long long named = static_cast<long long>(named_article_numbers(parsed).size());
    // With 10 names on heading lines, 4 tagged articles count as unparsed (8 < 10) but 5 do not.
    bool articles_unparsed = named >= 3 && 2 * static_cast<long long>(tagged.size()) < named;
    Value metrics = Value::object();
    metrics["structural_signal_count"] = signal;
    metrics["legislation_type"] = legislation_type;
    metrics["corruption_score"] = score;
    metrics["corruption_findings_by_check"] = by_check;
    metrics["is_amendment"] = is_amendment;
    metrics["article_number_gaps"] = gaps;
    metrics["article_number_gap_count"] = gap_count;
    metrics["named_article_count"] = named;
    metrics["tagged_article_count"] = static_cast<long long>(tagged.size());
    // Corruption reasons take precedence. Article gaps or unparsed articles come next, and only a
    // PDF that passes every gate goes to the local loader, with no reasons.
    if (score != 0) return {ID_REGULATION_CLOUD_PDF_LOADER, reasons, metrics};
    if (gap_count != 0 || articles_unparsed)
        return {ID_REGULATION_CLOUD_PDF_LOADER, {RouteReason::ARTICLE_NUMBER_GAPS}, metrics};
    return {ID_REGULATION_LOCAL_PDF_LOADER, {}, metrics};
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
