// Encoding a mono signal as an audio file with libsndfile, in memory, under soundfile's format
// and subtype names, with its catalogue of formats for the error texts.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::video {

using qavo::support::RuntimeError;
using qavo::support::ValueError;

namespace {

// Maps soundfile-style major format names to the values combined below with a subtype value into
// one libsndfile format id. format_name also uses this table for the reverse lookup from library
// values to names.
const std::vector<std::pair<std::string, int>> kFormats = {
    {"WAV", 0x010000},   {"AIFF", 0x020000}, {"AU", 0x030000},  {"RAW", 0x040000},   {"PAF", 0x050000},
    {"SVX", 0x060000},   {"NIST", 0x070000}, {"VOC", 0x080000}, {"IRCAM", 0x0A0000}, {"W64", 0x0B0000},
    {"MAT4", 0x0C0000},  {"MAT5", 0x0D0000}, {"PVF", 0x0E0000}, {"XI", 0x0F0000},    {"HTK", 0x100000},
    {"SDS", 0x110000},   {"AVR", 0x120000},  {"WAVEX", 0x130000}, {"SD2", 0x160000}, {"FLAC", 0x170000},
    {"CAF", 0x180000},   {"WVE", 0x190000},  {"OGG", 0x200000}, {"MPC2K", 0x210000}, {"RF64", 0x220000},
    {"MP3", 0x230000}};

// Maps subtype names to the values ORed onto a major format value. The match is exact and
// case-sensitive: audio_to_bytes upper-cases the format name but not the subtype, so "pcm_16" is
// refused.
const std::vector<std::pair<std::string, int>> kSubtypes = {
    {"PCM_S8", 0x0001},       {"PCM_16", 0x0002},        {"PCM_24", 0x0003},        {"PCM_32", 0x0004},
    {"PCM_U8", 0x0005},       {"FLOAT", 0x0006},         {"DOUBLE", 0x0007},        {"ULAW", 0x0010},
    {"ALAW", 0x0011},         {"IMA_ADPCM", 0x0012},     {"MS_ADPCM", 0x0013},      {"GSM610", 0x0020},
    {"VOX_ADPCM", 0x0021},    {"NMS_ADPCM_16", 0x0022},  {"NMS_ADPCM_24", 0x0023},  {"NMS_ADPCM_32", 0x0024},
    {"G721_32", 0x0030},      {"G723_24", 0x0031},       {"G723_40", 0x0032},       {"DWVW_12", 0x0040},
    {"DWVW_16", 0x0041},      {"DWVW_24", 0x0042},       {"DWVW_N", 0x0043},        {"DPCM_8", 0x0050},
    {"DPCM_16", 0x0051},      {"VORBIS", 0x0060},        {"OPUS", 0x0064},          {"ALAC_16", 0x0070},
    {"ALAC_20", 0x0071},      {"ALAC_24", 0x0072},       {"ALAC_32", 0x0073},       {"MPEG_LAYER_I", 0x0080},
    {"MPEG_LAYER_II", 0x0081}, {"MPEG_LAYER_III", 0x0082}};

// Supplies the subtype when the caller gives none. A format missing here gets no default. For
// example, "RAW" with no subtype leaves `sub` empty, and the call fails with "Unsupported audio
// subtype: None".
const std::map<std::string, std::string> kDefaultSubtypes = {
    {"WAV", "PCM_16"},  {"AIFF", "PCM_16"}, {"AU", "PCM_16"},   {"PAF", "PCM_16"},   {"SVX", "PCM_16"},
    {"NIST", "PCM_16"}, {"VOC", "PCM_16"},  {"IRCAM", "PCM_16"}, {"W64", "PCM_16"},  {"MAT4", "DOUBLE"},
    {"MAT5", "DOUBLE"}, {"PVF", "PCM_16"},  {"XI", "DPCM_16"},  {"HTK", "PCM_16"},   {"SDS", "PCM_16"},
    {"AVR", "PCM_16"},  {"WAVEX", "PCM_16"}, {"SD2", "PCM_16"}, {"FLAC", "PCM_16"},  {"CAF", "PCM_16"},
    {"WVE", "ALAW"},    {"OGG", "VORBIS"},  {"MPC2K", "PCM_16"}, {"RF64", "PCM_16"}, {"MP3", "MPEG_LAYER_III"}};

// Searches the format table before the subtype table and returns the first name whose value
// matches. A value of 0 that neither table holds yields "FILE", and any other unknown value yields
// "n/a".
std::string format_name(int value) {
    for (const auto* table : {&kFormats, &kSubtypes})
        for (const auto& [name, v] : *table)
            if (v == value) return name;
    if (value == 0) return "FILE";
    return "n/a";
}

/// (name, description) pairs as a dict keeps them: first place, last value.
using Catalogue = std::vector<std::pair<std::string, std::string>>;

// Asks the library for its entry count, then fetches each entry by index and names it through
// format_name. A name seen twice keeps its first position but takes the later description, as a
// dict would. The return codes of sf_command are not checked.
Catalogue catalogue(int count_cmd, int info_cmd) {
    int count = 0;
    sf_command(nullptr, count_cmd, &count, sizeof(int));
    Catalogue out;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, info_cmd, &info, sizeof(info));
        std::string name = format_name(info.format);
        std::string desc = info.name ? info.name : "";
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
        if (it != out.end()) it->second = desc;
        else out.emplace_back(name, desc);
    }
    return out;
}

