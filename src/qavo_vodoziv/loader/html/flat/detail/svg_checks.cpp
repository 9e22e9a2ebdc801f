// Checks of an inline SVG drawing before it is rasterised (see svg_checks.hpp).
#include "qavo_vodoziv/loader/html/flat/detail/svg_checks.hpp"

#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <libxml/entities.h>
#include <libxml/parser.h>

#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "support/core/byte_order.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/libxml2/libxml2_owners.hpp"
#include "support/net/url.hpp"

namespace qavo_vodoziv::loader::html::flat::detail {

namespace {

using Size = std::pair<unsigned long long, unsigned long long>;

using qavo::support::load_be16;
using qavo::support::load_be32;
using qavo::support::load_le16;
using qavo::support::load_le24;
using qavo::support::load_le32;

// Walks the segments from just after the start marker. Each segment is 0xFF, a marker byte and,
// for most markers, a big-endian length that counts itself but not the two marker bytes. Example:
// a segment at offset 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
std::optional<Size> jpeg_size(const unsigned char* p, size_t n) {
    size_t i = 2;
    while (i + 4 <= n) {
        // A byte other than 0xFF where a marker should be ends the search without a size.
        if (p[i] != 0xFF) return std::nullopt;
        const unsigned marker = p[i + 1];
        // Repeated 0xFF bytes are fill before a marker, so they are stepped over one at a time.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone with no length field, so only their two bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        const unsigned length = load_be16(p + i + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A start-of-frame segment holds the precision byte, then the height at offset 5 and the
        // width at offset 7. Nine bytes from the marker must be present to read the width.
        if (frame) {
            if (i + 9 > n) return std::nullopt;
            return Size{load_be16(p + i + 7), load_be16(p + i + 5)};
        }
        // A length below two cannot cover its own field, so the stream is treated as unreadable.
        if (length < 2) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

// The first byte picks the byte order for every later read. The first directory's offset is at
// byte 4, and its 12-byte entries follow a two-byte count. Example: with the directory at 8, entry
// 1 starts at 8 + 2 + 12 = 22. The caller guarantees at least 8 bytes.
std::optional<Size> tiff_size(const unsigned char* p, size_t n) {
    const bool little = p[0] == 'I';
    auto u16 = [&](size_t at) -> unsigned { return little ? load_le16(p + at) : load_be16(p + at); };
    auto u32 = [&](size_t at) -> std::uint32_t { return little ? load_le32(p + at) : load_be32(p + at); };
    const std::uint32_t ifd = u32(4);
    if (static_cast<size_t>(ifd) + 2 > n) return std::nullopt;
    const unsigned entries = u16(ifd);
    unsigned long long width = 0, height = 0;
    for (unsigned e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * static_cast<size_t>(e);
        // A directory cut short by the end of the data stops the scan, keeping whatever sides were
        // already found.
        if (at + 12 > n) break;
        const unsigned tag = u16(at), type = u16(at + 2);
        // Type 3 entries hold a 16-bit value in the first two bytes of the value field; any other
        // type is read as 32 bits.
        const unsigned long long value = type == 3 ? u16(at + 8) : u32(at + 8);
        // Tag 256 gives the width and tag 257 the height; a later duplicate overwrites an earlier
        // one.
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    // A missing or zero side counts as unreadable.
    if (width == 0 || height == 0) return std::nullopt;
    return Size{width, height};
}

/// The bytes of a data address ("data:[type][;base64],payload"); nullopt for another address.
std::optional<std::string> data_bytes(std::string_view address) {
    size_t start = 0;
    while (start < address.size() && (address[start] == ' ' || address[start] == '\t' || address[start] == '\n' || address[start] == '\r'))
        ++start;
    address.remove_prefix(start);
    if (address.size() < 5) return std::nullopt;
    // OR-ing 0x20 lowers the scheme's letters and leaves ':' unchanged, so "DATA:" matches as well
    // as "data:".
    for (size_t i = 0; i < 5; ++i)
        if ((address[i] | 0x20) != "data:"[i]) return std::nullopt;
    const size_t comma = address.find(',');
    // An address with no comma has no payload and yields empty bytes, which no header reader can
    // size.
    if (comma == std::string_view::npos) return std::string();
    const std::string_view head = address.substr(5, comma - 5);
    const std::string_view payload = address.substr(comma + 1);
    // Only a header ending exactly in the lowercase ";base64" selects base64; any other header is
    // percent-decoded.
    const bool base64 = head.size() >= 7 && head.substr(head.size() - 7) == ";base64";
    if (base64) {
        std::string compact;
        compact.reserve(payload.size());
        for (char c : payload)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') compact += c;
        while (compact.size() % 4) compact += '=';
        try {
            return qavo::support::ids::base64_decode(compact);
        } catch (const qavo::support::ValueError&) {
            // Undecodable base64 gives empty bytes rather than an error here, so the caller
            // reports it as a picture whose size cannot be read.
            return std::string();
        }
    }
    return qavo::support::url::unquote_to_bytes(payload);
}

bool is_filter_primitive(std::string_view name) {
    // The name must have something after "fe" (in either case), so an element named just "fe" is
    // not counted.
    return name.size() > 2 && (name[0] | 0x20) == 'f' && (name[1] | 0x20) == 'e';
}

}  // namespace

std::optional<Size> picture_size(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // Each format is recognised by its leading signature, and the minimum length tested first
    // covers every byte that branch reads.
    if (n >= 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n" && bytes.substr(12, 4) == "IHDR")
        return Size{load_be32(p + 16), load_be32(p + 20)};
    if (n >= 10 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return Size{load_le16(p + 6), load_le16(p + 8)};
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) return jpeg_size(p, n);
    if (n >= 26 && bytes.substr(0, 2) == "BM") {
        // The stored height is signed, and a negative one (rows stored top-down) is made positive,
        // so -100 reads as 100. Widening to long long first keeps the most negative value from
        // overflowing.
        const auto height = static_cast<std::int32_t>(load_le32(p + 22));
        return Size{load_le32(p + 18), static_cast<unsigned long long>(height < 0 ? -static_cast<long long>(height) : height)};
    }
    if (n >= 30 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        const std::string_view chunk = bytes.substr(12, 4);
        // Each side is the low 14 bits of a 16-bit field.
        if (chunk == "VP8 " && n >= 30) return Size{load_le16(p + 26) & 0x3FFFu, load_le16(p + 28) & 0x3FFFu};
        if (chunk == "VP8L" && n >= 25) {
            const std::uint32_t bits = load_le32(p + 21);
            // Two 14-bit fields are packed from bit 0, each stored one less than the side: fields
            // holding 99 and 49 give 100 by 50.
            return Size{(bits & 0x3FFFu) + 1, ((bits >> 14) & 0x3FFFu) + 1};
        }
        // Two 24-bit fields, each stored one less than the side.
        if (chunk == "VP8X")
            return Size{load_le24(p + 24) + 1ULL, load_le24(p + 27) + 1ULL};
        return std::nullopt;
    }
    if (n >= 8 && (bytes.substr(0, 4) == std::string_view("II*\0", 4) || bytes.substr(0, 4) == std::string_view("MM\0*", 4)))
        return tiff_size(p, n);
    return std::nullopt;
}

// Visits the drawing depth-first with its own stack, so the nesting depth cannot exhaust the call
// stack; only element nodes count toward either limit.
void check_svg(const xmlNode* svg, const HtmlLimits& limits, const std::string& page) {
    long long elements = 0, primitives = 0;
    std::vector<const xmlNode*> pending{svg};
    while (!pending.empty()) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        if (!is_element(node)) continue;
        if (++elements > limits.max_svg_elements)
            throw_limit(page, "an SVG drawing has more than " + std::to_string(limits.max_svg_elements) + " elements",
                        "max_svg_elements", limits.max_svg_elements);
        // Because of the short-circuit, primitives grows only for filter primitives.
        if (is_filter_primitive(node_name(node)) && ++primitives > limits.max_svg_filter_primitives)
            throw_limit(page, "an SVG drawing has more than " + std::to_string(limits.max_svg_filter_primitives) +
                                  " filter primitives",
                        "max_svg_filter_primitives", limits.max_svg_filter_primitives);
        for (const char* key : {"href", "xlink:href"}) {
            auto address = attribute(node, key);
            if (!address) continue;
            auto bytes = data_bytes(*address);
            // Addresses that are not data addresses are skipped; only embedded pictures are sized.
            if (!bytes) continue;
            auto size = picture_size(*bytes);
            if (!size) throw qavo::support::ValueError("the SVG drawing embeds a picture whose size cannot be read");
            const unsigned long long pixels = size->first * size->second;
            // Each side is also held to 2^31, so the product, which may have wrapped for larger
            // sides, decides only when both sides are at most 2^31, where it cannot exceed 2^62.
            // Example: 40000 by 30000 gives 1.2 billion pixels, compared against max_svg_pixels.
            if (size->first > 1ULL << 31 || size->second > 1ULL << 31 || pixels > static_cast<unsigned long long>(limits.max_svg_pixels))
                throw_limit(page, "an SVG drawing embeds a picture of " + std::to_string(size->first) + "x" +
                                      std::to_string(size->second) + " pixels",
                            "max_svg_pixels", limits.max_svg_pixels);
        }
        for (const xmlNode* child = node->children; child; child = child->next) pending.push_back(child);
    }
}

unsigned long long svg_paint_count(std::string_view markup) {
    constexpr unsigned long long kMost = 1ULL << 62;
    // xmlReadMemory takes an int length, so markup too long for one gets the saturated count
    // without being parsed.
    if (markup.size() > static_cast<size_t>(INT_MAX)) return kMost;
    const qavo::support::libxml2::DocPtr doc(
        // Entities are not substituted, so nothing outside the markup is read; a reference
        // counts what its entity holds instead.
        xmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A document libxml2 cannot produce at all, or one without a root element, paints nothing.
    if (!doc) return 0;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return 0;
    std::unordered_map<std::string, const xmlNode*> by_id;
    std::vector<const xmlNode*> pending{root};
    while (!pending.empty()) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        if (!is_element(node)) continue;
        // emplace keeps the first element with a given id, so a later duplicate cannot redirect a
        // use.
        if (auto id = attribute(node, "id")) by_id.emplace(*id, node);
        for (const xmlNode* child = node->children; child; child = child->next) pending.push_back(child);
    }
    // Weights after what they depend on (children, entities referred to, what a `use` repeats), without
    // recursion; a `use` that refers back to one of its own ancestors repeats nothing (the
    // renderer refuses such a loop).
    enum State : char { kOpen = 1, kDone = 2 };
    std::unordered_map<const xmlNode*, std::pair<State, unsigned long long>> seen;
    struct Frame {
        const xmlNode* node;
        std::vector<const xmlNode*> parts;
        size_t next = 0;
        unsigned long long sum = 1;
    };
    auto open = [&](const xmlNode* node) {
        // An entity (its declaration shares a node's first fields) weighs what it holds; what
        // it holds is shared by all its references: weighed once, counted each time.
        Frame frame{node, {}, 0, is_element(node) ? 1ULL : 0ULL};
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (is_element(child)) {
                frame.parts.push_back(child);
            } else if (child->type == XML_ENTITY_REF_NODE && child->name != nullptr) {
                if (const xmlEntity* entity = xmlGetDocEntity(doc.get(), child->name))
                    frame.parts.push_back(reinterpret_cast<const xmlNode*>(entity));
            }
        }
        // Only an "href" that starts with '#' and names a known id is followed; any other
        // reference adds nothing.
        if (node_name(node) == "use") {
            auto href = attribute(node, "href");
            if (href && href->size() > 1 && (*href)[0] == '#') {
                auto target = by_id.find(href->substr(1));
                if (target != by_id.end()) frame.parts.push_back(target->second);
            }
        }
        // Marking the node open before its parts are visited lets a path leading back to it find
        // kOpen and add nothing, which ends loops.
        seen[node] = {kOpen, 0};
        return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(open(root));
    unsigned long long total = 0;
    // Example: an svg holding a g with three childless children and a use of that g. The g weighs
    // 1 + 3 = 4, the use 1 + 4 = 5, and the total is 1 + 4 + 5 = 10.
    while (!stack.empty()) {
        // top is not touched after push_back, which may move the frames; the continue goes back to
        // a fresh back().
        Frame& top = stack.back();
        if (top.next < top.parts.size()) {
            const xmlNode* part = top.parts[top.next++];
            auto known = seen.find(part);
            if (known == seen.end()) {
                stack.push_back(open(part));
            } else if (known->second.first == kDone) {
                // Both terms are at most 2^62, so the sum cannot overflow before min saturates it.
                top.sum = std::min(kMost, top.sum + known->second.second);
            }
            continue;
        }
        const unsigned long long weight = top.sum;
        seen[top.node] = {kDone, weight};
        stack.pop_back();
        // The root is the bottom frame, so it is popped last and its weight is the result.
        if (stack.empty())
            total = weight;
        else
            stack.back().sum = std::min(kMost, stack.back().sum + weight);
    }
    return total;
}

}  // namespace qavo_vodoziv::loader::html::flat::detail
