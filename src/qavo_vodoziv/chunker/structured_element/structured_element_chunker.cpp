// The structured-element chunker: per-call settings, strategies, marking and tracing,
// heading context and relation metadata.
#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"

#include <algorithm>

#include "qavo_vodoziv/chunker/table/table_chunker.hpp"
#include "qavo_vodoziv/chunker/structured_element/detail/call_kwargs.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/memory.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::structured_element {

using model::Element;
using model::ElementList;
using model::ElementMetadata;
using qavo::support::AttributeError;
using qavo::support::ValueError;
namespace text = qavo::support::text;

// Elements of these structures end a run of text and are never merged into the split text.
const std::set<std::string> NON_TEXT_STRUCTURE = {model::TABLE, model::AUDIO, model::IMAGE, model::VIDEO,
                                                  model::PAGE};
// Titles and headings: the smart bypass splits sections before them.
const std::set<std::string> BOUNDARY_STRUCTURES = {model::TITLE,      "heading",   "heading 1",
                                                   "heading 2",       "heading 3", "heading 4",
                                                   "heading 5",       "heading 6"};
// Used when excluded_structures is absent or null. Of the non-text structures, only tables survive
// by default.
const std::vector<std::string> DEFAULT_EXCLUDED_STRUCTURES = {model::HEADER, model::FOOTER, model::FOOTNOTE,
                                                              model::IMAGE,  model::VIDEO,  model::AUDIO,
                                                              model::PAGE};

namespace {

bool is_non_text(const Element& element) { return NON_TEXT_STRUCTURE.count(element.structure) != 0; }
bool is_boundary(const Element& element) { return BOUNDARY_STRUCTURES.count(element.structure) != 0; }

using detail::optional_int;
using detail::optional_string;
using detail::optional_strings;

using qavo::support::truthy;

/// The element maps of chunks the call owns: texts and metadata moved, not copied, where no
/// other element shares them.
Value take_list_dict(ElementList& elements) {
    Value out = Value::array();
    auto& list = out.get_ref<Value::array_t&>();
    list.reserve(elements.size());
    for (Element& element : elements) {
        // Keys are distinct and room is made first: growing an object copies its values.
        Value map = Value::object();
        auto& entries = map.get_ref<Value::object_t&>();
        // Exactly three keys, so room is reserved before any emplace.
        entries.reserve(3);
        entries.emplace_back("text", std::move(element.text));
        entries.emplace_back("structure", std::move(element.structure));
        // Fields are moved only when this element is the sole owner of its metadata. Shared
        // metadata is dumped, so that its other holders keep their values.
        if (element.metadata.use_count() == 1) {
            ElementMetadata& m = *element.metadata;
            auto& extra = m.extra().get_ref<Value::object_t&>();
            Value meta = Value::object();
            auto& fields = meta.get_ref<Value::object_t&>();
            fields.reserve(3 + extra.size());
            fields.emplace_back("source", std::move(m.source));
            fields.emplace_back("source_type", std::move(m.source_type));
            fields.emplace_back("loaded_datetime", std::move(m.loaded_datetime));
            // Extra keys that repeat the three fixed fields are skipped, so no key appears twice.
            for (auto& [key, value] : extra)
                if (key != "source" && key != "source_type" && key != "loaded_datetime")
                    fields.emplace_back(key, std::move(value));
            entries.emplace_back("metadata", std::move(meta));
        } else {
            entries.emplace_back("metadata", element.metadata->dump());
        }
        list.push_back(std::move(map));
    }
    return out;
}

std::string missing_attribute(const char* owner, const char* name) {
    // Builds a message worded like Python's AttributeError.
    return std::string("'") + owner + "' object has no attribute '" + name + "'";
}

/// The number of "#" characters that mark a structure's line, or 0 for unmarked structures.
size_t mark_length(const std::string& structure) {
    // A title takes one '#', and the structure at HEADING index i takes i + 1.
    if (structure == model::TITLE) return 1;
    for (size_t i = 0; i < model::HEADING.size(); ++i)
        if (model::HEADING[i] == structure) return i + 1;
    return 0;
}

/// The structure a mark line of `hashes` "#" characters stands for.
const std::string& structure_of_mark(size_t hashes) { return hashes == 1 ? model::TITLE : model::HEADING[hashes - 1]; }

/// The number of leading "#" of a mark line (one to seven "#", one blank, then a character that
/// is not whitespace), or 0 when the line is not one.
size_t mark_line_hashes(std::string_view line) {
    size_t k = 0;
    while (k < line.size() && line[k] == '#') ++k;
    // Rejects lines with no '#', more than seven '#', no blank after them, or nothing after the
    // blank. "## Intro" gives 2, while "##Intro", "## " and "#  x" give 0.
    if (k == 0 || k > 7 || k + 1 >= line.size() || line[k] != ' ') return 0;
    unsigned char next = static_cast<unsigned char>(line[k + 1]);
    // ASCII is checked directly. A multi-byte character is decoded, so that whitespace is judged
    // by its code point.
    if (next < 0x80) return text::is_space(next) ? 0 : k;
    return text::is_space(text::code_point_at(line, k + 1)) ? 0 : k;
}

}  // namespace

