// The chunk operation over elements in parts: the same chunks as the whole-list operation.
#include "qavo_vodoziv/chunker/structured_element/chunk_stream.hpp"

#include <gtest/gtest.h>

#include <random>

#include "qavo_vodoziv/chunker/table/table_chunker.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace se = qavo_vodoziv::chunker::structured_element;
namespace model = qavo_vodoziv::model;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

/// Every chunk of `elements` chunked in parts of `part` elements, as element maps. With
/// `text_part`, each text element comes alone with its text in parts of about that many bytes.
Value chunk_in_parts(const se::StructuredElementChunker& chunker, const Value& elements, const Kwargs& kwargs,
                     size_t part, size_t text_part = 0) {
    // Both passes below slice this same parsed list, so the survey and the stream see identical
    // input.
    const model::ElementList records = model::Element::from_list_dict(elements);
    // Feeds the records either as whole batches to `take`, or one element at a time with its text
    // in pieces to `take_text`. It runs twice with the same slicing: once for the survey, once for
    // the stream.
    auto parts = [&](auto&& take, auto&& take_text) {
        // The last batch may be short: 7 records in parts of 3 give batches of 3, 3 and 1.
        for (size_t at = 0; at < records.size(); at += part) {
            model::ElementList batch(records.begin() + static_cast<std::ptrdiff_t>(at),
                                     records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + part)));
            // With text_part 0 the batches go through whole. Otherwise `part` only sets the outer
            // loop, since every element goes on alone.
            if (text_part == 0) {
                take(std::move(batch));
                continue;
            }
            for (auto& e : batch) {
                // Tables and images are never cut as text. Each goes as a one-element batch.
                if (e.structure == "table" || e.structure == "image") {
                    take(model::ElementList{e});
                    continue;
                }
                std::vector<std::string_view> pieces;
                // An empty text yields no pieces, but begin_text and end_text are still called for
                // it.
                for (size_t b = 0; b < e.text.size();) {
                    size_t end = qavo::support::text::floor_char_boundary(e.text, std::min(e.text.size(), b + text_part));
                    // When the floor boundary does not move past b (a piece size smaller than the
                    // character at b, e.g. text_part 1), the ceiling of b+1 takes the whole
                    // character so the loop always advances.
                    if (end <= b) end = qavo::support::text::ceil_char_boundary(e.text, b + 1);
                    // Pieces are views into e.text, so they are valid only while the batch holding
                    // e lives.
                    pieces.push_back(std::string_view(e.text).substr(b, end - b));
                    b = end;
                }
                take_text(e, pieces);
            }
        }
    };
    // The survey sees every element before the stream exists. The stream is then constructed from
    // it.
    se::ChunkSurvey survey(chunker, kwargs);
    parts([&](model::ElementList batch) { survey.add(batch); },
          [&](const model::Element& e, const std::vector<std::string_view>& pieces) {
              // The text element starts empty, keeping the original's structure and metadata. Its
              // text arrives through append_text and is closed by end_text.
              survey.begin_text(model::Element(std::string(), e.structure, e.metadata));
              for (auto p : pieces) survey.append_text(p);
              survey.end_text();
          });
    model::ElementList out;
    // Each chunk is moved into `out` as the stream emits it.
    se::ChunkStream stream(chunker, survey, [&](model::Element&& chunk) { out.push_back(std::move(chunk)); });
    // Fresh records for the second pass, as a second reading of the source gives them.
    parts(
        [&](model::ElementList batch) {
            // Copying an Element copies only the metadata pointer. A new metadata object keeps the
            // stream from sharing metadata with the records the survey saw.
            for (auto& e : batch) e.metadata = std::make_shared<model::ElementMetadata>(*e.metadata);
            stream.add(std::move(batch));
        },
        [&](const model::Element& e, const std::vector<std::string_view>& pieces) {
            stream.begin_text(model::Element(std::string(), e.structure,
                                             std::make_shared<model::ElementMetadata>(*e.metadata)));
            for (auto p : pieces) stream.append_text(p);
            stream.end_text();
        });
    // finish emits whatever is still held. The count reported by chunks() must equal the chunks
    // collected.
    stream.finish();
    EXPECT_EQ(stream.chunks(), out.size());
    // Converts back to element maps so the result compares directly with chunk()'s output.
    return model::Element::to_list_dict(out);
}

