// The structured-element chunk operation over elements that come in parts.
#include "qavo_vodoziv/chunker/structured_element/chunk_stream.hpp"

#include <algorithm>

#include "qavo_vodoziv/chunker/structured_element/detail/call_kwargs.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::chunker::structured_element {

using model::Element;
using model::ElementList;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

using detail::optional_int;
using detail::optional_string;
using detail::optional_strings;

// Table, audio, image, video and page elements each end a run of text elements and are never
// merged into its text.
bool is_non_text(const Element& element) { return NON_TEXT_STRUCTURE.count(element.structure) != 0; }

/// The marked text of `element` (whose text is aside) is `first`, its text, then `second`.
std::pair<std::string, std::string> marks_around(const Element& element) {
    Element probe(std::string(1, '\x01'), element.structure, element.metadata);
    std::string marked;
    append_marked_text(marked, probe);
    // The marks never contain byte 0x01, so the first find is the probe's own text.
    const size_t at = marked.find('\x01');
    return {marked.substr(0, at), marked.substr(at + 1)};
}

const RecursiveCharacterTextSplitter* recursive_splitter(const ChunkCallSettings& settings) {
    // Only the recursive character splitter offers the separator survey and the piecewise stream
    // that both passes use.
    const auto* splitter = dynamic_cast<const RecursiveCharacterTextSplitter*>(settings.text_splitter.get());
    if (splitter == nullptr)
        throw qavo::support::NotImplementedError("chunking in parts needs the recursive character text splitter");
    return splitter;
}

}  // namespace

ChunkCallSettings ChunkCallSettings::read(const StructuredElementChunker& chunker, const Kwargs& kwargs) {
    // The smart bypass is refused before anything else is read.
    if (chunker.enable_smart_bypass())
        throw qavo::support::NotImplementedError("the smart bypass measures the whole document: it cannot chunk in parts");
    ChunkCallSettings s;
    // The splitter and table chunker are resolved from the same keywords, and in the same way, as
    // `chunk_records` resolves them.
    s.text_splitter = chunker._resolve_text_splitter(optional_strings(kwargs, "text_separators"),
                                                     optional_int(kwargs, "text_chunk_size"),
                                                     optional_int(kwargs, "text_chunk_overlap"));
    s.table_chunker = chunker._resolve_table_chunker(optional_int(kwargs, "table_chunk_size"),
                                                     optional_int(kwargs, "table_chunk_overlap"),
                                                     optional_string(kwargs, "table_format"));
    s.parent_flag = chunker.is_parent_structure_info_included();
    // flag_text goes into the base chunk id. A given keyword is written with Python's str, so 1
    // gives "1" and not "True".
    s.flag_text = s.parent_flag ? "True" : "False";
    if (const Value* flag = kwargs.find("is_parent_structure_info_included")) {
        s.parent_flag = qavo::support::truthy(*flag);
        s.flag_text = qavo::support::pyfmt::str(*flag);
    }
    const auto excluded = optional_strings(kwargs, "excluded_structures");
    // An absent or null excluded_structures falls back to the default exclusions.
    const std::vector<std::string>& names = excluded ? *excluded : DEFAULT_EXCLUDED_STRUCTURES;
    s.excluded = std::set<std::string>(names.begin(), names.end());
    s.file_id = optional_string(kwargs, "file_id");
    s.enricher = enrich_chunk;
    if (kwargs.contains("enrich_chunk")) {
        if (auto argument = kwargs.handle<ChunkEnricherArgument>("enrich_chunk")) {
            // Here the caller's check runs as soon as the settings are read, before any element is
            // seen.
            if (argument->validate) argument->validate();
            s.enricher = argument->enricher;
        } else if (auto given = kwargs.handle<ChunkEnricher>("enrich_chunk")) {
            s.enricher = *given;
        } else {
            // A keyword of another type leaves no enricher, and the ValueError below follows. An
            // empty function from either handle fails the same way.
            s.enricher = nullptr;
        }
        if (!s.enricher) throw qavo::support::ValueError("enrich_chunk must be a callable function.");
        // Any caller-given enricher turns off the element-in-parts and JSON-table paths of the
        // stream.
        s.default_enricher = false;
    }
    return s;
}

