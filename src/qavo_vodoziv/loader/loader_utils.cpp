// Loader helpers.
#include "qavo_vodoziv/loader/loader_utils.hpp"

#include <cerrno>
#include <ctime>

#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader {

namespace text = qavo::support::text;

void validate_file_extension(const std::string& source, const std::vector<std::string>& expected_extensions,
                             const std::string& loader_name) {
    qavo::support::fs::check_path(source);
    // A folder is no file of any kind: Python's own error, not its name taken for an extension.
    if (qavo::support::fs::is_directory(source)) qavo::support::fs::raise_os_error(EISDIR, source);
    // Case is ignored on both sides, so "Data.JSON" passes for "json". The error names the
    // extension as written.
    std::string ext = qavo::support::fs::extension_after_last_dot(source);
    std::string upper_ext = text::upper(ext);
    for (const auto& expected : expected_extensions)
        if (text::upper(expected) == upper_ext) return;
    throw exception::UnsupportedFileExtensionError(ext, loader_name);
}

std::string current_local_datetime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this struct instead of a shared static one.
    localtime_r(&now, &local);
    char buf[32];
    // The buffer of 32 bytes holds the 19 characters plus the terminating NUL.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

model::ElementMetadata create_base_element_metadata(const std::string& source, const std::string& source_type) {
    // Only an existing regular file is shortened, so a URL or a missing path is kept whole.
    std::string src = qavo::support::fs::is_regular_file(source) ? qavo::support::fs::base_name(source) : source;
    return model::ElementMetadata(std::move(src), source_type, current_local_datetime());
}

TableGrid trim_table_empty_cells(const TableGrid& table) {
    TableGrid out;
    size_t width = 0;
    for (const auto& row : table) {
        size_t last = row.size();
        while (last > 0 && text::strip(row[last - 1]).empty()) --last;
        if (last == 0) continue;
        out.emplace_back(row.begin(), row.begin() + static_cast<long>(last));
        width = std::max(width, last);
    }
    // Shorter rows are padded with empty strings to the widest kept row.
    for (auto& row : out) row.resize(width);
    return out;
}

model::ElementMetadataPtr SharedMetadata::with(const qavo::support::Value& value) {
    // Texts keyed as they are (they need not be valid UTF-8), other values by their JSON.
    auto [it, added] = records_.try_emplace(value.is_string() ? "s" + value.get_ref<const std::string&>() : value.dump());
    // A record is built only the first time a value is seen. Later calls with an equal value
    // return the same pointer.
    if (added) {
        it->second = std::make_shared<model::ElementMetadata>(base_);
        it->second->set(key_, value);
    }
    return it->second;
}

}  // namespace qavo_vodoziv::loader
