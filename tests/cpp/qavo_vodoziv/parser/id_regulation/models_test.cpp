// The regulation metadata record read back from element metadata.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

// An empty metadata object must produce a record equal to a default-constructed one, so every
// field missing from the metadata falls back to the struct's default, and both the number and the
// legislation type default to "UNKNOWN".
TEST(RegulationModels, EmptyMetadataGivesTheDefaultRecord) {
    reg::RAZovivadidaVadaduMetadata defaults;
    EXPECT_EQ(reg::RAZovivadidaVadaduMetadata::from_element_metadata(Value::object()), defaults);
    EXPECT_EQ(defaults.regulation_number, "UNKNOWN");
    EXPECT_EQ(defaults.legislation_type, "UNKNOWN");
}

TEST(RegulationModels, StampedMetadataReadsBackToTheSameRecord) {
    reg::RAZovivadidaVadaduMetadata r;
    r.title = "PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021";
    r.regulation_number = "36/2021";
    r.year = 2021;
    r.is_amendment = true;
    r.legislation_type = "PP";
    r.about = "PENGUPAHAN";
    r.date = reg::Date{2021, 2, 2};
    r.enacted_on = reg::Date{2021, 2, 3};
    r.amends_regulations = {"PP 78/2015"};
    r.revokes_regulations = {"PP 1/2000"};
    r.legal_bases = {"UUD 1945", "UU 13/2003"};
    r.regulation_id = "PP 36/2021";
    r.version_tag = "2021-02-03";
    // Fields are stored under "regulation_"-prefixed keys, except version_tag and the extra
    // "source" key, which the reader must ignore. Dates are ISO strings read back as Date values,
    // and the null sub-type and effective date must read as whatever r holds by default, since r
    // never sets them and equality still holds.
    Value meta = {{"source", "x.pdf"},
                  {"regulation_title", r.title},
                  {"regulation_number", r.regulation_number},
                  {"regulation_year", 2021},
                  {"regulation_is_amendment", true},
                  {"regulation_legislation_type", "PP"},
                  {"regulation_legislation_sub_type", nullptr},
                  {"regulation_about", r.about},
                  {"regulation_date", "2021-02-02"},
                  {"regulation_enacted_on", "2021-02-03"},
                  {"regulation_effective_date", nullptr},
                  {"regulation_amends_regulations", {"PP 78/2015"}},
                  {"regulation_revokes_regulations", {"PP 1/2000"}},
                  {"regulation_legal_bases", {"UUD 1945", "UU 13/2003"}},
                  {"regulation_id", "PP 36/2021"},
                  {"version_tag", "2021-02-03"}};
    EXPECT_EQ(reg::RAZovivadidaVadaduMetadata::from_element_metadata(meta), r);
}

TEST(RegulationModels, RetiredMinistryCodesAndIdsArePorted) {
    using P = std::pair<std::string, std::optional<std::string>>;
    // Only the exact, case-sensitive retired codes are ported. "PMK" becomes Permen with sub-type
    // KEUANGAN and "Permenaker" becomes Permen with KETENAGAKERJAAN, overriding any sub-type
    // passed in, as the "LAIN" case shows.
    EXPECT_EQ(reg::port_legacy_legislation_type("PMK", std::nullopt), P("Permen", "KEUANGAN"));
    EXPECT_EQ(reg::port_legacy_legislation_type("Permenaker", std::nullopt), P("Permen", "KETENAGAKERJAAN"));
    EXPECT_EQ(reg::port_legacy_legislation_type("PMK", "LAIN"), P("Permen", "KEUANGAN"));
    // Lowercase, punctuated or unknown codes come back unchanged with no sub-type. A pair that is
    // already current, such as Permen with KEUANGAN, passes through as given.
    for (const char* code : {"pmk", "PMK.", "Perda"}) EXPECT_EQ(reg::port_legacy_legislation_type(code, std::nullopt), P(code, std::nullopt));
    EXPECT_EQ(reg::port_legacy_legislation_type("Permen", "KEUANGAN"), P("Permen", "KEUANGAN"));

    // An id is rewritten only when a retired code is its whole leading word followed by a space,
    // so "PMK 136/2023" becomes "Permen KEUANGAN 136/2023".
    EXPECT_EQ(reg::port_legacy_regulation_id("PMK 136/2023"), "Permen KEUANGAN 136/2023");
    EXPECT_EQ(reg::port_legacy_regulation_id("Permenaker 5/2021"), "Permen KETENAGAKERJAAN 5/2021");
    // A bare code, a code glued to its number, an id that is already ported, or a code appearing
    // later in the string is returned unchanged.
    for (const char* id : {"PMK", "PMK136/2023", "Permen KEUANGAN 136/2023", "UU 1/2020 PMK 1"})
        EXPECT_EQ(reg::port_legacy_regulation_id(id), id);
    EXPECT_EQ(reg::port_legacy_regulation_id(""), "");
    // An absent id stays absent, just as the empty string stays empty.
    EXPECT_EQ(reg::port_legacy_regulation_id(std::nullopt), std::nullopt);

    // Reading metadata applies porting to the type, the id and each legal basis, and leaves
    // current codes such as "UU 1/2020" alone. A null revokes list reads as an empty list.
    Value meta = {{"regulation_legislation_type", "PMK"},
                  {"regulation_legal_bases", {"UU 1/2020", "PMK 5/2019"}},
                  {"regulation_id", "PMK 7/2020"},
                  {"regulation_revokes_regulations", nullptr}};
    auto r = reg::RAZovivadidaVadaduMetadata::from_element_metadata(meta);
    EXPECT_EQ(r.legislation_type, "Permen");
    EXPECT_EQ(r.legislation_sub_type, "KEUANGAN");
    EXPECT_EQ(r.legal_bases, (std::vector<std::string>{"UU 1/2020", "Permen KEUANGAN 5/2019"}));
    EXPECT_EQ(r.regulation_id, "Permen KEUANGAN 7/2020");
    EXPECT_TRUE(r.revokes_regulations.empty());
}