// ---- survey ----------------------------------------------------------------------------

ChunkSurvey::ChunkSurvey(const StructuredElementChunker& chunker, const Kwargs& kwargs)
    : settings_(ChunkCallSettings::read(chunker, kwargs)), splitter_(recursive_splitter(settings_)) {
    // A digest is kept only when no file_id was given. The stream reads it for the default id.
    if (!settings_.file_id) digest_ = std::make_unique<qavo::support::ids::Sha256>();
}

void ChunkSurvey::add(const ElementList& elements) {
    for (const Element& element : elements) {
        if (digest_) {
            // Texts are joined with "\n", as `_default_file_id` joins them, so both operations
            // derive the same id.
            if (!first_text_) digest_->update("\n");
            digest_->update(element.text);
            first_text_ = false;
        }
        // Excluded elements are digested but not counted and not split.
        if (settings_.excluded.count(element.structure)) continue;
        ++kept_;
        if (is_non_text(element)) {
            // Every non-text element closes a run, an empty one too. This keeps `runs_` in step
            // with the stream's own run count.
            close_run();
            continue;
        }
        // A survey is opened lazily at the first text element of each run.
        if (!run_) run_ = std::make_unique<RecursiveCharacterTextSplitter::SeparatorSurvey>(*splitter_);
        marked_.clear();
        // Each element's marked text is fed exactly as the stream will feed it in the second pass.
        append_marked_text(marked_, element);
        run_->add(marked_);
    }
}

void ChunkSurvey::begin_text(const Element& element) {
    if (is_non_text(element)) throw qavo::support::ValueError("only a text element can come in parts");
    if (digest_) {
        // Only the joining "\n" is digested here. The text itself is digested part by part in
        // `append_text`, even when the element is excluded.
        if (!first_text_) digest_->update("\n");
        first_text_ = false;
    }
    text_kept_ = settings_.excluded.count(element.structure) == 0;
    if (!text_kept_) return;
    ++kept_;
    if (!run_) run_ = std::make_unique<RecursiveCharacterTextSplitter::SeparatorSurvey>(*splitter_);
    auto [first, second] = marks_around(element);
    // The leading mark goes in now. The trailing mark is kept for `end_text`.
    run_->add(first);
    text_end_ = std::move(second);
}

void ChunkSurvey::append_text(std::string_view part) {
    if (digest_) digest_->update(part);
    // When text_kept_ is set, `begin_text` has made sure run_ exists.
    if (text_kept_) run_->add(part);
}

void ChunkSurvey::end_text() {
    if (text_kept_) run_->add(text_end_);
    text_kept_ = false;
}

void ChunkSurvey::close_run() {
    // A run with no text elements records a default first separator, so each close adds exactly
    // one entry.
    runs_.push_back(run_ ? run_->result() : RecursiveCharacterTextSplitter::FirstSeparator{});
    run_.reset();
}

// ---- stream ----------------------------------------------------------------------------

ChunkStream::ChunkStream(const StructuredElementChunker& chunker, ChunkSurvey& survey, ChunkSink sink)
    : chunker_(chunker), settings_(survey.settings_), splitter_(survey.splitter_), sink_(std::move(sink)) {
    // Closes the final run, so `runs_` has one entry for each run the stream will open, indexed by
    // `next_run_`.
    survey.close_run();  // the last run
    runs_ = std::move(survey.runs_);
    // The survey's constructor made a digest whenever file_id is absent.
    file_id_ = settings_.file_id ? *settings_.file_id : survey.digest_->hex_digest();
    base_chunk_id_ = StructuredElementChunker::_base_chunk_id(file_id_, *settings_.text_splitter,
                                                              *settings_.table_chunker, settings_.flag_text);
}

void ChunkStream::add(ElementList elements) {
    for (Element& element : elements) add_element(std::move(element));
    // The window is trimmed once per batch, not once per element.
    drop_passed();
}

