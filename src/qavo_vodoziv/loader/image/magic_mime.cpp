// libmagic detection with a per-thread handle.
#include "qavo_vodoziv/loader/image/magic_mime.hpp"

#include <magic.h>
#include <regex.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <string_view>

#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/memory.hpp"
#include "support/per_thread.hpp"

namespace qavo_vodoziv::loader::image {
namespace {

struct MagicCloser {
    void operator()(magic_t m) const { magic_close(m); }
};
using MagicPtr = std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCloser>;

/// The compiled database, mapped once for the process and shared by every thread's handle:
/// loading it from memory needs no allocation of its own, where libmagic's own loading falls
/// back to parsing the text database when its mapping fails for want of memory (slow, large,
/// and unsafe when memory runs out half way).
class CompiledDatabase {
public:
    CompiledDatabase() {
        const char* paths = magic_getpath(nullptr, 0);
        std::string_view list = paths != nullptr ? paths : "";
        while (!list.empty() && data_ == nullptr) {
            const size_t end = std::min(list.find(':'), list.size());
            std::string path(list.substr(0, end));
            list.remove_prefix(std::min(end + 1, list.size()));
            if (path.empty()) continue;
            if (path.size() < 4 || path.compare(path.size() - 4, 4, ".mgc") != 0) path += ".mgc";
            map(path);
        }
    }
    ~CompiledDatabase() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    CompiledDatabase(const CompiledDatabase&) = delete;
    CompiledDatabase& operator=(const CompiledDatabase&) = delete;

    /// Whether there is one to load; without, libmagic loads its database itself.
    bool found() const { return data_ != nullptr; }

    /// Loads it into `m`; false when libmagic refuses it.
    bool load_into(magic_t m) const {
        void* buffers[] = {data_};
        size_t sizes[] = {size_};
        return magic_load_buffers(m, buffers, sizes, 1) == 0;
    }

private:
    void map(const std::string& path) {
        std::optional<qavo::support::fs::InputFile> file;
        try {
            file.emplace(path);
        } catch (const qavo::support::OSError&) {
            return;  // not there, or no file: the next path of the list
        }
        if (file->size() == 0) return;
        void* p = mmap(nullptr, static_cast<size_t>(file->size()), PROT_READ, MAP_PRIVATE, file->fd(), 0);
        if (p == MAP_FAILED) {
            if (errno == ENOMEM) throw std::bad_alloc();
            return;
        }
        data_ = p;
        size_ = static_cast<size_t>(file->size());
    }

