// Central directory, local headers and inflation of the zip archives behind office packages.
#include "qavo_vodoziv/loader/ooxml/detail/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/core/byte_order.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::ooxml::detail {

namespace {

// Record signatures, each compared as a little-endian 32-bit word at the start of its record.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// Byte lengths of the fixed part of each record, before its variable name, extra field or comment.
constexpr std::size_t kEndSize = 22, kEnd64Size = 56, kEnd64LocatorSize = 20, kCentralSize = 46, kLocalSize = 30;
// The largest comment a 16-bit length allows, so the end record lies within the last kEndSize +
// kMaxComment bytes.
constexpr std::size_t kMaxComment = 0xFFFF;
// Bits of an entry's general flags; an entry with any of them set is refused by the reader.
constexpr std::uint16_t kFlagEncrypted = 0x0001, kFlagPatched = 0x0020, kFlagStrongEncryption = 0x0040;

using qavo::support::load_le16;
using qavo::support::load_le32;
using qavo::support::load_le64;

/// True for a name that would point outside the archive's root when taken as a path.
bool leaves_root(const std::string& name) {
    // An empty name stays inside. A leading slash of either kind, or a drive such as "C:", leaves
    // the root.
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // a drive
    std::size_t start = 0;
    // Splits on both slash kinds, and only a part that is exactly ".." leaves: "a/../b" is
    // refused, "a/..b" is kept. The <= bound lets the final part be tested, and start passing the
    // size ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

/// Reads the ZIP64 fields that an entry marks with all-ones values from its extra field.
void apply_zip64(ZipEntry& e, const unsigned char* extra, std::size_t len, bool size_mark, bool csize_mark,
                 bool offset_mark) {
    std::size_t pos = 0;
    // Each extra field is an id, a length, then that many bytes. The walk stops at the first field
    // whose length runs past the end.
    while (pos + 4 <= len) {
        const std::uint16_t id = load_le16(extra + pos), n = load_le16(extra + pos + 2);
        if (pos + 4 + n > len) break;  // a damaged field ends the list, as it does for zipfile
        // Only the first field with id 0x0001 is used. Its values come in the fixed order size,
        // compressed size, offset, and only the marked ones are present; with only the offset
        // marked, its first 8 bytes are the offset.
        if (id == 0x0001) {
            const unsigned char* p = extra + pos + 4;
            std::size_t left = n;
            auto take = [&](std::uint64_t& field) {
                // A field too short for a marked value is an error rather than a read past the
                // field.
                if (left < 8) throw ZipError("is not a valid zip package: a ZIP64 field of '" + e.name + "' is too short");
                field = load_le64(p);
                p += 8;
                left -= 8;
            };
            if (size_mark) take(e.size);
            if (csize_mark) take(e.compressed_size);
            if (offset_mark) take(e.header_offset);
            return;
        }
        pos += 4 + n;
    }
}

}  // namespace

ZipArchive::ZipArchive(const qavo::support::fs::InputFile& file) : file_(file), size_(file.size()) {
    auto bad = [](const std::string& why) -> ZipError { return ZipError("is not a valid zip package: " + why); };
    // A file shorter than one end record cannot hold an archive.
    if (size_ < kEndSize) throw bad("it is too short to be a zip archive");

    // The end record: at the very end when there is no archive comment, else the last one in
    // the final 64 KiB.
    const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size_, kMaxComment + kEndSize));
    // For a 100-byte file tail_len is 100 and the whole file is read; large files read only the
    // last 65557 bytes.
    std::vector<unsigned char> tail(tail_len);
    if (read_at(size_ - tail_len, tail.data(), tail_len) != tail_len) throw bad("it could not be read");
    std::size_t at = std::string::npos;
    // Fast case: the last kEndSize bytes start with the signature and their final two bytes, the
    // comment length, are zero.
    if (load_le32(&tail[tail_len - kEndSize]) == kEndSig && load_le16(&tail[tail_len - 2]) == 0) {
        at = tail_len - kEndSize;
    } else {
        // The scan runs backwards from the latest start where a full end record fits, so the
        // signature nearest the end wins.
        for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;)
            if (load_le32(&tail[i]) == kEndSig) {
                at = i;
                break;
            }
    }
    if (at == std::string::npos) throw bad("it has no end of central directory");
    // The absolute file position of the end record.
    const std::uint64_t end_pos = size_ - tail_len + at;
    const unsigned char* end = &tail[at];
    // Entry count, directory size and directory offset as the 16- and 32-bit fields of the end
    // record give them.
    std::uint64_t count = load_le16(end + 10), cd_size = load_le32(end + 12), cd_offset = load_le32(end + 16);
    std::uint64_t records_len = kEndSize;

    // ZIP64: a locator right before the end record points at the larger end record.
    if (end_pos >= kEnd64LocatorSize) {
        unsigned char loc[kEnd64LocatorSize];
        // A short read or another signature here only means there is no ZIP64 record, not an
        // error.
        if (read_at(end_pos - kEnd64LocatorSize, loc, sizeof loc) == sizeof loc && load_le32(loc) == kEnd64LocatorSig) {
            if (load_le32(loc + 16) > 1) throw bad("it spans several disks");
            if (end_pos < kEnd64LocatorSize + kEnd64Size) throw bad("its ZIP64 end record is missing");
            unsigned char rec[kEnd64Size];
            // The ZIP64 end record is taken to sit directly before its locator.
            const std::uint64_t rec_pos = end_pos - kEnd64LocatorSize - kEnd64Size;
            if (read_at(rec_pos, rec, sizeof rec) != sizeof rec || load_le32(rec) != kEnd64Sig)
                throw bad("its ZIP64 end record is damaged");
            // The 64-bit values replace the ones from the end record.
            count = load_le64(rec + 32);
            cd_size = load_le64(rec + 40);
            cd_offset = load_le64(rec + 48);
            // records_len grows so that records_pos below falls before the ZIP64 records as well.
            records_len += kEnd64LocatorSize + kEnd64Size;
        }
    }
    (void)count;  // the directory's own size decides how many entries it holds, as for zipfile

    // Data written in front of the archive (a self-extracting stub) moves every offset by the
    // same amount: the directory ends where the end records begin.
    const std::uint64_t records_pos = end_pos + kEndSize - records_len;
    // Written as two comparisons so that neither subtraction can wrap below zero.
    if (cd_size > records_pos || cd_offset > records_pos - cd_size) throw bad("its central directory lies outside the file");
    const std::uint64_t cd_start = records_pos - cd_size;
    const std::uint64_t shift = cd_start - cd_offset;

    // The whole central directory is read into memory at once.
    std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
    if (read_at(cd_start, cd.data(), cd.size()) != cd.size()) throw bad("its central directory is cut short");
    std::size_t pos = 0;
    while (pos < cd.size()) {
        // Every entry needs its full fixed part and signature, and the walk must end exactly at
        // the directory's end.
        if (cd.size() - pos < kCentralSize || load_le32(&cd[pos]) != kCentralSig) throw bad("its central directory is damaged");
        const unsigned char* h = &cd[pos];
        ZipEntry e;
        e.flags = load_le16(h + 8);
        e.method = load_le16(h + 10);
        e.crc = load_le32(h + 16);
        e.compressed_size = load_le32(h + 20);
        e.size = load_le32(h + 24);
        const std::size_t name_len = load_le16(h + 28), extra_len = load_le16(h + 30), comment_len = load_le16(h + 32);
        e.header_offset = load_le32(h + 42);
        // pos + kCentralSize is within the directory here, so the subtraction cannot wrap. The
        // name, extra field and comment must fit in what is left.
        if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len) throw bad("its central directory is damaged");
        e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);
        // A 32-bit field of all ones marks that the real value is in the ZIP64 extra field.
        apply_zip64(e, h + kCentralSize + name_len, extra_len, e.size == 0xFFFFFFFFu, e.compressed_size == 0xFFFFFFFFu,
                    e.header_offset == 0xFFFFFFFFu);
        // Refused before the add so the shifted offset cannot wrap around.
        if (e.header_offset > std::numeric_limits<std::uint64_t>::max() - shift) throw bad("an entry lies outside the file");
        e.header_offset += shift;
        // One name that leaves the root refuses the whole archive.
        if (leaves_root(e.name)) throw ZipError("has an entry '" + e.name + "' whose name leaves the package");
        entries_.push_back(std::move(e));
        pos += kCentralSize + name_len + extra_len + comment_len;
    }

    // Each entry's bytes end where the next one's begin. Two entries that start at the same
    // place, or one whose name and data alone pass the next start, share bytes: a zip bomb
    // built from overlapping entries, refused before anything is inflated.
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted by offset while entries_ itself stays in directory order.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries_[a].header_offset < entries_[b].header_offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        ZipEntry& e = entries_[order[k]];
        // The last entry by offset ends where the central directory starts.
        e.end_offset = k + 1 < order.size() ? entries_[order[k + 1]].header_offset : cd_start;
        // Room needed is the local header, the name and the compressed data. With header 0, next
        // start 100 and a 10-byte name: 70 compressed bytes leave 30 < 40, refused; 60 leave 40,
        // accepted. Two equal starts fail the first test.
        const std::uint64_t least = kLocalSize + e.name.size();
        if (e.header_offset >= e.end_offset || e.compressed_size > e.end_offset - e.header_offset ||
            least > e.end_offset - e.header_offset - e.compressed_size)
            throw ZipError("has overlapping entries ('" + e.name + "'), which is not allowed");
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // A later entry with the same name overwrites the earlier one in both maps, so find
        // returns the last. The folded map keys each name by its ASCII lowercase form.
        by_name_[entries_[i].name] = i;
        by_folded_name_[qavo::support::text::ascii_lower(entries_[i].name)] = i;
    }
}