std::shared_ptr<RecursiveCharacterTextSplitter> default_text_splitter() {
    // Separators are tried in order: first before a heading mark line, then paragraphs, lines,
    // sentence ends, commas and blanks. The empty separator comes last. Chunk size is 1800 and
    // overlap is 360.
    return std::make_shared<RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360);
}

TextSplitterPtr StructuredElementChunker::default_text_splitter_instance() {
    // Built once on first use and shared by every chunker made without a splitter.
    static const TextSplitterPtr instance = default_text_splitter();
    return instance;
}

BaseChunkerPtr StructuredElementChunker::default_table_chunker() {
    static const BaseChunkerPtr instance = std::make_shared<table::TableChunker>();
    return instance;
}

StructuredElementChunker::StructuredElementChunker(TextSplitterPtr text_splitter, BaseChunkerPtr table_chunker,
                                                   bool is_parent_structure_info_included, bool enable_smart_bypass,
                                                   long long small_document_threshold_chars,
                                                   long long medium_document_threshold_chars)
    : text_splitter_(text_splitter ? std::move(text_splitter) : default_text_splitter_instance()),
      table_chunker_(table_chunker ? std::move(table_chunker) : default_table_chunker()),
      is_parent_structure_info_included_(is_parent_structure_info_included),
      enable_smart_bypass_(enable_smart_bypass),
      small_document_threshold_chars_(small_document_threshold_chars),
      medium_document_threshold_chars_(medium_document_threshold_chars) {}

// ---- configuration -------------------------------------------------------------------

TextSplitterPtr StructuredElementChunker::_resolve_text_splitter(
    const std::optional<std::vector<std::string>>& text_separators, std::optional<long long> text_chunk_size,
    std::optional<long long> text_chunk_overlap) const {
    // With no override, the chunker's own splitter is returned without copying it.
    if (!text_separators && !text_chunk_size && !text_chunk_overlap) return text_splitter_;
    // Each missing override is taken from the current splitter. When that splitter reports no
    // value, an AttributeError is thrown, worded like Python's.
    auto separators = text_separators ? text_separators : text_splitter_->separators();
    auto size = text_chunk_size ? text_chunk_size : text_splitter_->chunk_size();
    auto overlap = text_chunk_overlap ? text_chunk_overlap : text_splitter_->chunk_overlap();
    if (!separators) throw AttributeError(missing_attribute("TextSplitter", "_separators"));
    if (!size) throw AttributeError(missing_attribute("TextSplitter", "_chunk_size"));
    if (!overlap) throw AttributeError(missing_attribute("TextSplitter", "_chunk_overlap"));
    // Any override gives a new recursive character splitter, whatever the type of the configured
    // one.
    return std::make_shared<RecursiveCharacterTextSplitter>(*separators, *size, *overlap);
}

