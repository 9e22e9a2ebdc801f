// Sitemap parsing with libxml2 (no network, no entity expansion, no DTD loading) and gzip.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/sitemap.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <memory>

#include "support/libxml2/libxml2_owners.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {
namespace {

// The node's whole text content, trimmed at both ends, so a `loc` written on its own indented line
// reads as the bare address.
std::string text_of(xmlNode* node) {
    const std::string s = qavo::support::libxml2::take_text(xmlNodeGetContent(node));
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Each element child of the root is an entry, and its element children named "loc" and "link" are
// read; libxml2's node name leaves out the namespace prefix. An entry with no loc is dropped, and
// a second loc replaces the first.
Sitemap parse_sitemap(std::string_view xml) {
    Sitemap out;
    // Without XML_PARSE_NOENT entities stay unexpanded, without DTDLOAD no external subset is
    // read, and NONET forbids any fetch.
    qavo::support::libxml2::DocPtr doc(xmlReadMemory(
        xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
        XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    // A document libxml2 cannot recover into a tree returns an empty sitemap with an empty type.
    if (!doc) return out;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return out;
    out.type = reinterpret_cast<const char*>(root->name);
    for (xmlNode* entry = root->children; entry != nullptr; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE) continue;
        SitemapEntry e;
        bool has_loc = false;
        for (xmlNode* field = entry->children; field != nullptr; field = field->next) {
            if (field->type != XML_ELEMENT_NODE) continue;
            std::string name = reinterpret_cast<const char*>(field->name);
            if (name == "link") {
                // Alternates come from the `href` attribute of link elements; a link without one
                // adds nothing.
                const qavo::support::libxml2::TextPtr href(xmlGetProp(field, reinterpret_cast<const xmlChar*>("href")));
                if (href) e.alternates.emplace_back(reinterpret_cast<const char*>(href.get()));
            } else if (name == "loc") {
                e.loc = text_of(field);
                has_loc = true;
            }
        }
        if (has_loc) out.entries.push_back(std::move(e));
    }
    return out;
}

// Example: entries A (alternates A-de, A-fr) and B give A, A-de, A-fr, B with `alternate`, and A,
// B without it.
std::vector<std::string> iterloc(const Sitemap& sitemap, bool alternate) {
    std::vector<std::string> out;
    for (const auto& e : sitemap.entries) {
        out.push_back(e.loc);
        if (alternate) out.insert(out.end(), e.alternates.begin(), e.alternates.end());
    }
    return out;
}

// Checks gzip's two magic bytes and then the byte that names deflate as the method.
bool is_gzip(std::string_view data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b && static_cast<unsigned char>(data[2]) == 0x08;
}

std::optional<std::string> gunzip(std::string_view data, size_t max_size) {
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    int rc = Z_OK;
    // Output is inflated through a 64 KiB buffer; the loop stops on a zlib error, once the output
    // exceeds `max_size`, or when the input is used up before the stream ends. Only a stream that
    // reached its end within the bound is returned.
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > max_size) break;
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() > max_size) return std::nullopt;
    return out;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
