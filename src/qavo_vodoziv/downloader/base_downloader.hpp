// The downloader contract: a source fetched into files of an output folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/kwargs.hpp"

namespace qavo_vodoziv::downloader {

using qavo::support::Kwargs;

/// Base of every downloader; `download` answers the paths written (empty when none).
class BaseDownloader {
public:
    virtual ~BaseDownloader() = default;
    virtual std::vector<std::string> download(const std::string& source, const std::string& output,
                                              const Kwargs& kwargs) = 0;
    virtual std::string class_name() const = 0;
};

using BaseDownloaderPtr = std::shared_ptr<BaseDownloader>;

}  // namespace qavo_vodoziv::downloader
