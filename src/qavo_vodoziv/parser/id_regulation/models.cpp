// The regulation metadata record and its reader of stored element metadata.
#include "qavo_vodoziv/parser/id_regulation/models.hpp"

#include <chrono>
#include <cstdio>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::id_regulation {

using qavo::support::Value;
using utils::id_regulation::RegulationParserMetadataKey;
using MetadataKey = RegulationParserMetadataKey;
namespace ch = std::chrono;

// Rejects out-of-range parts before the narrowing casts, so a huge long long never wraps into a
// plausible int.
std::optional<Date> Date::make(long long year, long long month, long long day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    ch::year_month_day ymd{ch::year(static_cast<int>(year)), ch::month(static_cast<unsigned>(month)),
                           ch::day(static_cast<unsigned>(day))};
    // year_month_day::ok rejects a day past its month's end, so (2023, 2, 29) gives nothing while
    // (2024, 2, 29) gives a date.
    if (!ymd.ok()) return std::nullopt;
    return Date{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// Zero-pads to four, two and two digits, so Date{5, 3, 7} gives "0005-03-07". The 16-byte buffer
// holds the ten characters and the terminator for every year make accepts.
std::string Date::iso() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

const std::vector<std::pair<std::string, std::string>> detail::LEGACY_PERMEN_MINISTRIES = {
    {"PMK", "KEUANGAN"},
    {"Permenaker", "KETENAGAKERJAAN"},
};

// Built once from LEGACY_PERMEN_MINISTRIES, which is defined earlier in this file and so is
// initialised first. With PERMEN's code "Permen", "PMK " maps to "Permen KEUANGAN ".
const std::vector<std::pair<std::string, std::string>> detail::LEGACY_PERMEN_ID_PREFIXES = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [code, ministry] : detail::LEGACY_PERMEN_MINISTRIES)
        out.emplace_back(code + " ", std::string(enum_value(LegislationType::PERMEN)) + " " + ministry + " ");
    return out;
}();

// A retired code replaces the type with the Permen code and drops the given sub-type in favour of
// its ministry. The comparison is exact and case-sensitive. A type not in the table keeps both
// inputs unchanged.
std::pair<std::string, std::optional<std::string>> port_legacy_legislation_type(
    std::string_view legislation_type, std::optional<std::string> legislation_sub_type) {
    for (const auto& [code, ministry] : detail::LEGACY_PERMEN_MINISTRIES)
        if (legislation_type == code) return {std::string(enum_value(LegislationType::PERMEN)), ministry};
    return {std::string(legislation_type), std::move(legislation_sub_type)};
}

std::optional<std::string> port_legacy_regulation_id(std::optional<std::string> regulation_id) {
    // Nothing and the empty id pass through untouched.
    if (!regulation_id || regulation_id->empty()) return regulation_id;
    // Only the first matching prefix is replaced, and its trailing blank is part of the match. So
    // "PMK 12/2020" becomes "Permen KEUANGAN 12/2020", while "PMKX 1/2000" is left alone.
    for (const auto& [retired, current] : detail::LEGACY_PERMEN_ID_PREFIXES)
        if (regulation_id->starts_with(retired)) return current + regulation_id->substr(retired.size());
    return regulation_id;
}

namespace {

// Builds a TypeError message from the key, the offending value in its Python-style repr, and what
// was expected.
std::string type_error_text(std::string_view key, std::string_view expected, const Value& v) {
    return "metadata key '" + std::string(key) + "' holds " + qavo::support::pyfmt::repr(v) + ", not " +
           std::string(expected);
}

const char* key_text(MetadataKey key) { return utils::id_regulation::enum_value(key).data(); }

// Each list entry must be a string. Anything else is a TypeError that names the list rather than
// the entry.
std::string id_entry(const Value& v, std::string_view key) {
    if (!v.is_string()) throw qavo::support::TypeError(type_error_text(key, "a regulation id", v));
    return v.get<std::string>();
}

// Reads `count` ASCII digits at `p`; false when any is missing.
bool parse_digits(std::string_view s, size_t& p, int count, int& out) {
    // Accumulates the digits left to right, so "0315" with count 4 gives 315. p moves past each
    // digit read, and the caller discards p and out on failure.
    out = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
        out = out * 10 + (s[p] - '0');
    }
    return true;
}