BaseChunkerPtr StructuredElementChunker::_resolve_table_chunker(std::optional<long long> table_chunk_size,
                                                                std::optional<long long> table_chunk_overlap,
                                                                const std::optional<std::string>& table_format) const {
    // With no override, the configured table chunker is used as it is.
    if (!table_chunk_size && !table_chunk_overlap && !table_format) return table_chunker_;
    table::TableChunkerSettings current = table::read_table_chunker_settings(*table_chunker_);
    const std::string owner = table_chunker_->class_name();
    // A given value wins. Otherwise the current setting is used, or an AttributeError names the
    // table chunker's class.
    auto pick = [&](auto given, auto fallback, const char* name) {
        if (given) return *given;
        if (!fallback) throw AttributeError(missing_attribute(owner.c_str(), name));
        return *fallback;
    };
    long long size = pick(table_chunk_size, current.chunk_size, "chunk_size");
    long long overlap = pick(table_chunk_overlap, current.chunk_overlap, "chunk_overlap");
    std::string format = pick(table_format, current.table_format, "table_format");
    return std::make_shared<table::TableChunker>(size, overlap, format);
}

ElementList StructuredElementChunker::_filter_elements(
    const ElementList& structured_elements, const std::optional<std::vector<std::string>>& excluded_structures) {
    const std::vector<std::string>& excluded = excluded_structures ? *excluded_structures : DEFAULT_EXCLUDED_STRUCTURES;
    std::set<std::string> excluded_set(excluded.begin(), excluded.end());
    ElementList kept;
    kept.reserve(structured_elements.size());
    for (const Element& element : structured_elements)
        if (excluded_set.count(element.structure) == 0) kept.push_back(element);
    return kept;
}

// ---- the chunk operation ---------------------------------------------------------------

Value StructuredElementChunker::chunk(Value elements, const Kwargs& kwargs) {
    // The reader parses the records and then empties the input Value, so the input and its records
    // are not both held through chunking.
    ElementList chunks = chunk_records(
        [&] {
            ElementList records = Element::from_list_dict(elements);
            elements = Value();
            return records;
        },
        kwargs);
    return take_list_dict(chunks);
}

ElementList StructuredElementChunker::chunk_records(const ElementReader& read, const Kwargs& kwargs) {
    // Keyword errors are raised before the input is read.
    TextSplitterPtr text_splitter =
        _resolve_text_splitter(optional_strings(kwargs, "text_separators"), optional_int(kwargs, "text_chunk_size"),
                               optional_int(kwargs, "text_chunk_overlap"));
    BaseChunkerPtr table_chunker =
        _resolve_table_chunker(optional_int(kwargs, "table_chunk_size"), optional_int(kwargs, "table_chunk_overlap"),
                               optional_string(kwargs, "table_format"));

    bool parent_flag = is_parent_structure_info_included_;
    std::string flag_text = parent_flag ? "True" : "False";
    if (const Value* flag = kwargs.find("is_parent_structure_info_included")) {
        parent_flag = truthy(*flag);
        flag_text = qavo::support::pyfmt::str(*flag);
    }

    // The records are read only once every keyword setting is resolved.
    ElementList kept = read();
    // The default file id is taken from the input texts (excluded elements included) before any
    // pass rewrites them, so the same input always gets the same id.
    std::optional<std::string> file_id;
    {
        const std::optional<std::vector<std::string>> excluded = optional_strings(kwargs, "excluded_structures");
        const std::vector<std::string>& names = excluded ? *excluded : DEFAULT_EXCLUDED_STRUCTURES;
        const std::set<std::string> excluded_set(names.begin(), names.end());
        bool any_kept = false;
        for (const Element& element : kept) any_kept = any_kept || excluded_set.count(element.structure) == 0;
        // With no kept element, the result is empty. The file id is never computed and the
        // enricher is never checked.
        if (!any_kept) return {};
        file_id = optional_string(kwargs, "file_id");
        // The default id digests every input text, excluded elements included.
        if (!file_id) file_id = _default_file_id(kept);
        // Exclusions are removed in place, after the id is taken.
        std::erase_if(kept, [&](const Element& element) { return excluded_set.count(element.structure) != 0; });
    }

    // `kept` is not empty here, because the check above found a kept element.
    ElementMetadata base_metadata = create_base_chunk_metadata(*kept.front().metadata);

    // Chunk enrichment uses `enrich_chunk` unless the caller passes one.
    ChunkEnricher enricher = enrich_chunk;
    if (kwargs.contains("enrich_chunk")) {
        if (auto argument = kwargs.handle<ChunkEnricherArgument>("enrich_chunk")) {
            if (argument->validate) argument->validate();
            enricher = argument->enricher;
        } else if (auto given = kwargs.handle<ChunkEnricher>("enrich_chunk")) {
            enricher = *given;
        } else {
            enricher = nullptr;
        }
        if (!enricher) throw ValueError("enrich_chunk must be a callable function.");
    }

    // The smart bypass may choose a single chunk or heading sections. Otherwise the recursive
    // strategy runs.
    ElementList chunks = enable_smart_bypass_
                             ? _smart_bypass(kept, base_metadata, enricher, *text_splitter, *table_chunker)
                             : _original_chunk(kept, base_metadata, enricher, *text_splitter, *table_chunker);
    // Headings are resolved first, since that pass rewrites texts and may move punctuation between
    // chunks. Relation ids then number the final list.
    _add_hierarchical_element_metadata(chunks, parent_flag);
    _add_chunks_relation_metadata(chunks, *file_id, *text_splitter, *table_chunker, flag_text);
    // The input records go first, so that chunks sharing their metadata own it alone; the
    // metadata values no chunk shares are emptied the cheap way first.
    for (Element& element : kept)
        if (element.metadata.use_count() == 1) qavo::support::release_value(element.metadata->extra());
    kept.clear();
    return chunks;
}