// Tests whether libsndfile accepts this combined format for a single channel.
bool format_check(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    return sf_format_check(&info) == SF_TRUE;
}

// Renders names like a Python list of strings, for example ['WAV', 'AIFF'].
std::string render_names(const Catalogue& c) {
    std::string out = "[";
    for (size_t i = 0; i < c.size(); ++i) out += (i ? ", " : "") + qavo::support::pyfmt::repr_str(c[i].first);
    return out + "]";
}

// Renders name and description pairs like a Python dict, for example {'A': 'first description'}.
std::string render_map(const Catalogue& c) {
    std::string out = "{";
    for (size_t i = 0; i < c.size(); ++i)
        out += (i ? ", " : "") + qavo::support::pyfmt::repr_str(c[i].first) + ": " + qavo::support::pyfmt::repr_str(c[i].second);
    return out + "}";
}

// The in-memory file that libsndfile writes through the virtual I/O callbacks. `data` is the
// growing buffer and `pos` is the cursor shared by seek, read, write and tell.
struct MemoryFile {
    std::string data;
    sf_count_t pos = 0;
};

sf_count_t vio_len(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data.size()); }
// The new position is clamped to zero or more but may go past the end. A later write then resizes
// the buffer, which fills the gap with zero bytes.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<sf_count_t>(f->data.size());
    f->pos = std::max<sf_count_t>(0, base + offset);
    return f->pos;
}
// Copies only the bytes between `pos` and the end, so a read at or past the end returns 0.
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t avail = std::max<sf_count_t>(0, static_cast<sf_count_t>(f->data.size()) - f->pos);
    sf_count_t n = std::min(count, avail);
    if (n > 0) std::memcpy(ptr, f->data.data() + f->pos, static_cast<size_t>(n));
    f->pos += n;
    return n;
}
// Grows the buffer to `pos + count` when needed, then overwrites in place. Writing at position 10
// into 4 bytes of data leaves bytes 4 to 9 zero.
sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    size_t end = static_cast<size_t>(f->pos + count);
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->pos, ptr, static_cast<size_t>(count));
    f->pos += count;
    return count;
}
sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

}  // namespace

// The format and subtype are checked by name against the library's own catalogues, then combined
// through the tables above. The combination is checked before any encoding, and each failure names
// the available choices.
std::string audio_to_bytes(const std::vector<float>& audio_data, int sample_rate, const std::string& audio_format,
                           const std::optional<std::string>& subtype) {
    std::string format = audio_format;
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
    Catalogue formats = catalogue(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR);
    Catalogue subtypes = catalogue(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE);
    auto has = [](const Catalogue& c, const std::string& name) {
        return std::any_of(c.begin(), c.end(), [&](const auto& p) { return p.first == name; });
    };
    if (!has(formats, format))
        throw ValueError("Unsupported audio format: " + format + ". Available formats: " + render_names(formats));
    std::optional<std::string> sub = subtype;
    if (!sub) {
        auto it = kDefaultSubtypes.find(format);
        if (it != kDefaultSubtypes.end()) sub = it->second;
    }
    if (!sub || !has(subtypes, *sub))
        throw ValueError("Unsupported audio subtype: " + sub.value_or("None") +
                         ". Available subtypes: " + render_names(subtypes));
    int format_id = 0, subtype_id = 0;
    for (const auto& [n, v] : kFormats)
        if (n == format) format_id = v;
    for (const auto& [n, v] : kSubtypes)
        if (n == *sub) subtype_id = v;
    // On an incompatible pair, the error lists every catalogue subtype that the library accepts
    // with this major format, in catalogue order and with its description.
    if (!format_check(format_id | subtype_id)) {
        Catalogue compatible;
        for (const auto& [n, d] : subtypes) {
            for (const auto& [sn, sv] : kSubtypes)
                if (sn == n && format_check(format_id | sv)) compatible.emplace_back(n, d);
        }
        throw ValueError("Incompatible format-subtype combination: " + format + " with " + *sub +
                         ". Compatible subtypes for " + format + ": " + render_map(compatible));
    }
    MemoryFile mem;
    SF_VIRTUAL_IO vio{vio_len, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = format_id | subtype_id;
    SNDFILE* file = sf_open_virtual(&vio, SFM_WRITE, &info, &mem);
    if (file == nullptr) throw RuntimeError(std::string("Error opening <in-memory file>: ") + sf_strerror(nullptr));
    // With clipping on, float samples outside the representable range are clamped instead of
    // wrapping when converted to integer subtypes.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t written = sf_writef_float(file, audio_data.data(), static_cast<sf_count_t>(audio_data.size()));
    // The write error text is taken while the handle is still open, and the file is closed either
    // way. A write failure is reported ahead of a close failure.
    std::string write_error = written == static_cast<sf_count_t>(audio_data.size()) ? "" : sf_strerror(file);
    int rc = sf_close(file);
    if (!write_error.empty()) throw RuntimeError("Error writing audio: " + write_error);
    if (rc != 0) throw RuntimeError(std::string("Error closing audio: ") + sf_error_number(rc));
    // The buffer holds the complete encoded file, headers included, as written through the virtual
    // I/O.
    return std::move(mem.data);
}

}  // namespace qavo_vodoziv::loader::video
