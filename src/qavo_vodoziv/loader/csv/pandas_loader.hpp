// The delimited-text loader: one table element per CSV, TSV, PSV or SSV file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::csv {

/// File extensions that count as delimited text (lower case, no dot).
inline const std::vector<std::string> CSV_VARIANTS = {"csv", "tsv", "psv", "ssv"};

class PandasLoader : public BaseLoader {
public:
    /// Default bounds on what one file may spread into: columns of the table, and cells
    /// (rows times columns, short rows counting at full width).
    static constexpr std::uint64_t kDefaultMaxColumns = 16'384;
    static constexpr std::uint64_t kDefaultMaxCells = 20'000'000;

    /// A file past `max_columns` or `max_cells` is refused with a ValueError naming the file
    /// and the limit; raise them for larger tables.
    explicit PandasLoader(std::uint64_t max_columns = kDefaultMaxColumns, std::uint64_t max_cells = kDefaultMaxCells);

    /// Keywords: `original_source`, `sep`, `encoding` (default "utf-8"), `header` (row number
    /// of the column labels, or null). Every cell stays a string; short rows are padded with "".
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The separator fixed by the extension (tsv, psv, ssv), else the one sniffed from the
    /// first 4096 characters among tab, "|", "," and ";", else ",".
    /// A step of `load`, open to subclasses.
    virtual std::string _detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

    /// What `read_rows` read besides the rows: the column labels of a named header row, the
    /// number of columns and of rows.
    struct DelimitedTable {
        std::optional<std::vector<std::string>> labels;
        size_t width = 0;
        size_t rows = 0;
    };
    /// Receives one row of the table, completed to the table's width (texts valid until it returns).
    using RowSink = std::function<void(const std::vector<std::string_view>& cells)>;
    /// The reading of `load` (keywords `sep`, `encoding`, `header`), its rows handed to `sink`
    /// one at a time instead of kept: the same rows, the same errors and log lines. The labels
    /// of a header row are not a row; they come in the answer.
    DelimitedTable read_rows(const std::string& source, const Kwargs& kwargs, const RowSink& sink) const;

    std::string class_name() const override { return "PandasLoader"; }

    std::uint64_t max_columns() const { return max_columns_; }
    std::uint64_t max_cells() const { return max_cells_; }

    qavo::platform::qavo_core::LoggerPtr logger;

private:
    std::uint64_t max_columns_;
    std::uint64_t max_cells_;
};

}  // namespace qavo_vodoziv::loader::csv