// ---- recursive strategy ----------------------------------------------------------------

ElementList StructuredElementChunker::_original_chunk(std::span<const Element> elements,
                                                      const ElementMetadata& base_metadata,
                                                      const ChunkEnricher& chunk_enricher,
                                                      const TextSplitter& text_splitter,
                                                      BaseChunker& table_chunker) const {
    ElementList chunked_elements;
    size_t run_begin = 0;
    // Chunks the pending run of consecutive text elements, if it has any.
    auto flush_run = [&](size_t run_end) {
        if (run_end > run_begin) {
            ElementList texts =
                _chunk_texts(elements.subspan(run_begin, run_end - run_begin), base_metadata, chunk_enricher, text_splitter);
            std::move(texts.begin(), texts.end(), std::back_inserter(chunked_elements));
        }
    };
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element& element = elements[i];
        if (!is_non_text(element)) continue;
        flush_run(i);
        run_begin = i + 1;
        if (element.structure == model::TABLE) {
            ElementList tables = _chunk_table(element, base_metadata, chunk_enricher, table_chunker);
            std::move(tables.begin(), tables.end(), std::back_inserter(chunked_elements));
        } else {
            // A non-text element other than a table becomes a chunk as it is, sharing its metadata
            // with the input.
            chunked_elements.push_back(element);
        }
    }
    // Chunks the text run left after the last non-text element.
    flush_run(elements.size());
    return chunked_elements;
}