// Keys in `extra` are added to the metadata or replace the defaults.
Value element(const std::string& text, const std::string& structure, const std::string& source_type, Value extra) {
    Value metadata = {{"source", "doc"}, {"source_type", source_type}, {"loaded_datetime", "2026-01-01 00:00:00"}};
    for (auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

}  // namespace

TEST(ChunkStream, MakesTheChunksOfTheWholeList) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(47);
    // The words mix heading marks, newlines, sentence endings and a long word so that every
    // separator of the splitters gets hit.
    const std::vector<std::string> words = {"kata", "word", "Pasal", "\xce\xb1\xce\xb2", "x.", "end!", "ask?", "a,", "# mark",
                                            "\n", "\n# inner heading", ". lead", "longlonglonglongword"};
    // "paragraph" is listed three times to make it the most frequent. The first four entries are
    // the only ones used on even rounds.
    const std::vector<std::string> structures = {"paragraph", "paragraph", "paragraph", "uncategorized", "title",
                                                 "heading 1", "heading 2", "header",    "table",         "image"};
    auto text_of = [&](size_t n) {
        std::string t;
        for (size_t k = 0; k < n; ++k) t += words[rng() % words.size()] + (rng() % 4 ? " " : "");
        return t;
    };
    se::StructuredElementChunker chunker;
    // Size 80 and overlap 20 force many cuts, so pieces often cross element and batch boundaries.
    se::StructuredElementChunker small(std::make_shared<se::RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, 80, 20));
    for (int round = 0; round < 40; ++round) {
        Value elements = Value::array();
        // Every fourth round is a pdf with coordinates and pages. Page is 1 + i/7, so elements 0
        // to 6 are on page 1 and element 7 starts page 2.
        const std::string type = round % 4 == 0 ? "pdf" : "txt";
        const size_t n = 1 + rng() % 60;
        for (size_t i = 0; i < n; ++i) {
            // Even rounds draw from the four text structures only. Odd rounds may add headings,
            // headers, tables and images.
            const std::string structure = structures[rng() % (round % 2 ? structures.size() : 4)];
            Value extra = Value::object();
            if (type == "pdf") extra = {{"coordinates", {1, 2, 3, static_cast<int>(i)}}, {"page_number", 1 + i / 7}};
            // Media ids cycle m0, m1, m2, so the same media id recurs across elements.
            if (structure == "image") extra["media"] = Value::array({{{"media_id", "m" + std::to_string(i % 3)}}});
            if (structure == "table") extra["raw_table"] = {{"a", "b"}, {text_of(2), text_of(3)}, {"1", "2"}};
            elements.push_back(element(structure == "table" ? "| table |" : text_of(1 + rng() % 90), structure, type,
                                       extra));
        }
        Kwargs kwargs;
        // Rounds divisible by 3 leave file_id unset, so the default file id is used as well.
        if (round % 3) kwargs.set("file_id", "file-" + std::to_string(round));
        // Every fifth round excludes headers explicitly.
        if (round % 5 == 0) kwargs.set("excluded_structures", Value::array({"header"}));
        for (auto* c : {&chunker, &small}) {
            const Value expected = c->chunk(elements, kwargs);
            // Parts of 1, 3 and n: single elements, short batches, and one batch holding
            // everything.
            for (size_t part : {size_t{1}, size_t{3}, n})
                ASSERT_EQ(chunk_in_parts(*c, elements, kwargs, part), expected) << "round " << round << ", parts of " << part;
            // Texts in parts, cut anywhere between characters: a separator may straddle two.
            for (size_t text_part : {size_t{1}, size_t{7}, size_t{100}})
                ASSERT_EQ(chunk_in_parts(*c, elements, kwargs, 1, text_part), expected)
                    << "round " << round << ", texts in parts of " << text_part;
        }
    }
}

TEST(ChunkStream, RefusesWhatNeedsTheWholeDocument) {
    // With smart bypass on, the survey constructor itself throws.
    se::StructuredElementChunker bypass(nullptr, nullptr, true, /*enable_smart_bypass=*/true);
    EXPECT_THROW(se::ChunkSurvey(bypass, Kwargs()), qavo::support::NotImplementedError);
    // Nothing kept: no chunk at all.
    se::StructuredElementChunker chunker;
    Value only_header = Value::array({element("running head", "header", "pdf", Value::object())});
    // The header is left out by default, so both the batch form and the text-in-pieces form give
    // no chunk.
    EXPECT_EQ(chunk_in_parts(chunker, only_header, Kwargs(), 1), Value::array());
    EXPECT_EQ(chunk_in_parts(chunker, only_header, Kwargs(), 1, 4), Value::array());
    // A text in parts is never whole: an enricher that may read it, or one that reads the
    // elements' texts (a transcript's), cannot have it.
    auto metadata = std::make_shared<model::ElementMetadata>("doc", "audio", "2026-01-01 00:00:00");
    se::ChunkSurvey survey(chunker, Kwargs());
    se::ChunkStream stream(chunker, survey, [](model::Element&&) {});
    // An audio source is refused as soon as its text begins.
    EXPECT_THROW(stream.begin_text(model::Element(std::string(), "paragraph", metadata)),
                 qavo::support::NotImplementedError);
    Kwargs own;
    // A caller's own enricher, registered under "enrich_chunk", makes even a plain "txt" text in
    // pieces be refused.
    own.set_handle("enrich_chunk",
                   std::make_shared<se::ChunkEnricher>([](model::Element c, std::span<const model::Element>) { return c; }));
    se::ChunkSurvey own_survey(chunker, own);
    se::ChunkStream own_stream(chunker, own_survey, [](model::Element&&) {});
    metadata->source_type = "txt";
    EXPECT_THROW(own_stream.begin_text(model::Element(std::string(), "paragraph", metadata)),
                 qavo::support::NotImplementedError);
}

