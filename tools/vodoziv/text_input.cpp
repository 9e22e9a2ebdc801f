// How the host hands a text or delimited-text file to its loader: the file, or a UTF-8 copy.
#include "text_input.hpp"

#include <fstream>
#include <utility>

#include "qavo_vodoziv/model/types.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"

namespace vodoziv {

namespace {

/// A UTF-8 copy of a file in a temporary folder, removed with this.
class Utf8Copy {
public:
    Utf8Copy(const std::string& path, const qavo::support::text_reading::Reading& reading)
        : folder_(qavo::support::fs::make_temp_dir("vodoziv")) {
        // On any failure the temporary folder is removed before the error propagates, so a
        // half-written copy never outlives the constructor.
        try {
            path_ = folder_ + "/" + qavo::support::fs::base_name(path);
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            decoded_ = qavo::support::text_reading::decode_text(
                path, reading, [&](std::string_view utf8) { out.write(utf8.data(), static_cast<std::streamsize>(utf8.size())); },
                [&] {
                    out.close();
                    out.open(path_, std::ios::binary | std::ios::trunc);
                });
            out.close();
            // Checked after closing, so a failed write or a failed close both raise.
            if (!out) throw qavo::support::OSError("cannot write a UTF-8 copy of " + path + " in " + folder_);
        } catch (...) {
            qavo::support::fs::remove_all(folder_);
            throw;
        }
    }
    // Copying is deleted, so the folder is removed exactly once, by the one owner.
    ~Utf8Copy() { qavo::support::fs::remove_all(folder_); }
    Utf8Copy(const Utf8Copy&) = delete;
    Utf8Copy& operator=(const Utf8Copy&) = delete;

    const std::string& path() const { return path_; }
    const qavo::support::text_reading::Decoded& decoded() const { return decoded_; }

private:
    std::string folder_;
    std::string path_;
    qavo::support::text_reading::Decoded decoded_;
};

}  // namespace

TextReading text_reading(const std::string& path, const std::string& loader_type,
                         const qavo::support::text_reading::Reading& reading) {
    TextReading out;
    const std::string codec = reading.single_codec();
    // A plain UTF-8 file needs nothing: the empty answer makes path_for return the file itself.
    if (codec == "utf-8") return out;
    // The delimited-text loader decodes a single codec itself, so it is told the encoding and no
    // copy is made.
    if (!codec.empty() && loader_type == qavo_vodoziv::model::LoaderType::CSV_LOADER) {
        out.kwargs.set("encoding", codec);
        return out;
    }
    auto copy = std::make_shared<Utf8Copy>(path, reading);
    if (copy->decoded().reading != reading) {
        out.fell_back = copy->decoded().reading;
        out.fell_back_warning = copy->decoded().warnings.front();
    }
    out.read_path = copy->path();
    out.kwargs.set("original_source", path);
    // Held as shared_ptr<void>, so the folder lives until the last copy of this answer is gone.
    out.copy = std::move(copy);
    return out;
}

}  // namespace vodoziv