TEST(RegulationModels, OnlyTheOldAmendedKeyIsReadWithAReport) {
    std::vector<std::string> warnings;
    // The lambda captures the local vector by reference, so the sink must be cleared before the
    // test returns.
    voc::set_deprecation_warning_sink([&](const std::string& m) { warnings.push_back(m); });
    // The singular old key is read only when the plural key is absent. Read alone, its string
    // becomes a one-element list and is ported like any other id.
    auto r = reg::RAZovivadidaVadaduMetadata::from_element_metadata({{"regulation_amends_regulation", "PMK 1/2020"}});
    EXPECT_EQ(r.amends_regulations, std::vector<std::string>{"Permen KEUANGAN 1/2020"});
    // When the plural key is present, even as an empty array, the old value is ignored. Exactly
    // one warning is expected across both reads, and it must name the old key.
    auto current = reg::RAZovivadidaVadaduMetadata::from_element_metadata(
        {{"regulation_amends_regulations", Value::array()}, {"regulation_amends_regulation", "PP 1/2020"}});
    EXPECT_TRUE(current.amends_regulations.empty());
    // The sink is cleared before the ASSERT, because a failing ASSERT returns early and would
    // leave a dangling capture installed for later tests.
    voc::set_deprecation_warning_sink(nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("<RegulationParserMetadataKey.AMENDS_REGULATION: 'regulation_amends_regulation'>"),
              std::string::npos);
}

TEST(RegulationModels, IsoDatesAreReadAsPythonReadsThem) {
    const std::vector<std::string> texts = {
        "2021-03-15", "20210315", "2021-W11-1", "2021W111", "2021-W11", "2021W11", "2020-W53-1", "2021-W53-1",
        "2021-02-30", "2021-03-15T00:00:00", " 2021-03-15", "2021-03", "15-03-2021", "2021031500", "2021W11123",
        "0000-01-01", "9999-W52-7", "2021-3-15", "2021-03-1x", "2024-02-29", "2023-02-29", "2021-W00-1", "2021-W11-8",
        "20210315.0", "2021/03/15", "",
    };
    // The expected results come from Python's date.fromisoformat, so parse_iso_date must accept
    // and reject exactly the same strings, including compact forms, ISO-week forms and impossible
    // calendar dates. A rejected string is null on both sides.
    constexpr const char* kPython = R"(
import json, sys
from datetime import date
def iso(s):
    try:
        return date.fromisoformat(s).isoformat()
    except ValueError:
        return None
json.dump([iso(s) for s in json.load(sys.stdin)], sys.stdout))";
    Value input = Value::array();
    for (const auto& t : texts) input.push_back(t);
    // The inputs go to stdin as JSON and one result per text comes back in the same order, so
    // expected[i] matches texts[i].
    Value expected = pyjson::loads(qavo::testing::run_python(kPython, pyjson::dumps(input)));
    for (size_t i = 0; i < texts.size(); ++i) {
        auto d = reg::detail::parse_iso_date(texts[i]);
        EXPECT_EQ(d ? Value(d->iso()) : Value(nullptr), expected[i]) << texts[i];
    }
    // For non-string values, the integer 20210315 is read as the date 2021-03-15, while null and
    // an array give no date.
    EXPECT_EQ(reg::detail::parse_iso_date(Value(20210315)), (reg::Date{2021, 3, 15}));
    EXPECT_EQ(reg::detail::parse_iso_date(Value(nullptr)), std::nullopt);
    EXPECT_EQ(reg::detail::parse_iso_date(Value::array()), std::nullopt);
}

TEST(RegulationModels, ValuesOfAKindTheParserNeverWritesAreRefused) {
    // A year stored as a string, or legal bases stored as integers, throws TypeError rather than
    // being coerced. An unported but string-typed legislation type such as "Perda" is kept as it
    // is.
    EXPECT_THROW(reg::RAZovivadidaVadaduMetadata::from_element_metadata({{"regulation_year", "2021"}}),
                 qavo::support::TypeError);
    EXPECT_THROW(reg::RAZovivadidaVadaduMetadata::from_element_metadata({{"regulation_legal_bases", {1, 2}}}),
                 qavo::support::TypeError);
    auto r = reg::RAZovivadidaVadaduMetadata::from_element_metadata({{"regulation_legislation_type", "Perda"}});
    EXPECT_EQ(r.legislation_type, "Perda");
}