void ChunkStream::drop_passed() {
    // What the splitter handed on so far has left the window.
    const size_t drop = std::min(start_idx_, window_first_ + window_.size()) - window_first_;
    if (drop > 0 && drop * 2 >= window_.size()) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
        offsets_.erase(offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(drop));
        window_first_ += drop;
    }
}

void ChunkStream::add_element(Element&& element) {
    if (settings_.excluded.count(element.structure)) return;
    // The base metadata comes from the first kept element, as `chunk_records` takes it from
    // `kept.front()`.
    if (!base_) base_ = std::make_unique<model::ElementMetadata>(create_base_chunk_metadata(*element.metadata));
    if (is_non_text(element)) {
        close_run();
        if (element.structure == model::TABLE) {
            // A table is chunked whole, as in the whole-list operation, and each of its chunks
            // then takes the heading and relation pass.
            add_table_chunks(chunker_._chunk_table(element, *base_, settings_.enricher, *settings_.table_chunker));
        } else {
            // Other non-text elements become chunks as they are.
            finish_chunk(std::move(element));
        }
        return;
    }
    // Opens a stream for this run if none is open.
    start_run();
    marked_.clear();
    append_marked_text(marked_, element);
    window_.push_back(std::move(element));
    // The new last entry starts at the previous text end. `append_marked` then moves it to the new
    // end: [0] becomes [0, 0], and then [0, 10] after 10 bytes.
    offsets_.push_back(offsets_.back());
    append_marked(marked_);
}

void ChunkStream::start_run() {
    if (stream_) return;
    // The run's first separator comes from the survey. Past the surveyed runs, the default
    // separator is used.
    const auto first = next_run_ < runs_.size() ? runs_[next_run_] : RecursiveCharacterTextSplitter::FirstSeparator{};
    stream_ = std::make_unique<RecursiveCharacterTextSplitter::Stream>(
        *splitter_, first, [this](size_t offset, std::string_view piece) { on_piece(offset, piece); });
    // A fresh run's text starts at byte 0, with no elements yet.
    offsets_.assign(1, 0);
}

void ChunkStream::append_marked(std::string_view text) {
    // The window's last element ends where the text so far ends.
    offsets_.back() += text.size();
    // The window and its offsets are brought up to date before the text goes on, so any piece the
    // stream reports can be traced to its sources.
    stream_->append(text);
}

void ChunkStream::begin_text(Element element) {
    // The caller's enricher would see this element without its text, so it is refused.
    if (!settings_.default_enricher)
        throw qavo::support::NotImplementedError("an element in parts cannot be handed to the caller's enricher");
    const std::string& type = element.metadata->source_type;
    if (type == model::AUDIO || type == model::VIDEO)
        throw qavo::support::NotImplementedError("the chunks of a transcript need its elements' texts whole");
    if (is_non_text(element)) throw qavo::support::ValueError("only a text element can come in parts");
    text_kept_ = settings_.excluded.count(element.structure) == 0;
    if (!text_kept_) return;
    if (!base_) base_ = std::make_unique<model::ElementMetadata>(create_base_chunk_metadata(*element.metadata));
    start_run();
    auto [first, second] = marks_around(element);
    text_end_ = std::move(second);
    // The window keeps the element without its text. That is why enrichers that read source texts
    // are refused above.
    element.text.clear();
    window_.push_back(std::move(element));
    offsets_.push_back(offsets_.back());
    append_marked(first);
}

void ChunkStream::append_text(std::string_view part) {
    if (text_kept_) append_marked(part);
}

void ChunkStream::end_text() {
    if (!text_kept_) return;
    append_marked(text_end_);
    text_kept_ = false;
    // The window is trimmed only once the whole element has come, since its entry must stay while
    // its parts arrive.
    drop_passed();
}

void ChunkStream::add_table_chunks(ElementList chunks) {
    // Each ready-made chunk still takes the heading and relation pass.
    for (Element& chunk : chunks) finish_chunk(std::move(chunk));
}

