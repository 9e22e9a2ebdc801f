// Frozen settings, keyword filtering, store construction checks and secret redaction.
#include <gtest/gtest.h>

#include "../fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace u = qavo_vodoziv::indexer::utils;
namespace vu = qavo_vodoziv::indexer::vector::utils;
using qavo::support::Kwargs;
using qavo::support::Value;

// dict_to_hashable must give equal values and equal hashes for objects whose keys differ only in
// order, but must tell arrays apart by element order. Here a and c differ only in [1, 2] versus
// [2, 1].
TEST(IndexerUtils, FrozenSettingsIgnoreKeyOrderButNotListOrder) {
    auto a = u::dict_to_hashable(Value::parse(R"({"b": 1, "a": {"y": [1, 2], "x": 3}})"));
    auto b = u::dict_to_hashable(Value::parse(R"({"a": {"x": 3, "y": [1, 2]}, "b": 1})"));
    auto c = u::dict_to_hashable(Value::parse(R"({"a": {"x": 3, "y": [2, 1]}, "b": 1})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == c);
    Value nested = Value::parse(R"({"a": [1, {"b": 2}], "e": {}})");
    // A round trip through hashable_to_dict must return the input unchanged, including an array
    // that holds an object and an empty object. A plain string passes through as itself.
    EXPECT_EQ(u::hashable_to_dict(u::dict_to_hashable(nested)), nested);
    EXPECT_EQ(u::hashable_to_dict(u::dict_to_hashable("text")), "text");
}

TEST(IndexerUtils, FilterKeepsDeclaredNamesAndNamesMissingOnes) {
    ds::Signature ctor{{ds::required("self"), ds::required("index_name"), ds::optional("options"), ds::var_keyword()},
                       false, true};
    Kwargs kw(Value{{"index_name", "i"}, {"other", 1}});
    // "other" is dropped even though the signature ends in var_keyword, so filtering keeps only
    // names declared in the signature.
    EXPECT_EQ(u::filter_kwargs_by_signature(ctor, kw).values(), (Value{{"index_name", "i"}}));

    // Each case lacks index_name. The message shows the missing, required and provided names in
    // Python set notation, and shows an empty provided set as set().
    struct Case {
        Value given;
        std::string message;
    } cases[] = {
        {Value{{"options", 2}},
         "Missing required parameters: {'index_name'}. Required parameters: {'index_name'}, Provided: {'options'}"},
        {Value::object(), "Missing required parameters: {'index_name'}. Required parameters: {'index_name'}, Provided: set()"},
    };
    for (const auto& c : cases) {
        try {
            u::filter_kwargs_by_signature(ctor, Kwargs(c.given));
            // Reaching this line means no ValueError was thrown; the dumped input names the
            // failing case.
            ADD_FAILURE() << c.given.dump();
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    ds::Signature bound{{ds::required("self"), ds::optional("a")}, true, false};
    // Only an unknown name is given and a is optional, so the result is empty rather than an
    // error.
    EXPECT_TRUE(u::filter_kwargs_by_signature(bound, Kwargs(Value{{"zzz", 1}})).empty());
    auto [sig, valid] = u::_get_signature_and_valid_params(ctor);
    // The valid names leave out self but include kwargs, which is the name the var_keyword entry
    // is reported under.
    EXPECT_EQ(valid, (std::set<std::string>{"index_name", "options", "kwargs"}));
    // Only index_name counts as required: options is optional, and neither self nor kwargs is
    // listed.
    EXPECT_EQ(u::_get_required_params(sig, valid), (std::set<std::string>{"index_name"}));
}

TEST(IndexerUtils, CreateDatastoreInstanceValidatesAndWiresTheInvoker) {
    auto state = std::make_shared<qavo::testing::FakeStoreState>();
    auto cls = qavo::testing::fake_store_class(state);
    auto invoker = std::make_shared<qavo::testing::FakeEmbedder>();
    try {
        // "foo" is valid for neither the class constructor nor with_vector, and the message lists
        // both valid sets.
        vu::create_datastore_instance(invoker, Value{{"name", "i"}, {"foo", 1}}, *cls);
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid parameters for FakeDataStore or with_vector(): {'foo'}. Valid parameters for datastore "
                     "class: {'name', 'options'}. Valid parameters for with_vector(): {'em_invoker'}");
    }
    // Zero constructions shows that validation runs before the store's constructor is called.
    EXPECT_EQ(state->constructed, 0);

    // A caller's own "em_invoker" entry is replaced by the built invoker.
    auto store = vu::create_datastore_instance(invoker, Value{{"name", "i"}, {"em_invoker", "mine"}}, *cls);
    // The store's vector capability holds the invoker passed in, not the caller's "mine".
    EXPECT_EQ(store->vector()->em_invoker(), invoker);
    EXPECT_NE(store->fulltext(), nullptr);

    // Copies the class description, so that resetting with_vector leaves cls as it was for later
    // calls.
    auto no_vector = std::make_shared<ds::DataStoreClass>(*cls);
    no_vector->with_vector.reset();
    try {
        vu::create_datastore_instance(invoker, Value{{"name", "i"}}, *no_vector);
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "FakeDataStore must have a 'with_vector' method");
    }

    auto open = std::make_shared<ds::DataStoreClass>(*cls);
    // A var_keyword on the constructor lets any extra name through. Instead of failing, the call
    // logs that **kwargs is accepted.
    open->init.params.push_back(ds::var_keyword());
    // The sink is created before the call so that it captures the log line.
    qavo::platform::qavo_core::CapturingSink sink;
    vu::create_datastore_instance(invoker, Value{{"name", "i"}, {"anything", 1}}, *open);
    EXPECT_TRUE(sink.contains("Data store class FakeDataStore or with_vector() method accepts **kwargs"));
}

TEST(IndexerUtils, RedactionRemovesSecretsAtEveryDepth) {
    Value given = Value::parse(R"({
        "model_id": "openai/text-embedding-3-small",
        "credentials": {"api_key": "sk"},
        "api_key": "sk2",
        "config": {"base_url": "https://x", "api_key": "sk3", "max_tokens": 5,
                   "headers": {"Authorization": "Bearer t", "X-Api-Key": "k", "Accept": "json"},
                   "auth": {"token": "t"}, "clients": [{"secret": "s", "name": "n"}],
                   "password": "p", "access_token": "a", "key": "k", "dimensions": 8}})");
    // The expected value shows that credentials, auth, secret, password, access_token, key, the
    // Authorization and X-Api-Key headers and every api_key are all removed. This holds at top
    // level, in nested objects and in objects inside arrays, while the other keys keep their
    // values.
    Value redacted = vu::redact_em_invoker_kwargs(given);
    EXPECT_EQ(redacted, Value::parse(R"({
        "model_id": "openai/text-embedding-3-small",
        "config": {"base_url": "https://x", "max_tokens": 5, "headers": {"Accept": "json"},
                   "clients": [{"name": "n"}], "dimensions": 8}})"));
    EXPECT_TRUE(given.contains("credentials"));  // the caller's map is untouched
    // A map with nothing to redact comes back equal to the input.
    EXPECT_EQ(vu::redact_em_invoker_kwargs(Value{{"model_id", "m"}}), (Value{{"model_id", "m"}}));
}