ZipArchive::~ZipArchive() = default;

const ZipEntry* ZipArchive::find(const std::string& name, bool ignore_case) const {
    const auto& index = ignore_case ? by_folded_name_ : by_name_;
    auto it = index.find(ignore_case ? qavo::support::text::ascii_lower(name) : name);
    return it == index.end() ? nullptr : &entries_[it->second];
}

// Returns how many bytes were read, which can be fewer than n near the end of the file.
std::size_t ZipArchive::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    return file_.read_at(offset, out, n);
}

// ---- reading one entry

struct ZipEntryReader::Inflater {
    z_stream z{};
    // Set only after inflateInit2 succeeds, so the destructor ends only a stream that was set up.
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

ZipEntryReader::ZipEntryReader(const ZipArchive& archive, const ZipEntry& entry) : archive_(archive), entry_(entry) {
    if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption))
        throw ZipError("has an encrypted part '" + entry.name + "', which cannot be read");
    if (entry.flags & kFlagPatched) throw ZipError("has a part '" + entry.name + "' stored as patch data, which cannot be read");
    // Only stored (method 0) and deflated (method 8) data can be read.
    if (entry.method != 0 && entry.method != 8)
        throw ZipError("has a part '" + entry.name + "' compressed with method " + std::to_string(entry.method) +
                       ", which is not supported");
    unsigned char h[kLocalSize];
    // The local header must carry its signature and the same name as the directory entry.
    if (archive.read_at(entry.header_offset, h, sizeof h) != sizeof h || load_le32(h) != kLocalSig)
        throw ZipError("has a corrupt part '" + entry.name + "': bad local header");
    const std::size_t name_len = load_le16(h + 26), extra_len = load_le16(h + 28);
    std::string local_name(name_len, '\0');
    if (archive.read_at(entry.header_offset + kLocalSize, local_name.data(), name_len) != name_len || local_name != entry.name)
        throw ZipError("has a corrupt part '" + entry.name + "': its local header names '" + local_name + "'");
    // The local name and extra field can differ in length from the directory's, so the data start
    // is taken from the local header.
    data_offset_ = entry.header_offset + kLocalSize + name_len + extra_len;
    // A second overlap test now that the local extra length is known: the data must end by the
    // next entry's start.
    if (data_offset_ > entry.end_offset || entry.compressed_size > entry.end_offset - data_offset_)
        throw ZipError("has overlapping entries ('" + entry.name + "'), which is not allowed");
    if (entry.method == 8) {
        inflater_ = std::make_unique<Inflater>();
        // Negative window bits select raw deflate with no zlib header, as zip stores it.
        if (inflateInit2(&inflater_->z, -MAX_WBITS) != Z_OK) throw ZipError("has a part '" + entry.name + "' that cannot be inflated");
        inflater_->ready = true;
    }
    // Read in pieces of at most 64 KiB; a small part needs no more than its own size.
    input_.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.compressed_size, 1, 1 << 16)));
}