    void* data_ = nullptr;
    size_t size_ = 0;
};

const CompiledDatabase& compiled_database() {
    static const CompiledDatabase database;
    return database;
}

/// True when libmagic's last error on `m` is memory it could not have: an allocation, or the
/// room a pattern of its database needs (REG_ESPACE).
bool out_of_memory(magic_t m) {
    if (magic_errno(m) == ENOMEM) return true;
    const char* why = magic_error(m);
    if (why == nullptr) return true;  // failed, and could not even record why
    const std::string text(why);
    return text.find("regex error " + std::to_string(REG_ESPACE) + " ") != std::string::npos ||
           text.find("cannot allocate") != std::string::npos;
}

/// Room for one detection: libmagic compiles the patterns it tries as it goes.
constexpr size_t kDetectionRoom = size_t{8} << 20;

/// Under an address-space limit (ulimit -v), detections run one at a time, each in room held
/// for it: a reservation of kDetectionRoom bytes, kept while no detection runs and given up
/// just before one does. When memory runs out inside the C library's pattern compiler, it
/// frees a block twice and the process aborts; a check that room was left was not enough, as
/// the other threads took that room before the patterns were compiled.
class DetectionRoom {
public:
    /// Runs `detect` in the held room; std::bad_alloc when there is none to give it.
    template <class Detect>
    auto run(Detect&& detect) {
        if (!limited_) return detect();
        std::lock_guard<std::mutex> hold(mutex_);
        if (held_ == nullptr) held_ = reserve();
        if (held_ == nullptr) throw std::bad_alloc();
        munmap(held_, kDetectionRoom);
        held_ = nullptr;
        struct HoldAgain {
            DetectionRoom& room;
            ~HoldAgain() { room.held_ = reserve(); }  // none when others took it: the next run tries again
        } again{*this};
        return detect();
    }

private:
    static void* reserve() {
        void* p = mmap(nullptr, kDetectionRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }

    const bool limited_ = qavo::support::address_space_left().has_value();
    std::mutex mutex_;
    void* held_ = nullptr;
};

DetectionRoom& detection_room() {
    static DetectionRoom room;
    return room;
}

/// A libmagic handle with the database loaded (one for each thread: handles are not shared).
MagicPtr open_magic() {
    const CompiledDatabase& database = compiled_database();
    MagicPtr m(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (!m) {
        if (errno == ENOMEM) throw std::bad_alloc();
        throw qavo::support::OSError("libmagic could not be started");
    }
    if (database.found() ? !database.load_into(m.get()) : magic_load(m.get(), nullptr) != 0) {
        if (out_of_memory(m.get())) throw std::bad_alloc();
        std::string why = magic_error(m.get()) ? magic_error(m.get()) : "unknown error";
        throw qavo::support::OSError("libmagic could not load its database: " + why);
    }
    return m;
}

magic_t handle() {
    static qavo::support::PerThread<MagicPtr> cookies;
    return cookies.get(&open_magic).get();
}

std::string answer(magic_t m, const char* result) {
    if (result == nullptr) {
        // Memory running out is the reader's failure, never a verdict on the file's kind.
        if (out_of_memory(m)) throw std::bad_alloc();
        const char* why = magic_error(m);
        throw qavo::support::OSError(why ? why : "MIME type detection failed");
    }
    return result;
}

}  // namespace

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

/// libmagic's answer for what `detect` reads with its signature table left out: what its
/// text and encoding tests make of it ("text/plain", "application/octet-stream").
template <class Detect>
std::string without_signatures(Detect&& detect) {
    return detection_room().run([&] {
        magic_t m = handle();
        magic_setflags(m, MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_SOFT);
        struct Restore {
            magic_t m;
            ~Restore() { magic_setflags(m, MAGIC_MIME_TYPE | MAGIC_ERROR); }
        } restore{m};
        return answer(m, detect(m));
    });
}

std::string detect_file(const std::string& path) {
    std::string mime = detection_room().run([&] {
        magic_t m = handle();
        return answer(m, magic_file(m, path.c_str()));
    });
    if (mime == "application/octet-stream")
        return refine(std::move(mime), qavo::support::fs::InputFile(path).read(64));
    if (mime.rfind("image/", 0) != 0) return mime;
    // A signature that plain text can begin with ("P1 is the first phase") is taken only with
    // the header that follows it in a real image.
    qavo::support::fs::InputFile file(path);
    const std::string head = file.read(qavo_vodoziv::utils::kImageHeaderBytes);
    const bool whole = head.size() < qavo_vodoziv::utils::kImageHeaderBytes || file.read(1).empty();
    if (qavo_vodoziv::utils::image_header_holds(mime, head, whole)) return mime;
    return without_signatures([&](magic_t m) { return magic_file(m, path.c_str()); });
}

/// A file as it stands on disk: where it lies, its size, and when its content and its node last
/// changed. Two equal stamps of one path are one unchanged file.
struct FileStamp {
    dev_t device = 0;
    ino_t node = 0;
    off_t size = 0;
    int64_t modified_ns = 0, changed_ns = 0;

    static std::optional<FileStamp> of(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    }
    bool operator==(const FileStamp&) const = default;
};

/// The last file this thread detected, and its type. A router asks of one file whether it is a
/// video and then whether it is an image: while the file stays as it was, the second question
/// is answered by the first detection instead of running libmagic over it again.
struct LastDetected {
    std::string path;
    FileStamp stamp;
    std::string mime;
};

LastDetected& last_detected() {
    static qavo::support::PerThread<LastDetected> last;
    return last.get();
}

}  // namespace

std::string mime_type_of_file(const std::string& path) {
    if (std::optional<std::string> known = detected_ahead().find(path)) return *known;
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    LastDetected& last = last_detected();
    if (stamp && last.path == path && last.stamp == *stamp) return last.mime;
    std::string mime = detect_file(path);
    if (stamp && FileStamp::of(path) == stamp) last = LastDetected{path, *stamp, mime};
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
    std::string mime = detection_room().run([&] {
        magic_t m = handle();
        return answer(m, magic_buffer(m, data.data(), data.size()));
    });
    if (!qavo_vodoziv::utils::image_header_holds(mime, data.substr(0, qavo_vodoziv::utils::kImageHeaderBytes),
                                                 data.size() <= qavo_vodoziv::utils::kImageHeaderBytes))
        return without_signatures([&](magic_t m) { return magic_buffer(m, data.data(), data.size()); });
    return refine(std::move(mime), data.substr(0, 64));
}

}  // namespace qavo_vodoziv::loader::image
