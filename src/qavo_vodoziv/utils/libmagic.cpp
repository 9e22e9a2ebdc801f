// libmagic's one owner: the database, the per-thread handles and the room a detection runs in.
#include "qavo_vodoziv/utils/libmagic.hpp"

#include <magic.h>
#include <regex.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "support/core/c_owner.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/memory.hpp"
#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::utils {
namespace {

using MagicPtr = qavo::support::CPtr<std::remove_pointer_t<magic_t>, &magic_close>;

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

/// libmagic's answer for what `detect` reads with the flags `tests` asks for (those of every
/// handle again once it has answered).
template <class Detect>
std::string detect_with(MagicTests tests, Detect&& detect) {
    return detection_room().run([&] {
        magic_t m = handle();
        if (tests == MagicTests::all) return answer(m, detect(m));
        magic_setflags(m, MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_SOFT);
        struct Restore {
            magic_t m;
            ~Restore() { magic_setflags(m, MAGIC_MIME_TYPE | MAGIC_ERROR); }
        } restore{m};
        return answer(m, detect(m));
    });
}

}  // namespace

std::string magic_mime_of_file(const std::string& path, MagicTests tests) {
    return detect_with(tests, [&](magic_t m) { return magic_file(m, path.c_str()); });
}

std::string magic_mime_of_buffer(std::string_view data, MagicTests tests) {
    return detect_with(tests, [&](magic_t m) { return magic_buffer(m, data.data(), data.size()); });
}

}  // namespace qavo_vodoziv::utils
