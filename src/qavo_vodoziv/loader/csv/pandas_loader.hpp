// The delimited-text loader: one table element per CSV, TSV, PSV or SSV file.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::csv {

/// File extensions that count as delimited text (lower case, no dot).
inline const std::vector<std::string> CSV_VARIANTS = {"csv", "tsv", "psv", "ssv"};

class PandasLoader : public BaseLoader {
public:
    PandasLoader();

    /// Keywords: `original_source`, `sep`, `encoding` (default "utf-8"), `header` (row number
    /// of the column labels, or null). Every cell stays a string; short rows are padded with "".
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The separator fixed by the extension (tsv, psv, ssv), else the one sniffed from the
    /// first 4096 characters among tab, "|", "," and ";", else ",".
    std::string _detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

    std::string class_name() const override { return "PandasLoader"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::loader::csv