ZipEntryReader::~ZipEntryReader() = default;

std::int64_t ZipEntryReader::fail(std::string why) {
    // The error is sticky: every later read returns -1 at once.
    error_ = std::move(why);
    done_ = true;
    return -1;
}

bool ZipEntryReader::fill() {
    const std::uint64_t left = entry_.compressed_size - consumed_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, input_.size()));
    // Zero means every compressed byte has already been taken; the return is false with no error,
    // which read treats as the end of input.
    if (want == 0) return false;
    std::size_t got = 0;
    try {
        got = archive_.read_at(data_offset_ + consumed_, input_.data(), want);
    } catch (const std::exception& e) {
        error_ = e.what();
        return false;
    }
    if (got != want) {
        error_ = "the file ends inside it";
        return false;
    }
    consumed_ += got;
    // Only reached on the deflate path, where inflater_ exists.
    inflater_->z.next_in = input_.data();
    inflater_->z.avail_in = static_cast<uInt>(got);
    return true;
}

std::int64_t ZipEntryReader::read(char* out, std::size_t n) {
    if (!error_.empty()) return -1;
    if (done_ || n == 0) return 0;
    // Never more than the directory declares: bytes past the declared size are not read.
    const std::uint64_t room = entry_.size - produced_;
    // Capped at 1 GiB so the count fits zlib's 32-bit avail_out.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(std::min<std::uint64_t>(n, room), 1u << 30));
    std::size_t got = 0;
    bool stream_end = false;
    if (n > 0) {
        if (!inflater_) {
            // Stored data is copied straight out, bounded by the compressed bytes still left.
            const std::uint64_t left = entry_.compressed_size - consumed_;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, n));
            try {
                got = archive_.read_at(data_offset_ + consumed_, out, want);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            if (got != want) return fail("the file ends inside it");
            consumed_ += got;
            stream_end = consumed_ == entry_.compressed_size;
        } else {
            z_stream& z = inflater_->z;
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = static_cast<uInt>(n);
            // Output is filled until it is full, the stream ends, or the input runs out.
            while (z.avail_out > 0) {
                if (z.avail_in == 0 && !fill()) {
                    if (!error_.empty()) return fail(error_);
                    break;  // no more input
                }
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (rc == Z_STREAM_END) {
                    stream_end = true;
                    break;
                }
                // Z_BUF_ERROR only means no progress could be made with the current buffers. Other
                // codes fail with zlib's message.
                if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(z.msg != nullptr ? z.msg : "invalid deflate data");
                // With all input used and no progress possible, the loop stops instead of
                // spinning.
                if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed_ == entry_.compressed_size) break;
            }
            got = n - z.avail_out;
        }
        // The CRC runs over every byte handed out, across all calls.
        crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got)));
        produced_ += got;
    }
    const bool input_spent = inflater_ ? (inflater_->z.avail_in == 0 && consumed_ == entry_.compressed_size)
                                       : consumed_ == entry_.compressed_size;
    // The entry is finished when its declared size is reached, the stream ends, or nothing came
    // and the input is spent; size and CRC must then both match. Declared 10 with a stream ending
    // at 8 fails as cut short.
    if (produced_ == entry_.size || stream_end || (got == 0 && input_spent)) {
        done_ = true;
        if (produced_ != entry_.size) return fail("it ends before its declared size of " + std::to_string(entry_.size) + " bytes");
        if (crc_ != entry_.crc) return fail("bad CRC-32");
    } else if (got == 0) {
        return fail("invalid deflate data");
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace qavo_vodoziv::loader::ooxml::detail