// Weeks 1 to 52 are always accepted, and week 53 only in a long year. The weekday runs from 1
// (Monday) to 7 (Sunday).
std::optional<Date> iso_week_date(int iso_year, int week, int weekday) {
    if (week <= 0 || week >= 53) {
        bool out_of_range = true;
        if (week == 53) {
            // A year has a 53rd week when it starts on a Thursday, or a Wednesday in a leap year.
            ch::weekday first{ch::sys_days{ch::year(iso_year) / 1 / 1}};
            // iso_encoding gives Monday 1 through Sunday 7, so after subtracting 1 a Wednesday is
            // 2 and a Thursday is 3.
            unsigned wd = first.iso_encoding() - 1;  // Monday 0
            if (wd == 3 || (wd == 2 && ch::year(iso_year).is_leap())) out_of_range = false;
        }
        if (out_of_range) return std::nullopt;
    }
    if (weekday <= 0 || weekday >= 8) return std::nullopt;
    ch::sys_days jan1{ch::year(iso_year) / 1 / 1};
    unsigned wd = ch::weekday{jan1}.iso_encoding() - 1;
    // Week 1 is the week holding the year's first Thursday. When 1 January falls Monday to
    // Thursday (wd 0 to 3), week 1 starts on the Monday on or before it; otherwise it starts a
    // week later. For example, 2021-01-01 is a Friday (wd 4): 2020-12-28 plus 7 days gives
    // 2021-01-04.
    ch::sys_days week1_monday = jan1 - ch::days(wd);
    if (wd > 3) week1_monday += ch::days(7);
    // The day may fall in the next or previous calendar year. 2020 is a leap year starting on a
    // Wednesday, so 2020-W53-5 lands on 2021-01-01. Date::make then checks the final year range.
    ch::year_month_day ymd{week1_monday + ch::days((week - 1) * 7 + weekday - 1)};
    return Date::make(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()));
}

}  // namespace

std::optional<Date> detail::parse_iso_date_text(std::string_view s) {
    // The seven-character form is "YYYY-Www". Eight characters fit "YYYYMMDD", "YYYYWwwD" or
    // "YYYY-Www". Ten characters fit "YYYY-MM-DD" or "YYYY-Www-D".
    if (s.size() != 7 && s.size() != 8 && s.size() != 10) return std::nullopt;
    size_t p = 0;
    int year = 0, month = 0, day = 0;
    if (!parse_digits(s, p, 4, year)) return std::nullopt;
    // The character after the year decides the style. With a separator, every later field must be
    // set off by '-' as well.
    bool sep = p < s.size() && s[p] == '-';
    if (sep) ++p;
    // In a week date without a weekday digit ("2021-W05"), the weekday stays at 1, Monday.
    if (p < s.size() && s[p] == 'W') {
        ++p;
        int week = 0, weekday = 1;
        if (!parse_digits(s, p, 2, week)) return std::nullopt;
        if (p < s.size()) {
            // With a separator the weekday needs its own '-' first ("2021-W05-3"). Without one the
            // digit follows directly ("2021W053").
            if (sep && s[p++] != '-') return std::nullopt;
            if (!parse_digits(s, p, 1, weekday)) return std::nullopt;
        }
        // Year 0000 passes the digit test but is refused here before chrono builds its 1 January.
        if (year < 1) return std::nullopt;
        return iso_week_date(year, week, weekday);
    }
    // Example: for "2024-03-15" the year is 2024, the separator is set, the month is 03, the '-'
    // is checked, the day is 15, and Date::make(2024, 3, 15) gives the date.
    if (!parse_digits(s, p, 2, month)) return std::nullopt;
    if (sep && (p >= s.size() || s[p++] != '-')) return std::nullopt;
    if (!parse_digits(s, p, 2, day)) return std::nullopt;
    return Date::make(year, month, day);
}

// Never throws: arrays, maps and unparsable text give nothing. Numbers and booleans are read
// through their Python-style text, so the integer 20240315 parses as 15 March 2024.
std::optional<Date> detail::parse_iso_date(const Value& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return parse_iso_date_text(value.get_ref<const std::string&>());
    if (value.is_boolean() || value.is_number()) return parse_iso_date_text(qavo::support::pyfmt::str(value));
    return std::nullopt;
}

std::vector<std::string> detail::port_legacy_regulation_ids(const Value& regulation_ids) {
    std::vector<std::string> out;
    // Null, false, an empty string and an empty list or map all mean "no ids" and give an empty
    // list.
    if (regulation_ids.is_null() || (regulation_ids.is_boolean() && !regulation_ids.get<bool>()) ||
        (regulation_ids.is_string() && regulation_ids.get_ref<const std::string&>().empty()) ||
        ((regulation_ids.is_array() || regulation_ids.is_object()) && regulation_ids.empty()))
        return out;
    // Any other value that is not a list is a TypeError, for instance true, a number, a non-empty
    // string or a non-empty map.
    if (!regulation_ids.is_array())
        throw qavo::support::TypeError(type_error_text("regulation ids", "a list of regulation ids", regulation_ids));
    // Entries keep their order and repeats. port_legacy_regulation_id returns its argument or a
    // rebuilt id for a present id, so the dereference always holds.
    for (const Value& entry : regulation_ids) out.push_back(*port_legacy_regulation_id(id_entry(entry, "regulation ids")));
    return out;
}

