// The encoding a text declares for itself in its first bytes: an XML declaration, an HTML meta
// tag, the same in EBCDIC markup, a Python coding line. Labels are read as chardet 7.7 reads
// them, each named by the code page of the detector that reads what the label names.
#include "support/reading/detail/declared_encoding.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo::support::code_pages {

namespace {

/// Labels naming a code page of the detector by another name than the codec's own. The East
/// Asian labels name the detector's widest form of each (GB2312 and GBK text is GB18030 text,
/// Big5 is Big5-HKSCS's, EUC-JP is EUC-JIS-2004's), which reads every character they name alike.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"us-ascii", "ascii"},
    {"utf8", "utf-8"},
    {"csutf8", "utf-8"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"utf-8-bom", "utf-8-sig"},
    {"utf16", "utf-16"},
    {"csutf16", "utf-16"},
    {"utf-16be", "utf-16-be"},
    {"csutf16be", "utf-16-be"},
    {"utf-16le", "utf-16-le"},
    {"csutf16le", "utf-16-le"},
    {"utf32", "utf-32"},
    {"csutf32", "utf-32"},
    {"utf-32be", "utf-32-be"},
    {"csutf32be", "utf-32-be"},
    {"utf-32le", "utf-32-le"},
    {"csutf32le", "utf-32-le"},
    {"utf7", "utf-7"},
    {"csutf7", "utf-7"},
    {"big5-hkscs", "big5hkscs"},
    {"big5", "big5hkscs"},
    {"big5-tw", "big5hkscs"},
    {"csbig5", "big5hkscs"},
    {"cp950", "big5hkscs"},
    {"cn-big5", "big5hkscs"},
    {"x-x-big5", "big5hkscs"},
    {"csbig5hkscs", "big5hkscs"},
    {"ms932", "cp932"},
    {"mskanji", "cp932"},
    {"ms-kanji", "cp932"},
    {"cswindows31j", "cp932"},
    {"windows-31j", "cp932"},
    {"ms949", "cp949"},
    {"uhc", "cp949"},
    {"windows-949", "cp949"},
    {"csksc56011987", "cp949"},
    {"iso-ir-149", "cp949"},
    {"ks_c_5601-1987", "cp949"},
    {"ks_c_5601-1989", "cp949"},
    {"ksc5601", "cp949"},
    {"ksc_5601", "cp949"},
    {"euc-jis-2004", "euc_jis_2004"},
    {"euc-jp", "euc_jis_2004"},
    {"eucjp", "euc_jis_2004"},
    {"ujis", "euc_jis_2004"},
    {"u-jis", "euc_jis_2004"},
    {"euc-jisx0213", "euc_jis_2004"},
    {"cseucpkdfmtjapanese", "euc_jis_2004"},
    {"x-euc-jp", "euc_jis_2004"},
    {"euc-kr", "euc_kr"},
    {"euckr", "euc_kr"},
    {"cseuckr", "euc_kr"},
    {"gb-18030", "gb18030"},
    {"gb2312", "gb18030"},
    {"gbk", "gb18030"},
    {"csgb2312", "gb18030"},
    {"gb_2312", "gb18030"},
    {"gb_2312-80", "gb18030"},
    {"x-gbk", "gb18030"},
    {"csiso58gb231280", "gb18030"},
    {"iso-ir-58", "gb18030"},
    {"csgb18030", "gb18030"},
    {"csgbk", "gb18030"},
    {"cp936", "gb18030"},
    {"ms936", "gb18030"},
    {"windows-936", "gb18030"},
    {"hz-gb-2312", "hz"},
    {"iso-2022-jp-2", "iso2022_jp_2"},
    {"iso-2022-jp", "iso2022_jp_2"},
    {"csiso2022jp", "iso2022_jp_2"},
    {"iso2022-jp-1", "iso2022_jp_2"},
    {"csiso2022jp2", "iso2022_jp_2"},
    {"iso-2022-jp-2004", "iso2022_jp_2004"},
    {"iso2022-jp-3", "iso2022_jp_2004"},
    {"iso-2022-jp-ext", "iso2022_jp_ext"},
    {"iso-2022-kr", "iso2022_kr"},
    {"csiso2022kr", "iso2022_kr"},
    {"shift-jis-2004", "shift_jis_2004"},
    {"shift_jis", "shift_jis_2004"},
    {"sjis", "shift_jis_2004"},
    {"shiftjis", "shift_jis_2004"},
    {"s_jis", "shift_jis_2004"},
    {"shift-jisx0213", "shift_jis_2004"},
    {"x-sjis", "shift_jis_2004"},
    {"csshiftjis", "shift_jis_2004"},
    {"ms_kanji", "shift_jis_2004"},
    {"windows-874", "cp874"},
    {"dos-874", "cp874"},
    {"x-cp1250", "cp1250"},
    {"cswindows1250", "cp1250"},
    {"x-cp1251", "cp1251"},
    {"cswindows1251", "cp1251"},
    {"x-cp1252", "cp1252"},
    {"cswindows1252", "cp1252"},
    {"x-cp1253", "cp1253"},
    {"cswindows1253", "cp1253"},
    {"x-cp1254", "cp1254"},
    {"cswindows1254", "cp1254"},
    {"x-cp1255", "cp1255"},
    {"cswindows1255", "cp1255"},
    {"x-cp1256", "cp1256"},
    {"cswindows1256", "cp1256"},
    {"x-cp1257", "cp1257"},
    {"cswindows1257", "cp1257"},
    {"x-cp1258", "cp1258"},
    {"cswindows1258", "cp1258"},
    {"koi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"cskoi8r", "koi8-r"},
    {"koi8u", "koi8-u"},
    {"koi8-ru", "koi8-u"},
    {"cskoi8u", "koi8-u"},
    {"tis620", "tis-620"},
    {"iso-8859-11", "tis-620"},
    {"iso8859-11", "tis-620"},
    {"iso885911", "tis-620"},
    {"cstis620", "tis-620"},
    {"iso-8859-6-e", "iso8859-6"},
    {"iso-8859-6-i", "iso8859-6"},
    {"csiso88596e", "iso8859-6"},
    {"csiso88596i", "iso8859-6"},
    {"sun_eu_greek", "iso8859-7"},
    {"iso-8859-8-e", "iso8859-8"},
    {"iso-8859-8-i", "iso8859-8"},
    {"csiso88598e", "iso8859-8"},
    {"csiso88598i", "iso8859-8"},
    {"visual", "iso8859-8"},
    {"logical", "iso8859-8"},
    {"csiso885913", "iso8859-13"},
    {"csiso885914", "iso8859-14"},
    {"iso-ir-199", "iso8859-14"},
    {"iso-celtic", "iso8859-14"},
    {"l8", "iso8859-14"},
    {"csisolatin9", "iso8859-15"},
    {"csiso885915", "iso8859-15"},
    {"l9", "iso8859-15"},
    {"csiso885916", "iso8859-16"},
    {"iso-ir-226", "iso8859-16"},
    {"l10", "iso8859-16"},
    {"x-mac-cyrillic", "mac-cyrillic"},
    {"x-mac-ukrainian", "mac-cyrillic"},
    {"maccentraleurope", "mac-latin2"},
    {"macintosh", "mac-roman"},
    {"csmacintosh", "mac-roman"},
    {"mac", "mac-roman"},
    {"x-mac-roman", "mac-roman"},
    {"kz-1048", "kz1048"},
    {"strk1048-2002", "kz1048"},
    {"rk1048", "kz1048"},
    {"pt154", "ptcp154"},
    {"cp154", "ptcp154"},
    {"roman8", "hp-roman8"},
    {"r8", "hp-roman8"},
    {"cshproman8", "hp-roman8"},
    {"cp037", "cp1140"},
    {"cp01140", "cp1140"},
    {"ibm01140", "cp1140"},
    {"ibm1140", "cp1140"},
    {"csibm01140", "cp1140"},
};

/// The detector's code page a label names, or "" for a label it does not know.
std::string resolve(std::string_view label, int depth = 0) {
    if (label.empty()) return "";
    const std::string lowered = text::ascii_lower(label);
    if (find_encoding(lowered)) return lowered;
    for (const auto& [alias, name] : kAliases)
        if (alias == lowered) return std::string(name);
    if (depth > 0) return "";
    try {
        const std::string codec = lookup_codec(label).name;
        if (codec != lowered) return resolve(codec, depth + 1);
    } catch (const Error&) {
    }
    return "";
}

/// An ASCII label; "" for one holding any other byte.
std::string ascii_label(std::string_view raw) {
    const std::string label = text::strip(raw);
    if (label.empty() || !text::is_ascii(label))
        return "";
    return label;
}

/// A label of markup in an ASCII-compatible encoding: UTF-16 and UTF-32 labels cannot describe a
/// text whose declaration reads as ASCII (its letters would hold zeros) and are read as UTF-8,
/// "x-user-defined" as windows-1252, as browsers read them.
std::string markup_encoding(std::string_view raw) {
    const std::string label = ascii_label(raw);
    if (label.empty()) return "";
    if (text::ascii_lower(label) == "x-user-defined") return "cp1252";
    std::string name = resolve(label);
    if (name.rfind("utf-16", 0) == 0 || name.rfind("utf-32", 0) == 0) return "utf-8";
    return name;
}

/// A Python coding line's label, folded as Python folds it before it looks up the codec. Latin-1
/// is named "latin-1": Python reads it as Latin-1 itself, not as the cp1252 browsers read a page's
/// ISO-8859-1 as.
std::string python_encoding(std::string_view raw) {
    if (raw.empty()) return "";
    std::string name = text::ascii_lower(raw.substr(0, 12));
    std::replace(name.begin(), name.end(), '_', '-');
    auto is_or_starts = [&](std::string_view base) {
        return name == base || name.rfind(std::string(base) + "-", 0) == 0;
    };
    if (is_or_starts("utf-8")) return "utf-8";
    if (is_or_starts("latin-1") || is_or_starts("iso-8859-1") || is_or_starts("iso-latin-1")) return "latin-1";
    std::string resolved = resolve(raw);
    return resolved == "iso8859-1" ? "latin-1" : resolved;
}

/// `head` without its comments `<!-- ... -->` (a declaration in a comment is none); a comment
/// that does not end runs to the head's end.
std::string without_comments(std::string_view head) {
    std::string out;
    size_t pos = 0;
    for (size_t start = head.find("<!--"); start != std::string_view::npos; start = head.find("<!--", pos)) {
        out += head.substr(pos, start - pos);
        const size_t end = head.find("-->", start + 2);
        if (end == std::string_view::npos) return out;
        pos = end + 3;
    }
    out += head.substr(pos);
    return out;
}

constexpr int kAsciiCase = pyre::IGNORECASE | pyre::ASCII;

/// The attributes of one meta tag, by lower-case name, the first of each name.
std::vector<std::pair<std::string, std::string>> meta_attributes(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> attributes;
    static const pyre::PatternPtr attr =
        pyre::Pattern::compile(R"(([^\s=/>]+)(?:\s*=\s*(?:(["'])(.*?)\2|([^\s>"']+)))?)", kAsciiCase | pyre::DOTALL);
    for (const pyre::Match& m : attr->finditer(body)) {
        const std::string name = text::ascii_lower(m.group(1));
        if (std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; })) continue;
        if (m.matched(3)) attributes.emplace_back(name, m.group(3));
        else if (m.matched(4)) attributes.emplace_back(name, m.group(4));
    }
    return attributes;
}

