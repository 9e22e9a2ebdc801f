// The encodings the host reads text and delimited-text files in.
#include "encoding.hpp"

#include <array>
#include <cctype>
#include <fstream>

#include "qavo_vodoziv/model/types.hpp"
#include "support/codec.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace vodoziv {

namespace {

/// How much of a file's start is judged.
constexpr size_t kSampleBytes = size_t{64} << 10;
constexpr size_t kBlockBytes = size_t{4} << 20;

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

/// True when decoded text holds no zero character and no control character but tab, line and
/// page breaks, and the end-of-file mark (0x1A) of old editors; and, as written text does, a
/// white space, an ASCII letter or a digit (a few bytes of binary noise that happen to decode
/// hold none).
bool reads_as_text(std::string_view utf8) {
    bool plain = false;
    for (unsigned char c : utf8) {
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A) {
            plain = plain || c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c < 0x80 && std::isalnum(c));
            continue;
        }
        return false;
    }
    return plain;
}

/// The start of a file decoded in `encoding`, a character cut at its end left out; nullopt
/// when it does not decode.
std::optional<std::string> decoded_start(const std::string& sample, const std::string& encoding, bool whole) {
    try {
        qavo::support::IncrementalDecoder decoder(qavo::support::lookup_codec(encoding));
        std::string out;
        decoder.decode(sample, whole, out);
        return out;
    } catch (const qavo::support::Error&) {
        return std::nullopt;
    }
}

/// True when the file holds a byte that cp1252 leaves undefined.
bool has_cp1252_gap(const std::string& path) {
    static const std::array<bool, 256> gaps = [] {
        std::array<bool, 256> g{};
        for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) g[b] = true;
        return g;
    }();
    qavo::support::fs::InputFile in(path);
    for (std::string block = in.read(kBlockBytes); !block.empty(); block = in.read(kBlockBytes))
        for (unsigned char c : block)
            if (gaps[c]) return true;
    return false;
}

/// A UTF-8 copy of a file in a temporary folder, removed with this.
class Utf8Copy {
public:
    Utf8Copy(const std::string& path, const std::string& encoding) : folder_(qavo::support::fs::make_temp_dir("vodoziv")) {
        try {
            path_ = folder_ + "/" + qavo::support::fs::base_name(path);
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            qavo::support::IncrementalDecoder decoder(qavo::support::lookup_codec(encoding));
            qavo::support::fs::InputFile in(path);
            std::string utf8;
            for (;;) {
                const std::string block = in.read(kBlockBytes);
                const bool last = block.size() < kBlockBytes;
                utf8.clear();
                decoder.decode(block, last, utf8);
                out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
                if (last) break;
            }
            out.close();
            if (!out) throw qavo::support::OSError("cannot write a UTF-8 copy of " + path + " in " + folder_);
        } catch (...) {
            qavo::support::fs::remove_all(folder_);
            throw;
        }
    }
    ~Utf8Copy() { qavo::support::fs::remove_all(folder_); }
    Utf8Copy(const Utf8Copy&) = delete;
    Utf8Copy& operator=(const Utf8Copy&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace

std::optional<std::string> fallback_text_encoding(const std::string& path) {
    std::string sample;
    bool whole = false;
    {
        qavo::support::fs::InputFile in(path);
        sample = in.read(kSampleBytes);
        whole = sample.size() < kSampleBytes || in.read(1).empty();
    }
    if (sample.empty()) return std::nullopt;
    std::string encoding;
    if (starts_with(sample, std::string_view("\xFF\xFE\0\0", 4)) || starts_with(sample, std::string_view("\0\0\xFE\xFF", 4)))
        encoding = "utf-32";
    else if (starts_with(sample, "\xFF\xFE") || starts_with(sample, "\xFE\xFF"))
        encoding = "utf-16";
    if (!encoding.empty()) {
        const std::optional<std::string> text = decoded_start(sample, encoding, whole);
        if (text && reads_as_text(*text)) return encoding;
        return std::nullopt;
    }
    // A single-byte encoding reads every byte: the text test is what tells text from data.
    if (!reads_as_text(sample)) return std::nullopt;
    return has_cp1252_gap(path) ? "latin-1" : "cp1252";
}

TextReading text_reading(const std::string& path, const std::string& loader_type, const std::string& encoding) {
    TextReading reading;
    reading.encoding = encoding;
    if (encoding == "utf-8") return reading;
    if (loader_type == qavo_vodoziv::model::LoaderType::TXT_LOADER) {
        auto copy = std::make_shared<Utf8Copy>(path, encoding);
        reading.read_path = copy->path();
        reading.kwargs.set("original_source", path);
        reading.copy = std::move(copy);
    } else {
        reading.kwargs.set("encoding", encoding);
    }
    return reading;
}

}  // namespace vodoziv