TEST(ChunkStream, TableHeldAsJsonTextMakesTheTableChunkersPieces) {
    std::mt19937 rng(7);
    // The cells include pipes, a newline, an empty cell and padded spaces, which exercise cell
    // escaping in both paths.
    const std::vector<std::string> cells = {"1", "22", "-3", "4.50", "0.125", "nama", "kota besar", "a|b", "baris\nbaru",
                                            "\xce\xb1\xce\xb2\xce\xb3", "", "  spasi  "};
    size_t streamed = 0;
    for (int round = 0; round < 30; ++round) {
        const size_t cols = 1 + rng() % 6, rows = 2 + rng() % 80;
        Value grid = Value::array();
        for (size_t r = 0; r < rows; ++r) {
            Value row = Value::array();
            // Half the cells come from the first five short values, so the tables are more uniform
            // and more likely to fit the size settings.
            for (size_t c = 0; c < cols; ++c) row.push_back(cells[(rng() % 2 ? rng() % 5 : rng() % cells.size())]);
            grid.push_back(row);
        }
        Value extra = {{"raw_table", grid}};
        if (round % 3 == 1) extra["upper_table_caption"] = "Tabel 1. Data kota";
        if (round % 4 == 2) extra["lower_table_caption"] = "Sumber: survei";
        Value table = element("| rendered by the loader |", "table", "csv", extra);
        Value elements = Value::array();
        if (round % 2) elements.push_back(element("Before the table.", "paragraph", "csv", Value::object()));
        elements.push_back(table);
        if (round % 5 == 0) elements.push_back(element("After it.", "paragraph", "csv", Value::object()));

        // Table chunk size 100 to 499 and overlap 0 to 29 vary whether and where the table is
        // split.
        auto tables = std::make_shared<qavo_vodoziv::chunker::table::TableChunker>(100 + rng() % 400, rng() % 30);
        // Default text splitter, custom table chunker. The expected chunks come from the ordinary
        // whole-list call.
        se::StructuredElementChunker chunker(nullptr, tables);
        Kwargs kwargs;
        kwargs.set("file_id", "f");
        const Value expected = chunker.chunk(elements, kwargs);

        // The table without its grid, the grid as JSON text beside it.
        const std::string json = grid.dump();
        model::ElementList records = model::Element::from_list_dict(elements);
        model::ElementMetadataPtr table_metadata;
        for (auto& e : records)
            if (e.structure == "table") {
                // Each round has one table. Its grid is removed, and table_metadata keeps that
                // element's metadata for the table stream.
                e.metadata->erase("raw_table");
                table_metadata = e.metadata;
            }
        const qavo_vodoziv::chunker::table::TableChunkStream stream_of_table(*tables, json, *table_metadata);
        if (!stream_of_table.streams()) {
            // The whole list then has at most one paragraph before, one after and the table
            // itself, so no more than 3 chunks.
            EXPECT_LE(expected.size(), 3u) << "round " << round;  // it fits one chunk: chunked whole
            continue;
        }
        ++streamed;
        se::ChunkSurvey survey(chunker, kwargs);
        // The survey gets all records in one call, the table among them without its grid.
        survey.add(records);
        model::ElementList out;
        se::ChunkStream stream(chunker, survey, [&](model::Element&& chunk) { out.push_back(std::move(chunk)); });
        for (auto& e : records) {
            // The table goes in as the table chunker's stream. "GRID" is what chunks get as
            // raw_table in place of the grid.
            if (e.structure == "table") stream.add_table_stream(stream_of_table, e.metadata, "GRID");
            else stream.add({e});
        }
        stream.finish();
        Value got = model::Element::to_list_dict(out);
        for (auto& chunk : got)
            if (chunk["metadata"].contains("raw_table")) {
                // Each chunk that carries raw_table must carry the placeholder. Putting the grid
                // back makes it comparable with the whole-list result.
                EXPECT_EQ(chunk["metadata"]["raw_table"], "GRID");
                chunk["metadata"]["raw_table"] = grid;
            }
        ASSERT_EQ(got, expected) << "round " << round;
    }
    // At least 21 of the 30 rounds must really stream, so the comparison is not mostly skipped.
    EXPECT_GT(streamed, 20u);
}