void ChunkStream::add_table_stream(const table::TableChunkStream& table, const model::ElementMetadataPtr& metadata,
                                   const Value& raw_table) {
    if (!settings_.default_enricher)
        throw qavo::support::NotImplementedError("a table held as JSON text cannot be handed to the caller's enricher");
    // An excluded table adds nothing, and it does not close the text run either.
    if (settings_.excluded.count(model::TABLE)) return;
    if (!base_) base_ = std::make_unique<model::ElementMetadata>(create_base_chunk_metadata(*metadata));
    // A table ends the text run, as any non-text element does.
    close_run();
    // The source element the enricher sees: the table with its own metadata, its grid aside.
    const Element source(std::string(), model::TABLE, metadata);
    bool first = true;
    table.pieces([&](std::string&& text, bool) {
        // Each piece starts from its own copy of the base metadata. The first piece keeps the
        // table structure and carries raw_table, and later pieces become uncategorized text, as in
        // `_chunk_table`.
        Element piece(std::move(text), model::TABLE, model::ElementMetadata(*base_));
        if (first) piece.metadata->set("raw_table", raw_table);
        else piece.structure = model::UNCATEGORIZED_TEXT;
        // Every piece of the table gets the same table_id.
        piece.metadata->set("table_id", table.table_id());
        first = false;
        finish_chunk(settings_.enricher(std::move(piece), std::span<const Element>(&source, 1)));
    });
}

void ChunkStream::close_run() {
    // Every non-text element ends a run, an empty one too, as the survey counted them.
    if (stream_) stream_->finish();
    stream_.reset();
    window_.clear();
    offsets_.clear();
    // Piece positions restart at 0 in each run, so the window indices restart with them.
    window_first_ = start_idx_ = end_idx_ = 0;
    ++next_run_;
}

size_t ChunkStream::element_at(size_t byte) const {
    // offsets_ holds the starts of the window's elements and the text's end so far.
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), byte);
    size_t i = static_cast<size_t>(it - offsets_.begin());
    i = i == 0 ? 0 : i - 1;
    return window_first_ + std::min(i, window_.size() - 1);
}

void ChunkStream::on_piece(size_t offset, std::string_view piece) {
    // `_find_chunk_indices`, moving on from the previous piece's pair.
    const size_t first = element_at(offset);
    const size_t last = element_at(offset + (piece.empty() ? 0 : piece.size() - 1));
    // The same rule as `_find_chunk_indices`: start and end never move back, and start never
    // passes end.
    const size_t new_start = std::max(start_idx_, first);
    end_idx_ = std::max(end_idx_, last);
    start_idx_ = std::min(new_start, end_idx_);
    Element chunk(std::string(piece), model::UNCATEGORIZED_TEXT, model::ElementMetadata(*base_));
    // Indices are window-relative. `drop_passed` only removes elements before start_idx_, so
    // start_idx_ - window_first_ never underflows.
    const auto sources = std::span<const Element>(window_).subspan(start_idx_ - window_first_, end_idx_ - start_idx_ + 1);
    finish_chunk(settings_.enricher(std::move(chunk), sources));
}

void ChunkStream::finish_chunk(Element&& chunk) {
    // The held chunk is the previous one. The heading pass may move this chunk's leading ". "
    // punctuation onto it, so it is sent only after that pass.
    chunker_.add_heading_context(chunk, held_ ? &*held_ : nullptr, context_, settings_.parent_flag);
    if (held_) {
        // A held chunk is sent only once another chunk has come after it, so it always has a next
        // chunk.
        StructuredElementChunker::set_relation_metadata(*held_->metadata, file_id_, base_chunk_id_, count_, true);
        ++count_;
        sink_(std::move(*held_));
    }
    // The newest chunk waits until the next one arrives, or until `finish`.
    held_ = std::move(chunk);
}

void ChunkStream::finish() {
    close_run();
    if (held_) {
        // The last chunk is the only one with no next chunk.
        StructuredElementChunker::set_relation_metadata(*held_->metadata, file_id_, base_chunk_id_, count_, false);
        ++count_;
        sink_(std::move(*held_));
        held_.reset();
    }
}

}  // namespace qavo_vodoziv::chunker::structured_element
