// Telling an unchanged file from its stamp: the stamp's text, the file's state and bytes, and the
// verdict.
#include "unchanged.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "names.hpp"
#include "support/ids/ids.hpp"

namespace vodoziv {

std::string stamp_text(const IngestStamp& stamp) {
    Value v = Value::object();
    v["size"] = stamp.state.size;
    v["mtime_ns"] = stamp.state.mtime_ns;
    v["ctime_ns"] = stamp.state.ctime_ns;
    v["inode"] = stamp.state.inode;
    v["device"] = stamp.state.device;
    v["seen_ns"] = stamp.seen_ns;
    v["sha256"] = stamp.sha256;
    v["pipeline"] = stamp.pipeline;
    v["name"] = stamp.name;
    v["chunks"] = stamp.chunks;
    v["pages"] = stamp.pages;
    return v.dump();
}

IngestStamp stored_stamp(const PreparedFile& file) {
    IngestStamp stamp = *file.stamp;
    stamp.chunks = file.report.chunks;
    stamp.pages = file.report.pages;
    return stamp;
}

std::optional<IngestStamp> read_stamp(const std::string& text) {
    try {
        const Value v = Value::parse(text);
        IngestStamp out;
        out.state.size = v.at("size").get<int64_t>();
        out.state.mtime_ns = v.at("mtime_ns").get<int64_t>();
        out.state.ctime_ns = v.at("ctime_ns").get<int64_t>();
        out.state.inode = v.at("inode").get<uint64_t>();
        out.state.device = v.at("device").get<uint64_t>();
        out.seen_ns = v.at("seen_ns").get<int64_t>();
        out.sha256 = v.at("sha256").get<std::string>();
        out.pipeline = v.at("pipeline").get<std::string>();
        out.name = v.at("name").get<std::string>();
        out.chunks = v.at("chunks").get<size_t>();
        out.pages = v.at("pages").get<long long>();
        return out;
    } catch (const std::exception&) {
        return std::nullopt;  // no stamp of ours: the file is read
    }
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> file_sha256(const std::string& path) {
    qavo::support::ids::Sha256 digest;
    if (!digest.update_with_file(path)) return std::nullopt;
    return digest.hex_digest();
}

namespace {

/// True when a stamp was taken so near the file's last change that a change after it may have
/// come in the same tick of the file system's clock, leaving the times as they were.
bool racy(const IngestStamp& stamp) {
    return std::max(stamp.state.mtime_ns, stamp.state.ctime_ns) + kRacyNanoseconds > stamp.seen_ns;
}

}  // namespace

bool still_as_stamped(const std::string& path, const IngestStamp& stamp) {
    const std::optional<qavo::support::fs::FileState> now = qavo::support::fs::file_state(path);
    if (!now || *now != stamp.state) return false;
    if (!racy(stamp)) return true;
    const std::optional<std::string> sha = file_sha256(path);
    return sha && *sha == stamp.sha256;
}

qavo::support::OSError changed_while_read(const std::string& path) {
    return qavo::support::OSError("File " + path + " changed while it was read");
}

namespace {

/// This program's own build, told apart by its file (a rebuilt program may chunk otherwise
/// under the same version); empty where the system does not say which file it runs from.
std::string program_build() {
#ifdef __linux__
    if (const auto self = qavo::support::fs::file_state("/proc/self/exe"))
        return std::to_string(self->size) + "-" + std::to_string(self->mtime_ns);
#endif
    return "";
}

}  // namespace

std::string pipeline_text(const StoreOptions& store, bool regulation, const std::string& cloud_endpoint) {
    static const std::string build = program_build();
    std::string out = std::string("vodoziv ") + VODOZIV_VERSION + " (" + build + "); ";
    out += regulation ? "regulation road" : "main road";
    if (regulation && !cloud_endpoint.empty()) out += ", cloud loader " + cloud_endpoint;
    if (store.embeddings) out += "; embeddings " + store.embeddings->model + " at " + store.embeddings->url;
    return out;
}

Verdict judge(const IngestStamp* kept, const qavo::support::fs::FileState& now, const std::string& pipeline,
              const std::string& name) {
    if (kept == nullptr || kept->pipeline != pipeline || kept->name != name || kept->state.size != now.size)
        return Verdict::Read;
    // A file changed in the same tick of the file system's clock as it was read would keep its
    // times: a stamp taken that near its last change tells nothing without the bytes.
    if (kept->state == now && !racy(*kept)) return Verdict::Unchanged;
    return Verdict::CompareBytes;
}

KeptFiles::Look KeptFiles::look(const InputFile& input) const {
    const int64_t seen = now_ns();
    const std::optional<qavo::support::fs::FileState> state = qavo::support::fs::file_state(input.path);
    if (!state) return {};  // read, and its failure reported, as it always was
    const std::string file_id = file_id_for(input.path);
    std::optional<IngestStamp> kept;
    if (auto it = stamps_.find(file_id); it != stamps_.end()) kept = read_stamp(it->second);
    const Verdict verdict = judge(kept ? &*kept : nullptr, *state, pipeline_, input.display);
    IngestStamp now;
    now.state = *state;
    now.seen_ns = seen;
    now.pipeline = pipeline_;
    now.name = input.display;
    if (verdict != Verdict::Unchanged) {
        // The bytes are read after the state was taken and before the chunks are made: a
        // change after the one, or between the two, leaves a stamp that no longer fits.
        const std::optional<std::string> sha = file_sha256(input.path);
        if (!sha) return {};
        now.sha256 = *sha;
        if (verdict == Verdict::Read || now.sha256 != kept->sha256) return {std::nullopt, std::move(now)};
    }
    Look out;
    FileReport& r = out.unchanged.emplace();
    r.path = input.path;
    r.display = input.display;
    r.walked = input.walked;
    r.file_id = file_id;
    r.unchanged = true;
    r.chunks = kept->chunks;
    r.pages = kept->pages;
    if (verdict == Verdict::CompareBytes) {
        now.chunks = kept->chunks;
        now.pages = kept->pages;
        out.stamp = std::move(now);
    }
    return out;
}

}  // namespace vodoziv
