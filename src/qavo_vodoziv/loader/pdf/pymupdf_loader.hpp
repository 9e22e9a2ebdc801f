// The main PDF text loader: one element per text block with its dominant font, colour,
// links and position, one per embedded image, and a page image for a page without any.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

class TableReading;

/// The `sort_elements` keyword: takes a page's elements and answers them reordered. Passed
/// as a `Kwargs` handle of type `SortElementsFunction`.
using SortElementsFunction = std::function<model::ElementList(model::ElementList)>;

/// (font size, font family, font colour) of a span.
struct FontStyle {
    long long size = 0;
    std::string family;
    std::string color;
    bool operator==(const FontStyle&) const = default;
};

/// Character counts per font style in first-seen order.
using FontStyleFrequency = std::vector<std::pair<FontStyle, long long>>;

/// The `hyperlink_as_markdown` keyword read as Python reads a flag: true when absent,
/// otherwise the value's truth (None, 0, "" and empty lists are false).
bool hyperlink_as_markdown(const Kwargs& kwargs);

/// "#rrggbb" of an sRGB integer.
std::string font_color_hex(std::uint32_t color);

/// The metadata key under which a text element keeps where its block's lines start, when the
/// loader is asked to (`keep_line_starts`): the character offsets into "text" of every line
/// after the first, ascending.
inline constexpr const char* LINE_STARTS_KEY = "line_starts";

/// One text element per text block, one image element per image block; a page without
/// any element becomes one image of the whole page when `fallback_to_image` is set.
class PyMuPDFLoader : public BaseLoader {
public:
    static constexpr bool kDefaultFallbackToImage = true;
    static constexpr int kDefaultPageDpi = 150;
    static constexpr bool kDefaultKeepLineStarts = false;
    explicit PyMuPDFLoader(bool fallback_to_image = kDefaultFallbackToImage, int page_dpi = kDefaultPageDpi);

    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PyMuPDFLoader"; }
    Value attributes() const override;

    const bool fallback_to_image;
    const int page_dpi;
    /// The regulation road's setting (`keep_line_starts=True` from Python): text elements also
    /// carry `LINE_STARTS_KEY`, so that the regulation parser reads a heading where a line of the
    /// text layer begins rather than guessing it inside the blank-joined text; that parser takes
    /// the key out of the elements it answers. Off (the default), the output is exactly as before.
    bool keep_line_starts = kDefaultKeepLineStarts;

    /// Switches picture reading off (or on again) for this loader's later loads: image and page
    /// elements keep their places but hold an empty picture, and no picture is decoded or
    /// drawn. For a caller that drops image elements; not a setting callers of the stage see.
    void set_read_pictures(bool read) { read_pictures_ = read; }
    bool read_pictures() const { return read_pictures_; }

    /// Finds the ruled tables of each document this loader reads into `tables` (see
    /// TableReading), for the table loader that follows it; null to stop. Not a setting
    /// callers of the stage see: its answers stay the same.
    void set_table_reading(std::shared_ptr<TableReading> tables) { table_reading_ = std::move(tables); }

protected:
    /// The display name in the extension error.
    virtual std::string display_name() const { return "PyMuPDF Loader"; }

    /// The elements of one page, in block order.
    virtual model::ElementList _extract_elements_from_page(const PdfPage& page, int page_idx,
                                                           const model::ElementMetadata& element_metadata,
                                                           const Kwargs& kwargs);

public:
    // The steps of the page step, open to subclasses as it is.

    /// The element of one text block (nothing when its text is blank) and the page's links
    /// left after its spans took theirs.
    virtual std::pair<std::optional<model::Element>, std::vector<PageLink>> _extract_text_element(
        const TextBlock& text_instance, int page_idx, const model::ElementMetadata& element_metadata,
        long long page_layout_width, long long page_layout_height, std::vector<PageLink> links,
        const Kwargs& kwargs);

    /// Adds a span's character count to its font style.
    virtual FontStyleFrequency& _update_font_size_frequency(FontStyleFrequency& font_style_frequency,
                                                            const TextSpan& span) const;

    /// Runs the page loop over an opened document (shared with the span loader).
    Value load_document(const std::string& source, const Kwargs& kwargs);

    /// What `load` answers, as records rather than element maps: for a caller that works on
    /// records, so that no map is made only to be read back.
    model::ElementList load_records(const std::string& source, const Kwargs& kwargs);

private:
    model::ElementList read_document(const std::string& source, const Kwargs& kwargs);

    bool read_pictures_ = true;
    std::shared_ptr<TableReading> table_reading_;
};

// Defined here with its parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline PyMuPDFLoader::PyMuPDFLoader(bool fallback, int resolution)
    : fallback_to_image(fallback), page_dpi(resolution) {}

}  // namespace qavo_vodoziv::loader::pdf
