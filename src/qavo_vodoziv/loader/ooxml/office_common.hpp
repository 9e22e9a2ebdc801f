// Small helpers every office and plain-text loader shares.
#pragma once

#include <cstdint>
#include <string>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::office {

/// The name the metadata records: `original_source` when given and truthy, else `source`.
std::string reported_source(const std::string& source, const qavo::support::Kwargs& kwargs);

/// The office table text: the grid as a pipe table with row and column numbers.
std::string table_text(const TableGrid& grid);

/// Default bound on the image bytes one document may place (every placement counts).
inline constexpr std::uint64_t kDefaultMaxImageBytes = 512ull << 20;

/// Counts the image bytes a document places against a limit, so that a small file cannot
/// make the loader hold gigabytes of pictures.
class ImageBudget {
public:
    /// `kind` and `path` name the document in the error ("PPTX", "deck.pptx").
    ImageBudget(std::string kind, std::string path, std::uint64_t limit)
        : kind_(std::move(kind)), path_(std::move(path)), limit_(limit) {}

    /// Counts `bytes` more for the image `part`. ValueError "<kind> file '<path>' places more
    /// than the limit of N bytes of images (at '<part>')" when the total passes the limit.
    void take(std::uint64_t bytes, const std::string& part);
    /// Whether `bytes` more would still fit (to refuse before reading a large part).
    bool fits(std::uint64_t bytes) const { return bytes <= limit_ && used_ <= limit_ - bytes; }

private:
    std::string kind_;
    std::string path_;
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace qavo_vodoziv::loader::office