const std::string* attribute(const std::vector<std::pair<std::string, std::string>>& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

/// The labels of the head's meta declarations in document order: a `charset` attribute, or the
/// charset of the content of an `http-equiv` (or `name`) "content-type" tag.
std::vector<std::string> meta_labels(std::string_view head) {
    std::vector<std::string> labels;
    static const pyre::PatternPtr meta = pyre::Pattern::compile(R"(<meta\b([^<>]*)>)", kAsciiCase);
    static const pyre::PatternPtr charset =
        pyre::Pattern::compile(R"(charset[\t\n\f\r ]*=[\t\n\f\r ]*(?:(["'])([^"']+)\1|([^\s;"']+)))", kAsciiCase);
    for (const pyre::Match& tag : meta->finditer(head)) {
        const auto attributes = meta_attributes(tag.group_view(1));
        if (const std::string* value = attribute(attributes, "charset"); value && !text::strip(*value).empty()) {
            labels.push_back(*value);
            continue;
        }
        const std::string* equiv = attribute(attributes, "http-equiv");
        if (!equiv) equiv = attribute(attributes, "name");
        const std::string* content = attribute(attributes, "content");
        if (!equiv || !content || text::ascii_lower(text::strip(*equiv)) != "content-type") continue;
        if (auto found = charset->search(*content)) labels.push_back(found->matched(1) ? found->group(2) : found->group(3));
    }
    return labels;
}

/// The mainframe code pages EBCDIC markup declares: its head read as cp037 (whose letters,
/// digits and `<>?=/` every EBCDIC code page shares), where at least a quarter of its bytes are
/// beyond ASCII.
std::vector<std::string> ebcdic_labels(std::string_view head) {
    const auto high = static_cast<size_t>(
        std::count_if(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    if (high * 4 < head.size()) return {};
    const std::string decoded = decode_replace(head, lookup_codec("cp037"));
    static const pyre::PatternPtr tag =
        pyre::Pattern::compile(R"(<(?:meta|\?xml)[^<>]*)", pyre::IGNORECASE);
    static const pyre::PatternPtr declaration =
        pyre::Pattern::compile(R"((?:charset|encoding)\s*=\s*(?:[^\sA-Za-z0-9._-]\s*)?([A-Za-z][A-Za-z0-9._-]+))", pyre::IGNORECASE);
    std::vector<std::string> names;
    for (const pyre::Match& t : tag->finditer(decoded))
        for (const pyre::Match& d : declaration->finditer(t.group_view(0))) {
            const std::string name = resolve(text::strip(d.group_view(1)));
            const Encoding* e = name.empty() ? nullptr : find_encoding(name);
            if (e && (e->era & kMainframeEra)) names.push_back(name);
        }
    return names;
}

/// The label of a Python coding line, on the first line or on the second after a comment or a
/// blank first line.
std::string python_label(std::string_view head) {
    if (head.find('#') == std::string_view::npos) return "";
    static const pyre::PatternPtr coding =
        pyre::Pattern::compile(R"(^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+))", pyre::ASCII);
    static const pyre::PatternPtr blank =
        pyre::Pattern::compile(R"(^[ \t\f]*(?:[#\r]|$))", pyre::ASCII);
    const size_t first_end = head.find('\n');
    const std::string_view first = head.substr(0, first_end);
    std::optional<pyre::Match> m = coding->match(first);
    if (!m && first_end != std::string_view::npos && blank->match(first)) {
        const std::string_view rest = head.substr(first_end + 1);
        m = coding->match(rest.substr(0, rest.find('\n')));
    }
    return m ? ascii_label(m->group_view(1)) : "";
}

}  // namespace

std::vector<std::string> declared_encodings(std::string_view data) {
    if (data.empty()) return {};
    const std::string_view raw_head = data.substr(0, kDeclarationBytes);
    // Bytes beyond ASCII stand as a control byte that no pattern takes for a letter or a space,
    // so that a label holding one names nothing (as bytes that are no ASCII do).
    std::string head = without_comments(raw_head);
    for (char& c : head)
        if (static_cast<unsigned char>(c) >= 0x80) c = '\x01';
    std::vector<std::string> names;
    auto add = [&](std::string name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    static const pyre::PatternPtr xml_declaration =
        pyre::Pattern::compile(R"(<\?xml\s[^<>]*encoding\s*=\s*['"]([^'"]+)['"])", kAsciiCase);
    if (auto xml = xml_declaration->search(head))
        add(markup_encoding(xml->group_view(1)));
    for (const std::string& label : meta_labels(head)) add(markup_encoding(label));
    for (std::string& name : ebcdic_labels(raw_head)) add(std::move(name));
    add(python_encoding(python_label(head)));
    return names;
}

std::string label_encoding(std::string_view label) { return resolve(label); }

std::optional<std::string> declared_codec(const text_reading::detail::Bytes& in, text_reading::detail::Range r,
                                          const std::string& encoding) {
    using text_reading::detail::decodes;
    std::string codec = encoding;
    if (!decodes(in, r, codec)) {
        const char* windows = codec == "shift_jis_2004" ? "cp932" : codec == "euc_kr" ? "cp949" : nullptr;
        if (!windows || !decodes(in, r, windows)) return std::nullopt;
        codec = windows;
    }
    // Shift-JIS as Windows writes it, markup's Latin-1 as browsers read it (a Python coding line's
    // "latin-1" is Latin-1 itself).
    if (codec == "shift_jis_2004" && decodes(in, r, "cp932")) codec = "cp932";
    if (codec == "iso8859-1" && decodes(in, r, "cp1252")) codec = "cp1252";
    return codec == "iso8859-1" || codec == "latin-1" ? "latin-1" : lookup_codec(codec).name;
}

}  // namespace qavo::support::code_pages