ElementList StructuredElementChunker::_chunk_texts(std::span<const Element> text_elements,
                                                   const ElementMetadata& base_metadata,
                                                   const ChunkEnricher& chunk_enricher,
                                                   const TextSplitter& text_splitter) const {
    MarkedText marked = _combine_elements_text_with_marking(text_elements);
    std::vector<TextPiece> pieces;
    // A splitter that reports offsets gives each piece's position directly.
    if (auto located = text_splitter.split_text_with_offsets(marked.text)) {
        pieces = std::move(*located);
    } else {
        // A splitter that does not report offsets: find each piece from the start of the
        // previous piece's first element on.
        size_t start_idx = 0;
        for (std::string& piece : text_splitter.split_text(marked.text)) {
            // The search starts at the start of the element that held the previous piece.
            // Overlapping pieces can begin before the previous piece ends, so they are still
            // found.
            size_t pos = marked.text.find(piece, marked.offsets[start_idx]);
            if (pos == std::string::npos)
                throw ValueError("Chunk " + qavo::support::pyfmt::repr_str(piece) +
                                 " not found in the provided elements.");
            // start_idx becomes the element holding pos, and it never moves back.
            start_idx = std::max(start_idx, static_cast<size_t>(std::upper_bound(marked.offsets.begin(),
                                                                                 marked.offsets.end(), pos) -
                                                                marked.offsets.begin() - 1));
            pieces.push_back({std::move(piece), pos});
        }
    }
    ElementList chunks;
    chunks.reserve(pieces.size());
    size_t start_idx = 0;
    size_t end_idx = 0;
    for (TextPiece& piece : pieces) {
        std::tie(start_idx, end_idx) = _find_chunk_indices(marked, piece.offset, piece.text.size(), start_idx, end_idx);
        Element chunk(std::move(piece.text), model::UNCATEGORIZED_TEXT, ElementMetadata(base_metadata));
        // The enricher sees the sources from start_idx through end_idx, inclusive.
        chunks.push_back(chunk_enricher(std::move(chunk), text_elements.subspan(start_idx, end_idx - start_idx + 1)));
    }
    return chunks;
}

ElementList StructuredElementChunker::_chunk_table(const Element& table_element, const ElementMetadata& base_metadata,
                                                   const ChunkEnricher& chunk_enricher,
                                                   BaseChunker& table_chunker) const {
    Value input = Value::array();
    input.push_back(table_element.to_dict());
    // The table chunker gets a one-element list and no keywords.
    ElementList pieces = Element::from_list_dict(table_chunker.chunk(std::move(input), Kwargs()));
    // No pieces raises an IndexError worded like Python's.
    if (pieces.empty()) throw qavo::support::IndexError("list index out of range");
    const Value* first_file_id = pieces.front().metadata->find("file_id");
    // Every piece's table_id is the first piece's file_id, or null.
    Value table_id = first_file_id ? *first_file_id : Value(nullptr);
    const Value* raw = table_element.metadata->find("raw_table");
    Value raw_table = raw ? *raw : Value(nullptr);
    ElementList out;
    out.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        Element& piece = pieces[i];
        // Whatever metadata the table chunker set is replaced by a copy of the base metadata.
        piece.metadata = std::make_shared<ElementMetadata>(base_metadata);
        // Only the first piece keeps the table structure and carries raw_table. The rest become
        // uncategorized text.
        if (i == 0)
            piece.metadata->set("raw_table", raw_table);
        else
            piece.structure = model::UNCATEGORIZED_TEXT;
        piece.metadata->set("table_id", table_id);
        out.push_back(chunk_enricher(std::move(piece), std::span<const Element>(&table_element, 1)));
    }
    return out;
}

// ---- smart bypass ----------------------------------------------------------------------

ElementList StructuredElementChunker::_smart_bypass(std::span<const Element> elements,
                                                    const ElementMetadata& base_metadata,
                                                    const ChunkEnricher& chunk_enricher,
                                                    const TextSplitter& text_splitter,
                                                    BaseChunker& table_chunker) const {
    long long total_chars = 0;
    bool has_boundary = false;
    for (const Element& element : elements) {
        total_chars += static_cast<long long>(text::length(element.text));
        has_boundary = has_boundary || is_boundary(element);
    }
    // The thresholds are strict here: with a small threshold of 2000, a text of 1999 gives a
    // single chunk, but 2000 does not.
    if (total_chars < small_document_threshold_chars_)
        return _single_chunk_emit_non_text(elements, base_metadata, chunk_enricher);
    // The heading strategy needs a medium-sized text and at least one title or heading.
    if (total_chars < medium_document_threshold_chars_ && has_boundary)
        return _heading_chunk_emit_non_text(elements, base_metadata, chunk_enricher, text_splitter, table_chunker);
    return _original_chunk(elements, base_metadata, chunk_enricher, text_splitter, table_chunker);
}

