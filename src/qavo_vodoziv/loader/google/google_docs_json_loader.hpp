// The Google Docs JSON loader: a saved Google Docs API document (tabs, headers, footers,
// paragraphs, lists, footnotes, images, linked charts, tables) becomes element maps.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::google {

inline constexpr double REQUEST_TIMEOUT_SECONDS = 30;
/// Largest image body an image fetch takes.
inline constexpr unsigned long long MAX_IMAGE_BYTES = 50ULL << 20;
inline const std::string DEFAULT_NAMED_STYLE = "NORMAL_TEXT";
inline const std::string SECTION_VARIANT_DEFAULT = "default";
inline const std::string SECTION_VARIANT_FIRST_PAGE = "first_page";
inline const std::string SECTION_VARIANT_EVEN_PAGE = "even_page";
inline const std::string PLACEHOLDER_EQUATION = "[EQUATION]";
inline const std::string SHEETS_CHART_BASE_URL = "https://docs.google.com/spreadsheets/d/{spreadsheet_id}";
inline const std::vector<std::string> UNORDERED_GLYPH_TYPES = {"", "GLYPH_TYPE_UNSPECIFIED", "NONE"};

/// Ordered-list counts of one document tab, by (list id, nesting level).
using ListCounters = std::map<std::pair<std::string, long long>, long long>;

/// Bounds on what one document may expand to, read from a load's keyword arguments of the
/// same names; past one the load fails with a LimitError naming it.
struct GoogleDocsLimits {
    /// Tables nested in table cells (keyword "max_depth").
    long long max_depth = 1000;
    /// Grid positions (rows times columns) of one table (keyword "max_table_cells").
    long long max_table_cells = 1'000'000;
    /// Bytes of element text and image data a load answers (keyword "max_output_bytes"): a
    /// footnote or an image referred to many times is written once per reference.
    long long max_output_bytes = 256LL << 20;

    static GoogleDocsLimits from_kwargs(const Kwargs& kwargs);
};

/// What one load has written so far, against its limits.
struct LoadBudget {
    GoogleDocsLimits limits;
    std::string document;  ///< the document as messages name it
    size_t bytes = 0;
    int depth = 0;  ///< tables being read, one inside another
    /// Counts `more` bytes; LimitError past `max_output_bytes`.
    void charge(size_t more);
    /// LimitError when a text being built is already longer than the whole output may be.
    void check_text(size_t size) const;
};

/// The context one document tab hands to its paragraphs and tables.
struct WalkContext {
    const Value* inline_objects;
    const Value* positioned_objects;
    const Value* footnotes;
    const Value* lists;
    ListCounters* list_counters;
    const model::ElementMetadata* element_metadata;
    LoadBudget* budget;
};

/// Fetches an image body: the bytes, or nullopt (with a warning logged) when the fetch fails.
using ImageFetcher = std::function<std::optional<std::string>(const std::string& url, const std::string& object_id)>;

class GoogleDocsJSONLoader : public BaseLoader {
public:
    /// `fetcher` replaces the HTTP image fetch (tests); the default is `_fetch_image`, which
    /// reaches loopback, private and other non-public addresses only with
    /// `allow_private_addresses`.
    static constexpr bool kDefaultAllowPrivateAddresses = false;
    explicit GoogleDocsJSONLoader(ImageFetcher fetcher = {}, bool allow_private_addresses = kDefaultAllowPrivateAddresses);

    /// UnsupportedFileExtensionError unless the source ends in ".json" (any case). Reads the
    /// keyword argument "original_source".
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "GoogleDocsJSONLoader"; }

    /// The elements of a parsed document, held to `budget` (defaults when none).
    std::vector<model::Element> _extract_document(const Value& document, const model::ElementMetadata& base_metadata,
                                                  LoadBudget* budget = nullptr) const;
    std::vector<model::Element> _extract_tab_elements(const Value& tab, const model::ElementMetadata& base_metadata,
                                                      const Value& doc_extra, LoadBudget& budget) const;
    std::vector<model::Element> _extract_document_tab_elements(const Value& doc_or_tab,
                                                               const model::ElementMetadata& base_metadata,
                                                               const Value& shared_extra, LoadBudget& budget) const;
    std::vector<model::Element> _extract_section_elements(const Value& section_content, const WalkContext& ctx,
                                                          const std::string& section_structure,
                                                          const Value& shared_extra) const;
    std::vector<model::Element> _extract_paragraph_elements(const Value& paragraph, const WalkContext& ctx,
                                                            const std::string& section_structure,
                                                            const Value& shared_extra) const;
    /// (text, media maps, link addresses).
    std::tuple<std::string, std::vector<Value>, std::vector<std::string>> _build_paragraph_text(
        const Value& elements, const Value& inline_objects, const Value& footnotes, const LoadBudget* budget = nullptr) const;
    static std::pair<std::string, std::optional<std::string>> _format_text_run(const Value& text_run);
    static std::string _format_person_element(const Value& person);

    static std::string _resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                              const Value& footnotes);
    /// The list marker in front of `text`. Ordered levels count per (list, level); an item
    /// restarts the counts of the deeper levels of its list.
    static std::string _apply_bullet_prefix(const std::string& text, const Value& bullet, const Value& lists,
                                            ListCounters& list_counters);

    /// (text, media map) of an embedded object; both empty when it yields nothing.
    std::pair<std::optional<std::string>, std::optional<Value>> _resolve_embedded_object(const Value& embedded,
                                                                                        const std::string& object_id) const;
    static std::string _build_image_element_text(const Value& media);
    /// The image body of an http or https address, at most `MAX_IMAGE_BYTES`, that reads as
    /// an image; nullopt (a warning logged) otherwise, also for an address that leads to a
    /// non-public network unless `allow_private_addresses`.
    static std::optional<std::string> _fetch_image(const std::string& url, const std::string& object_id,
                                                   bool allow_private_addresses = false);
    bool allow_private_addresses() const { return allow_private_addresses_; }
    /// True when the bytes start like a PNG, JPEG, GIF, WebP, BMP, TIFF, ICO, AVIF/HEIC or SVG image.
    static bool _looks_like_image(std::string_view bytes);

    std::optional<model::Element> _extract_table_element(const Value& table, const WalkContext& ctx,
                                                         const Value& shared_extra) const;
    /// The grid of a table, every merged region repeating its anchor's text (a text longer
    /// than markdown::kMaxRepeatedCellText stays in the anchor alone). LimitError past the
    /// load's `max_table_cells`, or `max_depth` tables nested in cells.
    std::vector<std::vector<std::string>> _build_table_grid(const Value& table, const WalkContext& ctx) const;
    std::string _extract_cell_text(const Value& cell_content, const WalkContext& ctx) const;
    static long long _find_header_row_index(const Value& table);

private:
    ImageFetcher fetcher_;
    bool allow_private_addresses_ = false;
};

}  // namespace qavo_vodoziv::loader::google
