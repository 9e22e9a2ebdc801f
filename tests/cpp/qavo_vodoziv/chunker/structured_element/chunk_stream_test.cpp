// The chunk operation over elements in parts: the same chunks as the whole-list operation.
#include "qavo_vodoziv/chunker/structured_element/chunk_stream.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/errors.hpp"

namespace se = qavo_vodoziv::chunker::structured_element;
namespace model = qavo_vodoziv::model;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

/// Every chunk of `elements` chunked in parts of `part` elements, as element maps.
Value chunk_in_parts(const se::StructuredElementChunker& chunker, const Value& elements, const Kwargs& kwargs,
                     size_t part) {
    const model::ElementList records = model::Element::from_list_dict(elements);
    auto parts = [&](auto&& take) {
        for (size_t at = 0; at < records.size(); at += part)
            take(model::ElementList(records.begin() + static_cast<std::ptrdiff_t>(at),
                                    records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + part))));
    };
    se::ChunkSurvey survey(chunker, kwargs);
    parts([&](model::ElementList batch) { survey.add(batch); });
    model::ElementList out;
    se::ChunkStream stream(chunker, kwargs, survey, [&](model::Element&& chunk) { out.push_back(std::move(chunk)); });
    // Fresh records for the second pass, as a second reading of the source gives them.
    parts([&](model::ElementList batch) {
        for (auto& e : batch) e.metadata = std::make_shared<model::ElementMetadata>(*e.metadata);
        stream.add(std::move(batch));
    });
    stream.finish();
    EXPECT_EQ(stream.chunks(), out.size());
    return model::Element::to_list_dict(out);
}

Value element(const std::string& text, const std::string& structure, const std::string& source_type, Value extra) {
    Value metadata = {{"source", "doc"}, {"source_type", source_type}, {"loaded_datetime", "2026-01-01 00:00:00"}};
    for (auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

}  // namespace

TEST(ChunkStream, MakesTheChunksOfTheWholeList) {
    std::mt19937 rng(47);
    const std::vector<std::string> words = {"kata", "word", "Pasal", "\xce\xb1\xce\xb2", "x.", "end!", "ask?", "a,", "# mark",
                                            "\n", "\n# inner heading", ". lead", "longlonglonglongword"};
    const std::vector<std::string> structures = {"paragraph", "paragraph", "paragraph", "uncategorized", "title",
                                                 "heading 1", "heading 2", "header",    "table",         "image"};
    auto text_of = [&](size_t n) {
        std::string t;
        for (size_t k = 0; k < n; ++k) t += words[rng() % words.size()] + (rng() % 4 ? " " : "");
        return t;
    };
    se::StructuredElementChunker chunker;
    se::StructuredElementChunker small(std::make_shared<se::RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, 80, 20));
    for (int round = 0; round < 40; ++round) {
        Value elements = Value::array();
        const std::string type = round % 4 == 0 ? "pdf" : "txt";
        const size_t n = 1 + rng() % 60;
        for (size_t i = 0; i < n; ++i) {
            const std::string structure = structures[rng() % (round % 2 ? structures.size() : 4)];
            Value extra = Value::object();
            if (type == "pdf") extra = {{"coordinates", {1, 2, 3, static_cast<int>(i)}}, {"page_number", 1 + i / 7}};
            if (structure == "image") extra["media"] = Value::array({{{"media_id", "m" + std::to_string(i % 3)}}});
            if (structure == "table") extra["raw_table"] = {{"a", "b"}, {text_of(2), text_of(3)}, {"1", "2"}};
            elements.push_back(element(structure == "table" ? "| table |" : text_of(1 + rng() % 90), structure, type,
                                       extra));
        }
        Kwargs kwargs;
        if (round % 3) kwargs.set("file_id", "file-" + std::to_string(round));
        if (round % 5 == 0) kwargs.set("excluded_structures", Value::array({"header"}));
        for (auto* c : {&chunker, &small}) {
            const Value expected = c->chunk(elements, kwargs);
            for (size_t part : {size_t{1}, size_t{3}, n})
                ASSERT_EQ(chunk_in_parts(*c, elements, kwargs, part), expected) << "round " << round << ", parts of " << part;
        }
    }
}

TEST(ChunkStream, RefusesWhatNeedsTheWholeDocument) {
    se::StructuredElementChunker bypass(nullptr, nullptr, true, /*enable_smart_bypass=*/true);
    EXPECT_THROW(se::ChunkSurvey(bypass, Kwargs()), qavo::support::NotImplementedError);
    // Nothing kept: no chunk at all.
    se::StructuredElementChunker chunker;
    Value only_header = Value::array({element("running head", "header", "pdf", Value::object())});
    EXPECT_EQ(chunk_in_parts(chunker, only_header, Kwargs(), 1), Value::array());
}