// A metadata value that is not a map reads as an empty one, giving a record of defaults. Text,
// year and flag fields throw TypeError on a wrong kind.
RAZovivadidaVadaduMetadata RAZovivadidaVadaduMetadata::from_element_metadata(const Value& meta_in) {
    // Static, so the reference meta can bind to it and outlive the conditional expression.
    static const Value kEmpty = Value::object();
    const Value& meta = meta_in.is_object() ? meta_in : kEmpty;
    auto find = [&](MetadataKey key) -> const Value* {
        auto it = meta.find(key_text(key));
        return it == meta.end() ? nullptr : &*it;
    };
    // A string field: absent or null take the default.
    auto text = [&](MetadataKey key, std::string fallback) {
        const Value* v = find(key);
        if (!v || v->is_null()) return fallback;
        if (!v->is_string()) throw qavo::support::TypeError(type_error_text(key_text(key), "a string", *v));
        return v->get<std::string>();
    };
    // Absent or null gives nothing. A value of any other kind that is not a string is a TypeError.
    auto optional_text = [&](MetadataKey key) -> std::optional<std::string> {
        const Value* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) throw qavo::support::TypeError(type_error_text(key_text(key), "a string or None", *v));
        return v->get<std::string>();
    };

    RAZovivadidaVadaduMetadata r;
    // Type and sub-type are read together, because a retired code overrides whatever sub-type was
    // stored.
    auto [type, sub_type] = port_legacy_legislation_type(
        text(MetadataKey::LEGISLATION_TYPE, std::string(enum_value(LegislationType::UNKNOWN))),
        optional_text(MetadataKey::LEGISLATION_SUB_TYPE));
    r.title = text(MetadataKey::TITLE, "");
    r.regulation_number = text(MetadataKey::NUMBER, std::string(UNKNOWN_REGULATION_NUMBER));
    if (const Value* v = find(MetadataKey::YEAR); v && !v->is_null()) {
        // A boolean is refused even if the value type counts it as an integer, so true never turns
        // into year 1.
        if (!v->is_number_integer() || v->is_boolean())
            throw qavo::support::TypeError(type_error_text(key_text(MetadataKey::YEAR), "an integer", *v));
        r.year = v->get<long long>();
    }
    if (const Value* v = find(MetadataKey::IS_AMENDMENT); v && !v->is_null()) {
        // Strictly a boolean: 0 or 1 stored as numbers is a TypeError.
        if (!v->is_boolean())
            throw qavo::support::TypeError(type_error_text(key_text(MetadataKey::IS_AMENDMENT), "a boolean", *v));
        r.is_amendment = v->get<bool>();
    }
    r.legislation_type = std::move(type);
    r.legislation_sub_type = std::move(sub_type);
    r.about = text(MetadataKey::ABOUT, "");
    // Unlike the text fields, dates never throw: a malformed or wrongly typed date just becomes
    // nothing.
    auto date_of = [&](MetadataKey key) {
        const Value* v = find(key);
        return v ? detail::parse_iso_date(*v) : std::nullopt;
    };
    r.date = date_of(MetadataKey::DATE);
    r.enacted_on = date_of(MetadataKey::ENACTED_ON);
    r.effective_date = date_of(MetadataKey::EFFECTIVE_DATE);
    // The helper is given both the current plural key name and the superseded singular one, and
    // returns the value that port_legacy_regulation_ids then ports.
    r.amends_regulations = detail::port_legacy_regulation_ids(utils::id_regulation::read_amends_regulations(
        meta, utils::id_regulation::metadata_key_name(MetadataKey::AMENDS_REGULATIONS),
        utils::id_regulation::metadata_key_name(MetadataKey::AMENDS_REGULATION)));
    const Value* revokes = find(MetadataKey::REVOKES_REGULATIONS);
    // A default-constructed Value stands in for an absent key, and port_legacy_regulation_ids
    // turns it into an empty list.
    r.revokes_regulations = detail::port_legacy_regulation_ids(revokes ? *revokes : Value());
    const Value* bases = find(MetadataKey::LEGAL_BASES);
    r.legal_bases = detail::port_legacy_regulation_ids(bases ? *bases : Value());
    // The record's own id is ported too, so a stored "PMK 5/2010" reads back as "Permen KEUANGAN
    // 5/2010".
    r.regulation_id = port_legacy_regulation_id(optional_text(MetadataKey::ID));
    r.version_tag = optional_text(MetadataKey::VERSION_TAG);
    return r;
}

}  // namespace qavo_vodoziv::parser::id_regulation
