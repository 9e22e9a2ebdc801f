// The regulation chunker: one chunk per article, amendment item, elucidation group or annex
// (see id_regulation_chunker.hpp).
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"

#include <algorithm>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

namespace {

namespace voc = utils::id_regulation;
namespace text = qavo::support::text;
using grouper::ArticleGroup;
using grouper::ElementRefs;

// Builds the logger on the first call as a function-local static, and every later call gets that
// same instance back.
const auto& logger() {
    static const auto l = qavo::platform::qavo_core::LoggerManager().get_logger(
        "qavo_vodoziv.chunker.id_regulation.id_regulation_chunker");
    return l;
}

// The oversize splitter tries these separators in order, from heading and paragraph breaks down to
// single spaces, so each piece is cut at the coarsest boundary that still fits.
const std::vector<std::string> kOversizeSeparators = {"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""};

// A missing regulation_number only logs a warning. The record is still built by
// from_element_metadata from whatever the metadata map holds.
RAZovivadidaVadaduMetadata read_regulation_parser_metadata(const Value& element) {
    const Value& meta = grouper::metadata_of(element);
    if (!meta.contains("regulation_number"))
        logger()->warning(
            "IDRegulationChunker: element lacks parser-stamped 'regulation_*' fields (missing "
            "'regulation_number'); falling back to default regulation metadata. Ensure elements pass through "
            "RAZovivadidaVadadu before chunking.");
    return RAZovivadidaVadaduMetadata::from_element_metadata(meta);
}

// An absent optional becomes a null Value, so unset fields show up as null in the output metadata
// instead of being left out.
Value opt(const OptStr& s) { return s ? Value(*s) : Value(); }
template <class T>
Value opt(const std::optional<T>& v) {
    return v ? Value(*v) : Value();
}
// A date is written as its iso() string, or null when absent.
Value date_value(const std::optional<parser::id_regulation::Date>& d) { return d ? Value(d->iso()) : Value(); }

// True when something is left after stripping, so a title made only of blanks counts as empty.
bool has_non_space(const std::string& s) { return !text::strip(s).empty(); }

// Starts from the shared base metadata, then sets the regulation fields from the chunk's
// regulation record and the structural fields from its own metadata. chunk_id and chunk_index are
// placeholders ("" and 0) that reassign_chunk_index overwrites once every element exists.
model::Element build_element(const RegulationChunk& chunk, const model::ElementMetadata& base,
                             const std::string& file_id) {
    const auto& rm = chunk.regulation_metadata;
    const auto& m = chunk.metadata;
    model::ElementMetadata md = base;
    md.set("file_id", file_id);
    md.set("chunk_id", "");
    // A blank regulation title falls back to the regulation id, and to null when that is absent
    // too.
    md.set("title", has_non_space(rm.title) ? Value(rm.title) : opt(rm.regulation_id));
    md.set("regulation_number", rm.regulation_number);
    md.set("regulation_id", opt(rm.regulation_id));
    md.set("regulation_title", rm.title);
    md.set("regulation_year", rm.year);
    md.set("version_tag", opt(rm.version_tag));
    md.set("is_amendment", rm.is_amendment);
    md.set("amends_regulations", rm.amends_regulations);
    md.set("revokes_regulations", rm.revokes_regulations);
    md.set("legal_bases", rm.legal_bases);
    md.set("legislation_type", rm.legislation_type);
    md.set("legislation_sub_type", opt(rm.legislation_sub_type));
    md.set("about", rm.about);
    md.set("issue_date", date_value(rm.date));
    md.set("enacted_date", date_value(rm.enacted_on));
    md.set("effective_date", date_value(rm.effective_date));
    md.set("chapter", opt(m.chapter_number));
    md.set("chapter_title", opt(m.chapter_title));
    md.set("part", opt(m.part_number));
    md.set("part_title", opt(m.part_title));
    md.set("paragraph", opt(m.paragraph_number));
    md.set("paragraph_title", opt(m.paragraph_title));
    md.set("subparagraph", opt(m.subparagraph_number));
    md.set("subparagraph_title", opt(m.subparagraph_title));
    md.set("article", opt(m.article_number));
    md.set("section_type", m.section_type);
    // Clauses and citations become arrays of plain maps; enum values are written through
    // enum_value as strings.
    Value clauses = Value::array();
    for (const auto& c : m.clauses) clauses.push_back(Value{{"clause", c.clause_number}, {"text", c.text}});
    md.set("clauses", clauses);
    Value citations = Value::array();
    for (const auto& c : m.citations)
        citations.push_back(Value{{"type", std::string(voc::enum_value(c.citation_type))},
                                  {"raw", c.raw},
                                  {"article", opt(c.article)},
                                  {"clause", opt(c.clause)},
                                  {"source_clause", opt(c.source_clause)}});
    md.set("citations", citations);
    md.set("page", opt(m.page));
    md.set("position", m.position);
    md.set("amendment_item_number", opt(m.amendment_item_number));
    md.set("operation", m.operation ? Value(std::string(voc::enum_value(*m.operation))) : Value());
    md.set("target_article", opt(m.target_article_number));
    md.set("amendment_group_level", opt(m.amendment_group_level));
    md.set("amendment_group_number", opt(m.amendment_group_number));
    md.set("amendment_group_title", opt(m.amendment_group_title));
    md.set("amendment_group_parent_chapter", opt(m.amendment_group_parent_chapter_number));
    md.set("amendment_group_parent_part", opt(m.amendment_group_parent_part_number));
    md.set("amendment_group_parent_paragraph", opt(m.amendment_group_parent_paragraph_number));
    md.set("annex_number", opt(m.annex_number));
    md.set("chunk_index", 0);
    // Null for an unsplit group; 1..N for the sub-chunks of a split one.
    md.set("sub_chunk_index", opt(chunk.sub_chunk_index));
    return model::Element(chunk.text, model::PARAGRAPH, std::move(md));
}

// Renders a metadata value for the chunk id. Null becomes "None", a string is used as is, and any
// other value (such as a number) is its JSON dump.
std::string piece_text(const Value& v) {
    if (v.is_null()) return "None";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Numbers the elements 1..N in output order and builds each chunk_id from the file id, chunker
// name, regulation id, article, version tag and index. A missing regulation id or version reads
// "None". Example: file "f", no regulation id, article "5", version "v1", second element gives
// "f-IDRegulationChunker-None-5-v1-2".
void reassign_chunk_index(std::vector<model::Element>& elements, const std::string& file_id,
                          const RAZovivadidaVadaduMetadata& rm) {
    std::string regulation_id = rm.regulation_id.value_or("None");
    std::string version_tag = rm.version_tag.value_or("None");
    long long n = 0;
    for (auto& e : elements) {
        ++n;
        Value article = e.metadata->get("article");
        e.metadata->set("chunk_index", n);
        e.metadata->set("chunk_id", file_id + "-IDRegulationChunker-" + regulation_id + "-" + piece_text(article) +
                                        "-" + version_tag + "-" + std::to_string(n));
        // order repeats chunk_index as a double.
        e.metadata->set("order", static_cast<double>(n));
    }
}

// Forwards to str_of, so a key that is absent, null or not a string yields nothing.
OptStr extra_str(const Value& extras, std::string_view key) { return grouper::str_of(extras, key); }

}  // namespace

IDRegulationChunker::IDRegulationChunker(long long max_chunk_chars) : max_chunk_chars_(max_chunk_chars) {}

// Metadata without regulation_structure is tested as "", so is_known_regulation_structure alone
// decides such an element.
bool IDRegulationChunker::has_known_regulation_structure(const Value& element) {
    const Value& meta = grouper::metadata_of(element);
    auto it = meta.find("regulation_structure");
    return voc::is_known_regulation_structure(it == meta.end() ? Value("") : *it);
}

// Each underscored virtual forwards to the built-in step, so a subclass can replace one step while
// the static form stays callable without an object.
bool IDRegulationChunker::_has_known_regulation_structure(const Value& element) const {
    return has_known_regulation_structure(element);
}

std::string IDRegulationChunker::_resolve_section_type(const ArticleGroup& group) const {
    return resolve_section_type(group);
}

std::pair<std::vector<ClauseData>, std::vector<CitationData>> IDRegulationChunker::_derive_clauses_and_citations(
    const std::string& text, const std::string& section_type, const OptStr& article_number) const {
    return derive_clauses_and_citations(text, section_type, article_number);
}

model::Element IDRegulationChunker::_chunk_to_element(const RegulationChunk& chunk, const model::ElementMetadata& base,
                                                      const std::string& file_id) const {
    return build_element(chunk, base, file_id);
}

void IDRegulationChunker::_reassign_chunk_index(std::vector<model::Element>& elements, const std::string& file_id,
                                                const RAZovivadidaVadaduMetadata& rm) const {
    reassign_chunk_index(elements, file_id, rm);
}

// Built once and cached. The chunk size is max_chunk_chars_ raised to at least 1. The overlap is
// kOversizeChunkOverlap capped at size-1 and floored at 0, so it always stays below the size.
// Examples: a max of 10000 gives overlap 360; 200 gives 199; 0 gives size 1 and overlap 0.
std::shared_ptr<structured_element::RecursiveCharacterTextSplitter> IDRegulationChunker::_get_oversize_splitter() {
    if (!oversize_splitter_) {
        long long size = std::max<long long>(max_chunk_chars_, 1);
        oversize_splitter_ = std::make_shared<structured_element::RecursiveCharacterTextSplitter>(
            kOversizeSeparators, size, std::max<long long>(0, std::min(kOversizeChunkOverlap, size - 1)));
    }
    return oversize_splitter_;
}

// Each piece becomes a copy of the element with the piece as its text. The copies live in
// owned_pieces, a deque whose push_back does not move existing items, so pointers taken for
// earlier slices stay valid. The caller must keep owned_pieces alive as long as the slices.
std::vector<ElementRefs> IDRegulationChunker::_create_element_slices_from_text(const Value& element,
                                                                               const std::string& stripped,
                                                                               std::deque<Value>& owned_pieces) {
    std::vector<std::string> pieces = _get_oversize_splitter()->split_text(stripped);
    // If the splitter returns nothing, the whole stripped text is kept as one piece so the element
    // is not dropped.
    if (pieces.empty()) pieces.push_back(stripped);
    std::vector<ElementRefs> slices;
    for (auto& piece : pieces) {
        Value copy = element;
        copy["text"] = piece;
        owned_pieces.push_back(std::move(copy));
        slices.push_back({&owned_pieces.back()});
    }
    return slices;
}

// A section type set by the grouper wins. A group without an article number is front matter.
// Otherwise the joined text decides between "closing" and "body".
std::string IDRegulationChunker::resolve_section_type(const ArticleGroup& group) {
    if (group.section_type) return *group.section_type;
    if (!group.article_number) return "front_matter";
    return grouper::detect_article_section_type(grouper::join_text(group.elements));
}

// Packs consecutive elements greedily, so that stripped lengths plus the separators between them
// stay within the limit. Blank elements are skipped. An element longer than the limit closes the
// current buffer and is split into slices of its own. Example with limit 100 and lengths 60, 30,
// 50: 60+2+30=92 fits, 92+2+50 does not, giving slices [60,30] and [50].
std::vector<ElementRefs> IDRegulationChunker::_accumulate_group_subchunks(const ElementRefs& elements,
                                                                          std::deque<Value>& owned_pieces) {
    // A negative limit counts as 0, which sends every nonblank element through the splitter.
    const size_t limit = max_chunk_chars_ < 0 ? 0 : static_cast<size_t>(max_chunk_chars_);
    const size_t sep = grouper::ELEMENT_JOIN_SEPARATOR.size();
    std::vector<ElementRefs> slices;
    ElementRefs buffer;
    size_t length = 0;
    auto flush = [&] {
        if (!buffer.empty()) slices.push_back(std::move(buffer));
        buffer.clear();
        length = 0;
    };
    for (const Value* e : elements) {
        std::string stripped = text::strip(grouper::text_of(*e));
        if (stripped.empty()) continue;
        size_t len = text::length(stripped);
        if (len > limit) {
            flush();
            for (auto& slice : _create_element_slices_from_text(*e, stripped, owned_pieces)) slices.push_back(std::move(slice));
            continue;
        }
        // The separator length is counted only between elements, never before the first one in a
        // buffer.
        if (!buffer.empty() && length + sep + len > limit) flush();
        length += len + (length != 0 ? sep : 0);
        buffer.push_back(e);
    }
    flush();
    // One slice or none means no split. The original list comes back unchanged as the single
    // slice, blank elements included.
    if (slices.size() <= 1) return {elements};
    return slices;
}

// Annex and elucidation text yields no clauses or citations. When the first citation names this
// same article with no clause, and some line starts with "Pasal <n>", that citation is the
// article's own header and is dropped. Example: article "3", text "Pasal 3\n(1) ...", first
// citation article "3" without clause, so it is removed.
std::pair<std::vector<ClauseData>, std::vector<CitationData>> IDRegulationChunker::derive_clauses_and_citations(
    std::string_view chunk_text, std::string_view section_type, const OptStr& article_number) {
    if (section_type == "annex" || section_type == "explanation") return {};
    std::vector<ClauseData> clauses = grouper::extract_clauses(chunk_text);
    std::vector<CitationData> citations = extract_citations(chunk_text, clauses);
    if (article_number && !citations.empty() && citations.front().article == article_number &&
        !citations.front().clause) {
        bool own_header = false;
        for (const auto& line : text::splitlines(chunk_text))
            if (text::lstrip(line).rfind("Pasal " + *article_number, 0) == 0) own_header = true;
        if (own_header) citations.erase(citations.begin());
    }
    return {std::move(clauses), std::move(citations)};
}

// Every chunk of a group shares the group's hierarchy, section type and amendment extras; page and
// positions come from each slice.
std::vector<RegulationChunk> IDRegulationChunker::_build_chunks(const std::vector<ArticleGroup>& groups,
                                                                const RAZovivadidaVadaduMetadata& rm) {
    std::vector<RegulationChunk> chunks;
    for (const ArticleGroup& group : groups) {
        std::string section_type = _resolve_section_type(group);
        // owned holds the copies made for split pieces and dies with each iteration. The slices
        // are used only inside it, and chunk records keep their own text and positions.
        std::deque<Value> owned;
        std::vector<ElementRefs> slices = _accumulate_group_subchunks(group.elements, owned);
        bool split = slices.size() > 1;
        bool primary_owns_structure = section_type == "body";
        // The full group text is needed only for an unsplit group or for the first slice of a
        // split body group; otherwise it is left empty.
        std::string group_text = (!split || primary_owns_structure) ? grouper::join_text(group.elements) : "";
        if (split)
            logger()->infof("Splitting oversized group (article=%s, section_type=%s) into %d element-accumulated "
                            "sub-chunks",
                            {opt(group.article_number), section_type, static_cast<long long>(slices.size())});
        for (size_t i = 0; i < slices.size(); ++i) {
            std::string slice_text = split ? grouper::join_text(slices[i]) : group_text;
            // For a split body group, the first sub-chunk takes clauses and citations from the
            // whole group text, so the article's full clause list sits on it. Other sub-chunks,
            // and split groups of other types, use their own slice text.
            const std::string& structure_text = (split && i == 0 && primary_owns_structure) ? group_text : slice_text;
            auto [clauses, citations] = _derive_clauses_and_citations(structure_text, section_type, group.article_number);
            ChunkArticleMetadata m;
            m.chapter_number = group.chapter_number;
            m.chapter_title = group.chapter_title;
            m.part_number = group.part_number;
            m.part_title = group.part_title;
            m.paragraph_number = group.paragraph_number;
            m.paragraph_title = group.paragraph_title;
            m.subparagraph_number = group.subparagraph_number;
            m.subparagraph_title = group.subparagraph_title;
            m.article_number = group.article_number;
            m.annex_number = group.annex_number;
            m.page = grouper::page_of(slices[i]);
            m.position = grouper::positions_of(slices[i]);
            m.clauses = std::move(clauses);
            m.citations = std::move(citations);
            m.section_type = section_type;
            // Extras are read only from a non-empty object. The item number is taken only when it
            // is an integer, and the other fields only when they are strings.
            if (group.amendment_extras && group.amendment_extras->is_object() && !group.amendment_extras->empty()) {
                const Value& x = *group.amendment_extras;
                auto item = x.find(std::string(voc::AMENDMENT_ITEM_NUMBER_KEY));
                if (item != x.end() && item->is_number_integer()) m.amendment_item_number = item->get<long long>();
                if (OptStr op = extra_str(x, voc::OPERATION_KEY))
                    m.operation = voc::enum_from_value<AmendmentOperation>(*op);
                m.target_article_number = extra_str(x, voc::TARGET_ARTICLE_NUMBER_KEY);
                m.amendment_group_level = extra_str(x, "amendment_group_level");
                m.amendment_group_number = extra_str(x, "amendment_group_number");
                m.amendment_group_title = extra_str(x, "amendment_group_title");
                m.amendment_group_parent_chapter_number = extra_str(x, "amendment_group_parent_chapter_number");
                m.amendment_group_parent_part_number = extra_str(x, "amendment_group_parent_part_number");
                m.amendment_group_parent_paragraph_number = extra_str(x, "amendment_group_parent_paragraph_number");
            }
            chunks.push_back({slice_text, rm, std::move(m),
                              split ? std::optional<long long>(static_cast<long long>(i + 1)) : std::nullopt});
        }
    }
    return chunks;
}

// Steps run in this order: read the regulation metadata, filter, group, build chunks, convert and
// number. Empty or non-array input gives an empty list. The regulation metadata comes from the
// first element even when the filter later discards it.
Value IDRegulationChunker::chunk(Value elements, const Kwargs& kwargs) {
    if (!elements.is_array() || elements.empty()) {
        logger()->warning("IDRegulationChunker received empty elements list");
        return Value::array();
    }
    RAZovivadidaVadaduMetadata rm = read_regulation_parser_metadata(elements[0]);
    logger()->infof("Chunking regulation: number=%s year=%d is_amendment=%s",
                    {rm.regulation_number, rm.year, rm.is_amendment});
    Value kept = Value::array();
    for (const Value& e : elements)
        if (_has_known_regulation_structure(e)) kept.push_back(e);
    if (kept.empty()) {
        logger()->warning(
            "IDRegulationChunker received no valid elements \xE2\x80\x94 all had regulation_structure == UNKNOWN");
        return Value::array();
    }
    logger()->info("IDRegulationChunker elements received: " + std::to_string(elements.size()) +
                   ", discarded: " + std::to_string(elements.size() - kept.size()) +
                   ", retained: " + std::to_string(kept.size()));
    std::vector<ArticleGroup> groups =
        rm.is_amendment ? grouper::group_by_article_amendment(kept) : grouper::group_by_article(kept);
    std::vector<RegulationChunk> chunks = _build_chunks(groups, rm);
    logger()->infof("Produced %d regulation chunks", {static_cast<long long>(chunks.size())});

    // The first element must be a map with metadata, checked only after the chunks are built;
    // otherwise KeyError. The base metadata built from it is shared by every chunk.
    if (!elements[0].is_object() || !elements[0].contains("metadata")) throw qavo::support::KeyError("metadata");
    model::ElementMetadata first = model::ElementMetadata::from_value(elements[0]["metadata"]);
    model::ElementMetadata base = create_base_chunk_metadata(first);

    // A given string is used as is, and any other non-null value as its JSON dump. Otherwise the
    // id is the SHA-256 hex of the texts of all input elements, discarded ones included, joined by
    // line breaks.
    std::string file_id;
    const Value* given = kwargs.find("file_id");
    if (given == nullptr || given->is_null()) {
        std::vector<std::string> texts;
        for (const Value& e : elements) texts.push_back(grouper::text_of(e));
        file_id = qavo::support::ids::sha256_hex(text::join(texts, "\n"));
    } else {
        file_id = given->is_string() ? given->get<std::string>() : given->dump();
    }
    std::vector<model::Element> out;
    out.reserve(chunks.size());
    for (const auto& c : chunks) out.push_back(_chunk_to_element(c, base, file_id));
    // Numbering runs after every element exists, so the indexes follow the final output order.
    _reassign_chunk_index(out, file_id, rm);
    return model::Element::to_list_dict(out);
}

}  // namespace qavo_vodoziv::chunker::id_regulation
