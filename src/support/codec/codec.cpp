// Codec lookup by Python's names: name normalisation, aliases, and the tables each codec reads.
// The decoders are in codec_*.cpp beside this file, by family.
#include "support/codec/codec.hpp"

#include <algorithm>
#include <string>

#include "support/codec/detail/codec.hpp"

namespace qavo::support {

namespace {

struct CodecEntry {
    const char* module;
    const char* name;
    bool text;
    int table;
};
struct DoubleByteTable {
    const char* module;
    unsigned trail_lo, trail_hi;
    const char16_t* single;  // per byte: its character, kLead, or kNone
    const char16_t* pairs;   // per lead byte 0x80-0xFF, per trail byte in [trail_lo, trail_hi]
    const char16_t* triples;  // euc_jp: after 0x8F, per two bytes 0xA1-0xFE
    const char16_t* quads;    // gb18030: the BMP characters of four bytes, in byte order
    unsigned quad_count;
    const char32_t (*extras)[2];  // cells 0xD800 + k: {first, second or 0}, or {0, n} for n illegal bytes
};
struct AliasEntry {
    const char* alias;
    const char* module;
};

#include "support/codec/codec_tables.inc"

/// Python's codec-name normalisation: ASCII letters lower-cased, digits and "." kept, every
/// other run of characters one "_" (none at either end).
std::string normalize_encoding(std::string_view name) {
    std::string out;
    bool punct = false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '.') {
            if (punct && !out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            punct = false;
        } else {
            punct = true;
        }
    }
    return out;
}

const char* find_alias(const std::string& key) {
    auto it = std::lower_bound(std::begin(kAliasTable), std::end(kAliasTable), key,
                               [](const AliasEntry& e, const std::string& k) { return k.compare(e.alias) > 0; });
    if (it != std::end(kAliasTable) && key == it->alias) return it->module;
    return nullptr;
}

const CodecEntry* find_module(const std::string& module) {
    auto it = std::lower_bound(std::begin(kCodecTable), std::end(kCodecTable), module,
                               [](const CodecEntry& e, const std::string& k) { return k.compare(e.module) > 0; });
    if (it != std::end(kCodecTable) && module == it->module) return &*it;
    return nullptr;
}

/// Whether a table reads the bytes 0x00-0x7F as ASCII.
bool ascii_same(const char16_t* table) {
    for (unsigned b = 0; b < 0x80; ++b)
        if (table[b] != b) return false;
    return true;
}

}  // namespace

Codec lookup_codec(std::string_view name) {
    const std::string norm = normalize_encoding(name);
    std::string dotted = norm;
    std::replace(dotted.begin(), dotted.end(), '.', '_');
    const char* aliased = find_alias(norm);
    if (aliased == nullptr) aliased = find_alias(dotted);
    const CodecEntry* entry = nullptr;
    for (const std::string& candidate : {std::string(aliased != nullptr ? aliased : ""), norm}) {
        if (candidate.empty() || candidate.find('.') != std::string::npos) continue;
        if ((entry = find_module(candidate)) != nullptr) break;
    }
    if (entry == nullptr) throw LookupError("unknown encoding: " + std::string(name));
    if (!entry->text)
        throw LookupError("'" + std::string(name) +
                          "' is not a text encoding; use codecs.open() to handle arbitrary codecs");
    Codec codec;
    codec.name = entry->name;
    const std::string_view module = entry->module;
    static const std::pair<const char*, CodecKind> kinds[] = {
        {"utf_8", CodecKind::Utf8},         {"utf_8_sig", CodecKind::Utf8Sig}, {"utf_16", CodecKind::Utf16},
        {"utf_16_le", CodecKind::Utf16Le},  {"utf_16_be", CodecKind::Utf16Be}, {"utf_32", CodecKind::Utf32},
        {"utf_32_le", CodecKind::Utf32Le},  {"utf_32_be", CodecKind::Utf32Be}, {"ascii", CodecKind::Ascii},
        {"latin_1", CodecKind::Latin1},     {"charmap", CodecKind::Latin1},    {"undefined", CodecKind::Undefined},
    };
    for (const auto& [m, kind] : kinds) {
        if (module == m) {
            codec.kind = kind;
            return codec;
        }
    }
    if (entry->table >= 0) {
        codec.kind = CodecKind::SingleByte;
        codec.table = kSingleByteTables[entry->table];
        codec.ascii_same = ascii_same(codec.table);
        return codec;
    }
    for (const DoubleByteTable& t : kDoubleByteTables) {
        if (module == "hz" && std::string_view(t.module) == "gb2312") {
            // HZ: ASCII, and GB2312 in seven bits between "~{" and "~}".
            codec.kind = CodecKind::Hz;
            codec.pairs = t.pairs;
            codec.trail_lo = t.trail_lo;
            codec.trail_hi = t.trail_hi;
            return codec;
        }
        if (module == t.module) {
            codec.kind = CodecKind::DoubleByte;
            codec.table = t.single;
            codec.pairs = t.pairs;
            codec.trail_lo = t.trail_lo;
            codec.trail_hi = t.trail_hi;
            codec.triples = t.triples;
            codec.quads = t.quads;
            codec.quad_count = t.quad_count;
            codec.extras = t.extras;
            codec.ascii_same = ascii_same(codec.table);
            return codec;
        }
    }
    for (const Iso2022Codec& iso : kIso2022Codecs) {
        if (module == iso.module) {
            codec.kind = CodecKind::Iso2022;
            codec.iso2022 = &iso;
            return codec;
        }
    }
    static const std::pair<const char*, CodecKind> text_kinds[] = {
        {"utf_7", CodecKind::Utf7},
        {"unicode_escape", CodecKind::UnicodeEscape},
        {"raw_unicode_escape", CodecKind::RawUnicodeEscape},
        {"punycode", CodecKind::Punycode},
        {"idna", CodecKind::Idna},
    };
    for (const auto& [m, kind] : text_kinds) {
        if (module == m) {
            codec.kind = kind;
            return codec;
        }
    }
    throw support::ValueError("the '" + codec.name + "' codec cannot read delimited text");
}

}  // namespace qavo::support
