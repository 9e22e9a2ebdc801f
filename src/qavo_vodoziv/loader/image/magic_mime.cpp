// MIME types of files and bytes: libmagic's answer, checked against the image readers' own tests.
#include "qavo_vodoziv/loader/image/magic_mime.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string_view>

#include "qavo_vodoziv/utils/image_utils.hpp"
#include "qavo_vodoziv/utils/libmagic.hpp"
#include "support/system/fs.hpp"
#include "support/system/memory.hpp"
#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::loader::image {

using qavo_vodoziv::utils::MagicTests;

/// libmagic's database knows icons, DirectDraw surfaces and SGI pictures only in some of their
/// forms; where it answers "application/octet-stream", the image reader's own header tests
/// decide for those formats.
static std::string refine(std::string mime, std::string_view head) {
    if (mime != "application/octet-stream") return mime;
    static const std::pair<const char*, const char*> kTypes[] = {
        {"ICO", "image/vnd.microsoft.icon"}, {"CUR", "image/x-win-bitmap"}, {"DDS", "image/vnd.ms-dds"}, {"SGI", "image/sgi"}};
    const std::string format = qavo_vodoziv::utils::image_format_of(head);
    for (auto [name, type] : kTypes)
        if (format == name) return type;
    return mime;
}

namespace {

/// Types detected ahead by detect_before_reading, by path.
class DetectedAhead {
public:
    std::optional<std::string> find(const std::string& path) {
        if (!any_.load(std::memory_order_acquire)) return std::nullopt;
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = types_.find(path);
        if (it == types_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const std::string& path, std::string mime) {
        std::lock_guard<std::mutex> hold(mutex_);
        types_[path] = std::move(mime);
        any_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> any_{false};
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> types_;
};

DetectedAhead& detected_ahead() {
    static DetectedAhead ahead;
    return ahead;
}

std::string detect_file(const std::string& path) {
    std::string mime = qavo_vodoziv::utils::magic_mime_of_file(path);
    if (mime == "application/octet-stream")
        return refine(std::move(mime), qavo::support::fs::InputFile(path).read(64));
    if (mime.rfind("image/", 0) != 0) return mime;
    // A signature that plain text can begin with ("P1 is the first phase") is taken only with
    // the header that follows it in a real image.
    qavo::support::fs::InputFile file(path);
    const std::string head = file.read(qavo_vodoziv::utils::kImageHeaderBytes);
    const bool whole = head.size() < qavo_vodoziv::utils::kImageHeaderBytes || file.read(1).empty();
    if (qavo_vodoziv::utils::image_header_holds(mime, head, whole)) return mime;
    return qavo_vodoziv::utils::magic_mime_of_file(path, MagicTests::without_signatures);
}

/// The last file this thread detected, and its type. A router asks of one file whether it is a
/// video and then whether it is an image: while the file stays as it was, the second question
/// is answered by the first detection instead of running libmagic over it again.
struct LastDetected {
    std::string path;
    qavo::support::fs::FileState state;
    std::string mime;
};

LastDetected& last_detected() {
    static qavo::support::PerThread<LastDetected> last;
    return last.get();
}

}  // namespace

std::string mime_type_of_file(const std::string& path) {
    if (std::optional<std::string> known = detected_ahead().find(path)) return *known;
    const std::optional<qavo::support::fs::FileState> state = qavo::support::fs::file_state(path);
    LastDetected& last = last_detected();
    if (state && last.path == path && last.state == *state) return last.mime;
    std::string mime = detect_file(path);
    if (state && qavo::support::fs::file_state(path) == state) last = LastDetected{path, *state, mime};
    return mime;
}

void detect_before_reading(const std::vector<std::string>& paths) {
    if (!qavo::support::address_space_left()) return;
    for (const std::string& path : paths) {
        try {
            detected_ahead().keep(path, detect_file(path));
        } catch (const std::exception&) {
            // detected again, and its failure reported, when the file is read
        }
    }
}

std::string mime_type_of_buffer(std::string_view data) {
    std::string mime = qavo_vodoziv::utils::magic_mime_of_buffer(data);
    if (!qavo_vodoziv::utils::image_header_holds(mime, data.substr(0, qavo_vodoziv::utils::kImageHeaderBytes),
                                                 data.size() <= qavo_vodoziv::utils::kImageHeaderBytes))
        return qavo_vodoziv::utils::magic_mime_of_buffer(data, MagicTests::without_signatures);
    return refine(std::move(mime), data.substr(0, 64));
}

}  // namespace qavo_vodoziv::loader::image
