// The superseded amended-regulation key: current key first, old key with warning and one log line.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"
#include "support/core/errors.hpp"

namespace voc = qavo_vodoziv::utils::id_regulation;
namespace core = qavo::platform::qavo_core;
using qavo::support::Value;

namespace {

// While alive, collects every deprecation warning text through the module's sink. The destructor
// clears the sink because the lambda captures this; without that, a later warning would write into
// a destroyed vector.
struct Warnings {
    std::vector<std::string> messages;
    Warnings() {
        voc::set_deprecation_warning_sink([this](const std::string& m) { messages.push_back(m); });
    }
    ~Warnings() { voc::set_deprecation_warning_sink(nullptr); }
};

// Logger name under which the once-per-key log lines are captured.
const char* kLogger = "qavo_vodoziv.utils.id_regulation_legacy_metadata";

}  // namespace

TEST(LegacyRegulationMetadata, PresentCurrentKeyWinsWithoutReport) {
    Warnings warnings;
    core::CapturingSink logs;
    // This key pair is used by no other test, so its once-only log state starts unused here.
    auto cur = voc::metadata_key_name("amends_regulations_t1");
    auto old = voc::metadata_key_name("amends_regulation_t1");
    const std::vector<std::pair<Value, Value>> cases = {
        {Value::array(), Value::array()},
        {nullptr, Value::array()},
        {"PP 1/2020", Value::array({"PP 1/2020"})},
        {Value::array({"UU 1/2020", "PP 2/2021"}), Value::array({"UU 1/2020", "PP 2/2021"})},
    };
    // When the current key is present, its value wins over the old key's "PP 9/2009". A single
    // string is wrapped in a one-element list, and null becomes an empty list.
    for (const auto& [current, expected] : cases) {
        Value meta = Value::object();
        meta[cur.text] = current;
        meta[old.text] = "PP 9/2009";
        EXPECT_EQ(voc::read_amends_regulations(meta, cur, old), expected) << current.dump();
    }
    // Old-key values that are null, empty or false read as an empty list, with no warning and no
    // log.
    for (const Value& legacy : std::vector<Value>{Value(nullptr), Value(""), Value::array(), Value(false)}) {
        Value meta = Value::object();
        meta[old.text] = legacy;
        EXPECT_EQ(voc::read_amends_regulations(meta, cur, old), Value::array());
    }
    EXPECT_EQ(voc::read_amends_regulations(Value::object(), cur, old), Value::array());
    EXPECT_TRUE(warnings.messages.empty());
    EXPECT_TRUE(logs.messages(kLogger).empty());
}

// Each read through the old key warns, giving two warnings for two reads. The logger gets only the
// first text for this key pair.
TEST(LegacyRegulationMetadata, OldKeyWarnsEveryTimeAndLogsOncePerKey) {
    Warnings warnings;
    core::CapturingSink logs;
    auto cur = voc::metadata_key_name("amends_regulations_t2");
    auto old = voc::metadata_key_name("amends_regulation_t2");
    Value meta = {{old.text, "PMK 1/2020"}};
    EXPECT_EQ(voc::read_amends_regulations(meta, cur, old), Value::array({"PMK 1/2020"}));
    EXPECT_EQ(voc::read_amends_regulations({{old.text, Value::array({"a", "b"})}}, cur, old), Value::array({"a", "b"}));
    ASSERT_EQ(warnings.messages.size(), 2u);
    EXPECT_EQ(warnings.messages[0],
              "Metadata key 'amends_regulation_t2' is deprecated and will stop being read in a future release; it was "
              "superseded by 'amends_regulations_t2'. This metadata was produced by an older version of "
              "RAZovivadidaVadadu -- re-parse the source document, or migrate the stored metadata, to keep its value "
              "from being dropped once the fallback is removed.");
    // The single log line is the same text as the first warning.
    EXPECT_EQ(logs.messages(kLogger), std::vector<std::string>{warnings.messages[0]});

    // Another key pair gets its own first log line; the enumeration members show their own form.
    auto element_cur = voc::metadata_key_name(voc::RegulationParserMetadataKey::AMENDS_REGULATIONS);
    auto element_old = voc::metadata_key_name(voc::RegulationParserMetadataKey::AMENDS_REGULATION);
    EXPECT_EQ(element_old.repr, "<RegulationParserMetadataKey.AMENDS_REGULATION: 'regulation_amends_regulation'>");
    voc::read_amends_regulations({{element_old.text, "UU 1/2020"}}, element_cur, element_old);
    EXPECT_EQ(logs.messages(kLogger).size(), 2u);
}

// A current-key value of 5 cannot be made into a list and raises TypeError. A value of 0 is falsy,
// so it reads as an empty list without any conversion.
TEST(LegacyRegulationMetadata, ValueThatCannotBeListedIsATypeError) {
    auto cur = voc::metadata_key_name("c");
    EXPECT_THROW(voc::read_amends_regulations({{"c", 5}}, cur, voc::metadata_key_name("o")), qavo::support::TypeError);
    EXPECT_EQ(voc::read_amends_regulations({{"c", 0}}, cur, voc::metadata_key_name("o")), Value::array());
}
