// The downloader contract: a source fetched into files of an output folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::downloader {

using qavo::support::Kwargs;

/// Base of every downloader; `download` answers the paths written (empty when none).
class BaseDownloader {
public:
    virtual ~BaseDownloader() = default;
    virtual std::vector<std::string> download(const std::string& source, const std::string& output,
                                              const Kwargs& kwargs) = 0;
    virtual std::string class_name() const = 0;
    /// The keywords `download` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseDownloaderPtr = std::shared_ptr<BaseDownloader>;

}  // namespace qavo_vodoziv::downloader