ElementList StructuredElementChunker::_single_chunk_emit_non_text(std::span<const Element> elements,
                                                                  const ElementMetadata& base_metadata,
                                                                  const ChunkEnricher& chunk_enricher) const {
    ElementList out;
    // The single chunk holds the marked text of every element, non-text ones included. Non-text
    // elements are then also emitted on their own.
    Element chunk(_combine_elements_text_with_marking(elements).text, model::UNCATEGORIZED_TEXT,
                  ElementMetadata(base_metadata));
    out.push_back(chunk_enricher(std::move(chunk), elements));
    for (const Element& element : elements)
        if (is_non_text(element)) out.push_back(element);
    return out;
}

ElementList StructuredElementChunker::_heading_chunk_emit_non_text(std::span<const Element> elements,
                                                                   const ElementMetadata& base_metadata,
                                                                   const ChunkEnricher& chunk_enricher,
                                                                   const TextSplitter& text_splitter,
                                                                   BaseChunker& table_chunker) const {
    ElementList out;
    for (std::span<const Element> section : _split_by_heading(elements)) {
        MarkedText marked = _combine_elements_text_with_marking(section);
        // A section fits one chunk when its marked length is at most the small threshold. This
        // test is inclusive, unlike the test in `_smart_bypass`.
        ElementList chunks =
            static_cast<long long>(text::length(marked.text)) <= small_document_threshold_chars_
                ? _single_chunk_emit_non_text(section, base_metadata, chunk_enricher)
                : _original_chunk(section, base_metadata, chunk_enricher, text_splitter, table_chunker);
        std::move(chunks.begin(), chunks.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<std::span<const Element>> StructuredElementChunker::_split_by_heading(std::span<const Element> elements) {
    std::vector<std::span<const Element>> sections;
    size_t begin = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        // A section breaks before a boundary element unless the one before it is also a boundary,
        // so stacked headings stay with the text below them. [Title, H1, P, H2, P] gives [Title,
        // H1, P] and [H2, P].
        bool can_split = is_boundary(elements[i]) && i > begin && !is_boundary(elements[i - 1]);
        if (can_split) {
            sections.push_back(elements.subspan(begin, i - begin));
            begin = i;
        }
    }
    // The last section is always pushed, so an empty input gives one empty section.
    sections.push_back(elements.subspan(begin));
    return sections;
}

// ---- marking and tracing ---------------------------------------------------------------

void append_marked_text(std::string& out, const Element& element) {
    size_t hashes = mark_length(element.structure);
    // A marked structure becomes "## text\n". Any other becomes "text\n\n", so paragraphs are
    // split at blank lines.
    if (hashes > 0) {
        out.append(hashes, '#');
        out += ' ';
        out += element.text;
        out += '\n';
    } else {
        out += element.text;
        out += "\n\n";
    }
}

MarkedText StructuredElementChunker::_combine_elements_text_with_marking(std::span<const Element> elements) {
    MarkedText marked;
    size_t total = 0;
    // Reserves 9 extra bytes per element, enough for up to seven '#', a blank and a newline.
    for (const Element& element : elements) total += element.text.size() + 9;
    marked.text.reserve(total);
    marked.offsets.reserve(elements.size() + 1);
    for (const Element& element : elements) {
        // Records each element's start. The final entry pushed after the loop marks the text end,
        // so count is offsets.size() - 1.
        marked.offsets.push_back(marked.text.size());
        append_marked_text(marked.text, element);
    }
    marked.offsets.push_back(marked.text.size());
    return marked;
}

std::pair<size_t, size_t> StructuredElementChunker::_find_chunk_indices(const MarkedText& marked, size_t piece_offset,
                                                                        size_t piece_length, size_t start_idx,
                                                                        size_t end_idx) {
    const size_t count = marked.offsets.size() - 1;
    auto element_at = [&](size_t byte) {
        size_t i = static_cast<size_t>(std::upper_bound(marked.offsets.begin(), marked.offsets.end(), byte) -
                                       marked.offsets.begin());
        // Clamped to the last element, since a byte at or past the final entry lies in no element.
        // Zero elements gives index 0.
        return std::min(i == 0 ? 0 : i - 1, count == 0 ? 0 : count - 1);
    };
    size_t first = element_at(piece_offset);
    // The piece's last byte picks its last element. An empty piece uses its offset.
    size_t last = element_at(piece_offset + (piece_length > 0 ? piece_length - 1 : 0));
    size_t new_start = std::max(start_idx, first);
    size_t new_end = std::max(end_idx, last);
    // With offsets [0, 10, 25, 40] and a piece at 8 of length 10, bytes 8 to 17 give first 0 and
    // last 1. Previous indices (1, 1) then give (1, 1).
    return {std::min(new_start, new_end), new_end};
}

// ---- heading context -------------------------------------------------------------------

ElementList& StructuredElementChunker::_add_hierarchical_element_metadata(ElementList& chunked_elements,
                                                                          bool is_parent_structure_info_included) const {
    // One heading context runs through the whole chunk list, so a heading carries on into later
    // chunks.
    HeadingContext context;
    for (size_t i = 0; i < chunked_elements.size(); ++i)
        add_heading_context(chunked_elements[i], i > 0 ? &chunked_elements[i - 1] : nullptr, context,
                            is_parent_structure_info_included);
    return chunked_elements;
}

void StructuredElementChunker::add_heading_context(Element& chunk, Element* previous, HeadingContext& context,
                                                   bool is_parent_structure_info_included) const {
    std::vector<std::string> excluded;
    // A cheap check skips the line-by-line rewrite for chunks with no possible mark line.
    bool has_mark = !chunk.text.empty() && (chunk.text[0] == '#' || chunk.text.find("\n#") != std::string::npos);
    if (has_mark) {
        std::string rewritten;
        rewritten.reserve(chunk.text.size());
        std::string_view all(chunk.text);
        size_t line_start = 0;
        while (true) {
            size_t line_end = all.find('\n', line_start);
            std::string_view line = all.substr(line_start, line_end == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : line_end - line_start);
            size_t hashes = mark_line_hashes(line);
            if (hashes > 0) {
                const std::string& structure = structure_of_mark(hashes);
                std::string heading(line.substr(hashes + 1));
                excluded.push_back(structure);
                // The context runs in order of arrival. A structure already present takes the new
                // heading, and every entry after it is dropped. Otherwise it is appended. [(title,
                // A), (heading 2, B)] followed by "# C" gives [(title, C)].
                auto it = std::find_if(context.begin(), context.end(),
                                       [&](const auto& entry) { return entry.first == structure; });
                if (it != context.end()) {
                    it->second = heading;
                    context.erase(it + 1, context.end());
                } else {
                    context.emplace_back(structure, heading);
                }
                // The mark line keeps its heading text, without the '#' and the blank.
                rewritten += heading;
            } else {
                rewritten += line;
            }
            if (line_end == std::string_view::npos) break;
            rewritten += '\n';
            line_start = line_end + 1;
        }
        chunk.text = std::move(rewritten);
    }
    // A piece that begins with ". ", "! " or "? " got its punctuation from a split at a sentence
    // end. The mark moves to the previous chunk, and its blank is dropped: "end" and ". Next"
    // become "end." and "Next".
    if (previous != nullptr && chunk.text.size() >= 2 && chunk.text[1] == ' ' &&
        (chunk.text[0] == '.' || chunk.text[0] == '!' || chunk.text[0] == '?')) {
        previous->text += chunk.text[0];
        chunk.text.erase(0, 2);
    }
    // Headings that appear in this chunk itself are not repeated in its prefix.
    chunk.text = _add_parent_structure_info_to_chunk_text(chunk.text, context, excluded,
                                                          is_parent_structure_info_included);
    // Each context heading is written into the chunk's metadata under its structure name.
    for (const auto& [key, heading] : context) chunk.metadata->set(key, heading);
}

std::string StructuredElementChunker::_add_parent_structure_info_to_chunk_text(
    const std::string& chunk, const HeadingContext& chunk_metadata, const std::vector<std::string>& metadata_excluded,
    bool is_parent_structure_info_included) const {
    if (!is_parent_structure_info_included) return chunk;
    std::string prefix;
    for (const auto& [key, heading] : chunk_metadata) {
        if (std::find(metadata_excluded.begin(), metadata_excluded.end(), key) != metadata_excluded.end()) continue;
        prefix += heading;
        prefix += '\n';
    }
    if (prefix.empty()) return chunk;
    // Each heading takes its own line, followed by a blank line. Context [(title, "A"), (heading
    // 2, "B")] gives "A\nB\n\n" before the chunk.
    return prefix + "\n" + chunk;
}

// ---- relation metadata -----------------------------------------------------------------

std::string StructuredElementChunker::_default_file_id(const ElementList& elements) {
    // The joined text is digested a block at a time, never held whole.
    constexpr size_t kBlock = size_t{64} << 10;
    qavo::support::ids::Sha256 digest;
    std::string block;
    block.reserve(kBlock);
    for (size_t i = 0; i < elements.size(); ++i) {
        // Texts are joined with '\n', as the survey digests them.
        if (i) block += '\n';
        const std::string& text = elements[i].text;
        // The block is digested before it would grow past 64 KiB.
        if (block.size() + text.size() > kBlock) {
            digest.update(block);
            block.clear();
        }
        // A text of 64 KiB or more is digested directly, after the block holding its '\n' has been
        // flushed. The digest therefore sees the same bytes, in the same order, as the joined
        // text.
        if (text.size() >= kBlock) digest.update(text);
        else block += text;
    }
    // Digests whatever remains, which may be empty.
    digest.update(block);
    return digest.hex_digest();
}

ElementList& StructuredElementChunker::_add_chunks_relation_metadata(ElementList& chunked_elements,
                                                                     const std::string& file_id,
                                                                     const TextSplitter& text_splitter,
                                                                     const BaseChunker& table_chunker,
                                                                     const std::string& flag_text) {
    const std::string base_chunk_id = _base_chunk_id(file_id, text_splitter, table_chunker, flag_text);
    const size_t n = chunked_elements.size();
    for (size_t i = 0; i < n; ++i)
        set_relation_metadata(*chunked_elements[i].metadata, file_id, base_chunk_id, i, i + 1 < n);
    return chunked_elements;
}

std::string StructuredElementChunker::_base_chunk_id(const std::string& file_id, const TextSplitter& text_splitter,
                                                     const BaseChunker& table_chunker, const std::string& flag_text) {
    table::TableChunkerSettings table_settings = table::read_table_chunker_settings(table_chunker);
    // Absent settings are written as 0 or "". File "f", splitter 1800/360, table 500/50 "md" and
    // flag "True" give "f-StructuredElementChunker-1800-360-500-50-md-True".
    return file_id + "-StructuredElementChunker-" + std::to_string(text_splitter.chunk_size().value_or(0)) + "-" +
           std::to_string(text_splitter.chunk_overlap().value_or(0)) + "-" +
           std::to_string(table_settings.chunk_size.value_or(0)) + "-" +
           std::to_string(table_settings.chunk_overlap.value_or(0)) + "-" + table_settings.table_format.value_or("") +
           "-" + flag_text;
}

void StructuredElementChunker::set_relation_metadata(ElementMetadata& metadata, const std::string& file_id,
                                                     const std::string& base_chunk_id, size_t index, bool has_next) {
    metadata.set("file_id", file_id);
    // Ids count from 1. Index 0 gets "-1", no previous chunk and next chunk "-2".
    metadata.set("chunk_id", base_chunk_id + "-" + std::to_string(index + 1));
    metadata.set("previous_chunk", index > 0 ? Value(base_chunk_id + "-" + std::to_string(index)) : Value(nullptr));
    metadata.set("next_chunk", has_next ? Value(base_chunk_id + "-" + std::to_string(index + 2)) : Value(nullptr));
    metadata.set("parent_chunk", nullptr);
    metadata.set("children_chunk", nullptr);
    // Order is stored as a float, so the first chunk's order is 1.0.
    metadata.set("order", static_cast<double>(index + 1));
}

}  // namespace qavo_vodoziv::chunker::structured_element
