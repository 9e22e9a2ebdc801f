// The PPTX loader: slides in order (hidden ones only on request), each top-level shape as a
// text, picture, table or chart element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pptx {

/// The title of a chart that has none.
inline const std::string UNTITLED_CHART = "Untitled Chart";

/// One chart series: its name and its point values (nullopt for a point without one).
struct ChartSeries {
    std::string name;
    std::vector<std::optional<double>> values;
};

/// A picture shape as the picture step sees it: its embedded image, Base64-encoded, and the address
/// its click action links to ("" when none).
struct PictureShape {
    std::string image_base64;
    std::string address;
    std::string place;  ///< the picture's slide part and its number there, which with its bytes make its media id
};

class PythonPPTXLoader : public BaseLoader {
public:
    /// `max_image_bytes`: the most picture bytes one deck may place (each placement counts);
    /// a deck past it is refused with a ValueError naming the file and the limit.
    static constexpr bool kDefaultIncludeHiddenSlides = false;
    explicit PythonPPTXLoader(bool include_hidden_slides = kDefaultIncludeHiddenSlides,
                              std::uint64_t max_image_bytes = office::kDefaultMaxImageBytes);

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    std::string class_name() const override { return "PythonPPTXLoader"; }
    Value attributes() const override;

    /// The chart grid: "Category" and the series names, then one row per category with the
    /// values' text forms ("" where a series has no value there).
    static TableGrid _build_raw_chart_table(const std::vector<std::string>& categories,
                                            const std::vector<ChartSeries>& series_data);
    /// "[" + content + "](" + link + ")", nothing escaped.
    static std::string _convert_hyperlink_to_markdown(const std::string& content, const std::string& link) {
        return "[" + content + "](" + link + ")";
    }

    /// The elements of one picture: an IMAGE element holding it as a medium, after a PARAGRAPH
    /// linking its reference to the click action's address when it has one; both share one
    /// metadata record (`image_metadata`'s fields and "media").
    virtual model::ElementList _extract_image_element(const PictureShape& image,
                                                      const model::ElementMetadata& image_metadata) const;

    std::uint64_t max_image_bytes() const { return max_image_bytes_; }

    bool include_hidden_slides;
    qavo::platform::qavo_core::LoggerPtr logger;

private:
    std::uint64_t max_image_bytes_;
};

}  // namespace qavo_vodoziv::loader::pptx
