// A parsed HTML page as a compact tree, built from libxml2's HTML parser through SAX.
//
// The builder places each event exactly as libxml2's own tree builder does for an HTML
// document (SAX2.c): elements as last child of the open element (or, with none open, under the
// document's first child: as its last child when it is an element, else as a last sibling),
// text merged into a last child of the same kind, text without an open element dropped,
// comments and instructions without one at document level, and the first document type
// before everything else. The parser itself decides implied and closed elements before it
// reports them, so the shapes agree.
#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "support/core/errors.hpp"
#include "support/libxml2/libxml2_owners.hpp"
#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::loader::html::detail {

namespace {

struct ParserInit {
    ParserInit() { xmlInitParser(); }
};

struct EncodingHandlerClose {
    void operator()(xmlCharEncodingHandler* h) const { xmlCharEncCloseFunc(h); }
};
using EncodingHandlerPtr = std::unique_ptr<xmlCharEncodingHandler, EncodingHandlerClose>;

/// The copy of a page's text that the parser reads when the text is not read in place, in a
/// buffer the thread keeps between pages (up to `kKeptBytes`), so that reading page after page
/// does not allocate and free a block of the page's size each time. Several at once (a page
/// read while another is) each get a buffer of their own.
class TextBuffer {
public:
    static constexpr size_t kKeptBytes = size_t{1} << 20;

    TextBuffer() { text_.swap(kept()); }
    ~TextBuffer() {
        if (text_.capacity() > kKeptBytes) return;
        text_.clear();
        text_.swap(kept());
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    std::string& text() { return text_; }

private:
    static std::string& kept() {
        static qavo::support::PerThread<std::string> buffers;
        return buffers.get();
    }
    std::string text_;
};

/// `text` (a view of `html`, or of `copy`) with a NUL right after it: as it is when it ends
/// where `html` does and `nul_after` tells that a NUL follows `html`, else copied into `copy`.
std::string_view nul_terminated(std::string_view text, std::string_view html, bool nul_after, std::string& copy) {
    const bool in_copy = !copy.empty() && text.data() == copy.data() && text.size() == copy.size();
    const bool ends_html = nul_after && text.data() + text.size() == html.data() + html.size();
    if (in_copy || ends_html) return text;
    copy.assign(text.data(), text.size());
    return copy;
}

}  // namespace

/// Blocks of one size that the trees a thread frees leave for its next tree, a few pages' worth
/// at most, so that reading page after page neither allocates nor frees large blocks.
template <class T, size_t N>
class BlockPool {
public:
    static constexpr size_t kKept = 16;

    std::unique_ptr<T[]> take() {
        if (free_.empty()) return std::unique_ptr<T[]>(new T[N]);
        std::unique_ptr<T[]> block = std::move(free_.back());
        free_.pop_back();
        return block;
    }
    void give(std::unique_ptr<T[]> block) {
        if (free_.size() < kKept) free_.push_back(std::move(block));
    }

private:
    std::vector<std::unique_ptr<T[]>> free_;
};

/// Nodes, attributes and strings in large blocks, freed together with the tree.
struct HtmlTree::Storage {
    static constexpr size_t kNodeBlock = 1024;
    static constexpr size_t kByteBlock = 64 * 1024;
    using NodePool = BlockPool<HtmlNode, kNodeBlock>;
    using BytePool = BlockPool<char, kByteBlock>;
    static NodePool& node_pool() {
        static qavo::support::PerThread<NodePool> pools;
        return pools.get();
    }
    static BytePool& byte_pool() {
        static qavo::support::PerThread<BytePool> pools;
        return pools.get();
    }

    std::vector<std::unique_ptr<HtmlNode[]>> node_blocks;
    size_t nodes_left = 0;
    std::vector<std::unique_ptr<char[]>> byte_blocks;  ///< `kByteBlock` bytes each
    std::vector<std::unique_ptr<char[]>> large_blocks; ///< one for each string longer than a block
    char* bytes_next = nullptr;
    size_t bytes_left = 0;
    /// Names by the parser's own pointer (its dictionary interns them), then by their text.
    std::unordered_map<const xmlChar*, std::string_view> names_by_pointer;
    /// The names met last, one for each few bits of their pointer, asked before the maps.
    struct RecentName {
        const xmlChar* pointer = nullptr;
        std::string_view name;
    };
    static constexpr int kRecentBits = 8;
    std::array<RecentName, size_t{1} << kRecentBits> recent_names{};
    std::unordered_map<std::string_view, const char*> names;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        NodePool& nodes = node_pool();
        for (auto& block : node_blocks) nodes.give(std::move(block));
        BytePool& bytes = byte_pool();
        for (auto& block : byte_blocks) bytes.give(std::move(block));
    }

    HtmlNode* node(xmlElementType type) {
        if (nodes_left == 0) {
            node_blocks.push_back(node_pool().take());
            nodes_left = kNodeBlock;
        }
        HtmlNode* n = &node_blocks.back()[kNodeBlock - nodes_left--];
        *n = HtmlNode{};
        n->type = type;
        return n;
    }

    /// `size` bytes aligned to `align`, a power of two.
    void* raw(size_t size, size_t align) {
        const size_t mask = align - 1;
        const size_t pad = (0 - reinterpret_cast<uintptr_t>(bytes_next)) & mask;
        if (bytes_left >= size + pad && bytes_next) {
            void* out = bytes_next + pad;
            bytes_next += size + pad;
            bytes_left -= size + pad;
            return out;
        }
        return raw_elsewhere(size, mask);
    }

    /// `raw` when the current block has no room: a new block, or a block of its own.
    void* raw_elsewhere(size_t size, size_t mask) {
        if (size + mask + 1 > kByteBlock) {
            std::unique_ptr<char[]> block(new char[size + mask + 1]);
            char* start = block.get();
            large_blocks.push_back(std::move(block));
            return start + ((0 - reinterpret_cast<uintptr_t>(start)) & mask);
        }
        byte_blocks.push_back(byte_pool().take());
        bytes_next = byte_blocks.back().get();
        bytes_left = kByteBlock;
        const size_t pad = (0 - reinterpret_cast<uintptr_t>(bytes_next)) & mask;
        void* out = bytes_next + pad;
        bytes_next += size + pad;
        bytes_left -= size + pad;
        return out;
    }

    /// A NUL-terminated copy of `text`.
    const char* copy(std::string_view text) {
        char* out = static_cast<char*>(raw(text.size() + 1, 1));
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return out;
    }

    /// The interned copy of a name (NUL-terminated).
    std::string_view intern(std::string_view text) {
        auto known = names.find(text);
        if (known != names.end()) return known->first;
        const char* interned = copy(text);
        return names.emplace(std::string_view(interned, text.size()), interned).first->first;
    }

    /// The interned copy of a name the parser gives (from its dictionary or its own constants).
    std::string_view name(const xmlChar* parser_name) {
        const auto bits = reinterpret_cast<uintptr_t>(parser_name) * 0x9E3779B97F4A7C15ull;
        RecentName& recent = recent_names[static_cast<size_t>(bits >> (64 - kRecentBits))];
        if (recent.pointer == parser_name) return recent.name;
        std::string_view interned;
        if (auto it = names_by_pointer.find(parser_name); it != names_by_pointer.end()) {
            interned = it->second;
        } else {
            interned = intern(reinterpret_cast<const char*>(parser_name));
            names_by_pointer.emplace(parser_name, interned);
        }
        recent = {parser_name, interned};
        return interned;
    }
};

/// The SAX handlers: each event placed as libxml2's tree builder places it.
struct HtmlTree::Builder {
    Builder(HtmlTree& t, Storage& s) : tree(t), store(s) {}

    HtmlTree& tree;
    Storage& store;
    xmlParserCtxt* ctxt = nullptr;
    std::vector<HtmlNode*> open;   ///< the open elements, innermost last
    HtmlNode* open_text = nullptr; ///< the last text node, to which the next text may join
    bool joined = false;           ///< `open_text` has joined texts, in `pending` until finished
    std::string pending;
    bool saw_svg = false;
    std::exception_ptr failure;

    HtmlNode* current() const { return open.empty() ? nullptr : open.back(); }

    static void append(HtmlNode* parent, HtmlNode* child) {
        child->parent = parent;
        if (parent->last) parent->last->next = child;
        else parent->children = child;
        parent->last = child;
    }

    void finish_text() {
        if (!open_text) return;
        if (joined) {
            open_text->content = store.copy(pending);
            open_text->length = static_cast<uint32_t>(pending.size());
            pending.clear();
            joined = false;
        }
        open_text = nullptr;
    }

    void start_element(const xmlChar* full_name, const xmlChar** atts) {
        std::string_view name;
        if (std::strchr(reinterpret_cast<const char*>(full_name), ':')) {
            // As the tree builder does: the prefix is split off and dropped.
            xmlChar* prefix = nullptr;
            qavo::support::libxml2::TextPtr local(xmlSplitQName(ctxt, full_name, &prefix));
            qavo::support::libxml2::TextPtr owned_prefix(prefix);
            if (!local) throw std::bad_alloc();
            name = store.intern(reinterpret_cast<const char*>(local.get()));
        } else {
            name = store.name(full_name);
        }
        HtmlNode* element = store.node(XML_ELEMENT_NODE);
        element->name = name.data();
        element->name_length = static_cast<uint32_t>(name.size());
        if (!saw_svg && name == "svg") saw_svg = true;
        HtmlNode* parent = current();
        HtmlNode& doc = tree.doc_;
        if (!doc.children) {
            append(&doc, element);
        } else if (!parent) {
            parent = doc.children;
        }
        if (parent) {
            if (parent->type == XML_ELEMENT_NODE) {
                append(parent, element);
            } else {
                // A sibling of the document's first child: last among the document's children.
                append(parent->parent ? parent->parent : &doc, element);
            }
        }
        open.push_back(element);
        if (atts) {
            size_t count = 0;
            while (atts[2 * count]) ++count;
            auto* attrs = static_cast<HtmlAttr*>(store.raw(count * sizeof(HtmlAttr), alignof(HtmlAttr)));
            for (size_t i = 0; i < count; ++i) {
                const xmlChar* attr_name = atts[2 * i];
                const xmlChar* value = atts[2 * i + 1];
                const std::string_view interned = store.name(attr_name);
                attrs[i].name = interned.data();
                attrs[i].name_length = static_cast<uint32_t>(interned.size());
                if (!value && htmlIsBooleanAttr(attr_name)) value = attr_name;
                if (value) {
                    std::string_view text(reinterpret_cast<const char*>(value));
                    attrs[i].value = store.copy(text);
                    attrs[i].value_length = static_cast<uint32_t>(text.size());
                } else {
                    attrs[i].value = nullptr;
                    attrs[i].value_length = 0;
                }
            }
            element->properties = attrs;
            element->attribute_count = static_cast<uint32_t>(count);
        }
    }

    void end_element() {
        if (!open.empty()) open.pop_back();
    }

    void text(const xmlChar* ch, int len, xmlElementType type) {
        HtmlNode* parent = current();
        if (!parent) return;
        const std::string_view more(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
        if (open_text && parent->last == open_text && open_text->type == type) {
            if (!joined) {
                pending.assign(open_text->content, open_text->length);
                joined = true;
            }
            pending.append(more);
            return;
        }
        finish_text();
        HtmlNode* node = store.node(type);
        append(parent, node);
        // Most texts come in one piece: copied once, and joined with what follows only if
        // more comes.
        node->content = store.copy(more);
        node->length = static_cast<uint32_t>(more.size());
        open_text = node;
    }

    void leaf(xmlElementType type, const xmlChar* content) {
        HtmlNode* node = store.node(type);
        if (content) {
            std::string_view text(reinterpret_cast<const char*>(content));
            node->content = store.copy(text);
            node->length = static_cast<uint32_t>(text.size());
        }
        HtmlNode* parent = current();
        append(parent ? parent : &tree.doc_, node);
    }

    void document_type() {
        HtmlNode& doc = tree.doc_;
        for (const HtmlNode* n = doc.children; n; n = n->next)
            if (n->type == XML_DTD_NODE) return;
        HtmlNode* dtd = store.node(XML_DTD_NODE);
        dtd->parent = &doc;
        dtd->next = doc.children;
        doc.children = dtd;
        if (!doc.last) doc.last = dtd;
    }

    static Builder& of(void* ctx) { return *static_cast<Builder*>(static_cast<xmlParserCtxt*>(ctx)->_private); }

    /// Runs one event; a failure stops the parser and is raised once it has returned.
    template <class Fn>
    static void guarded(void* ctx, Fn&& fn) {
        Builder& b = of(ctx);
        if (b.failure) return;
        try {
            fn(b);
        } catch (...) {
            b.failure = std::current_exception();
            xmlStopParser(b.ctxt);
        }
    }

    static void on_start(void* ctx, const xmlChar* name, const xmlChar** atts) {
        guarded(ctx, [&](Builder& b) { b.start_element(name, atts); });
    }
    static void on_end(void* ctx, const xmlChar*) {
        guarded(ctx, [&](Builder& b) { b.end_element(); });
    }
    static void on_characters(void* ctx, const xmlChar* ch, int len) {
        guarded(ctx, [&](Builder& b) { b.text(ch, len, XML_TEXT_NODE); });
    }
    static void on_cdata(void* ctx, const xmlChar* ch, int len) {
        guarded(ctx, [&](Builder& b) { b.text(ch, len, XML_CDATA_SECTION_NODE); });
    }
    static void on_comment(void* ctx, const xmlChar* value) {
        guarded(ctx, [&](Builder& b) { b.leaf(XML_COMMENT_NODE, value); });
    }
    static void on_instruction(void* ctx, const xmlChar*, const xmlChar*) {
        guarded(ctx, [&](Builder& b) { b.leaf(XML_PI_NODE, nullptr); });
    }
    static void on_document_type(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        guarded(ctx, [&](Builder& b) { b.document_type(); });
    }
};

HtmlTree::HtmlTree(std::string url, std::string_view html)
    : url_(std::move(url)), storage_(std::make_unique<Storage>()) {
    parse(html, false);
}

HtmlTree::HtmlTree(std::string url, const std::string& html)
    : url_(std::move(url)), storage_(std::make_unique<Storage>()) {
    parse(html, true);
}

HtmlTree::HtmlTree(std::string url, const char* html)
    : url_(std::move(url)), storage_(std::make_unique<Storage>()) {
    parse(html, true);
}

void HtmlTree::parse(std::string_view html, bool nul_after) {
    static ParserInit init;
    doc_.type = XML_HTML_DOCUMENT_NODE;
    TextBuffer buffer;
    std::string& copy = buffer.text();
    std::string_view text = prepare_page_text(html, copy);
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw qavo::support::ValueError("The HTML text is too large to parse");

    // As htmlReadMemory reads a page, with these handlers in place of libxml2's tree builder.
    // Text in UTF-8 without a byte-order mark (every page read from a file) is read where it
    // lies, as the parser reads a string: an input without a buffer behind it is never copied,
    // converted, grown or shrunk, and the NUL after the text ends it. The reader is left as
    // switching to UTF-8 leaves it: a UTF-8 input is never converted, and a byte that is not
    // UTF-8 never switches the input to another charset (the switch has no buffer to convert).
    // Other text is copied into the parser's buffer and switched to UTF-8 there.
    EncodingHandlerPtr utf8(xmlFindCharEncodingHandler("UTF-8"));
    const bool mark = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const bool in_place = utf8 && !mark && utf8->name && std::strcmp(utf8->name, "UTF-8") == 0;
    if (in_place) text = nul_terminated(text, html, nul_after, copy);
    qavo::support::libxml2::ParserPtr ctxt(
        in_place ? xmlNewParserCtxt() : xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
    if (!ctxt || !ctxt->sax) throw qavo::support::ValueError("The HTML text could not be parsed");
    if (in_place) {
        xmlParserInput* input = xmlNewInputStream(ctxt.get());
        if (!input) throw std::bad_alloc();
        input->base = reinterpret_cast<const xmlChar*>(text.data());
        input->cur = input->base;
        input->end = input->base + text.size();
        input->length = static_cast<int>(text.size());
        if (inputPush(ctxt.get(), input) < 0) throw std::bad_alloc();  // the input is freed by then
    }
    xmlSAXHandlerV1 handlers{};
    handlers.startElement = &Builder::on_start;
    handlers.endElement = &Builder::on_end;
    handlers.characters = &Builder::on_characters;
    handlers.cdataBlock = &Builder::on_cdata;
    handlers.comment = &Builder::on_comment;
    handlers.processingInstruction = &Builder::on_instruction;
    handlers.internalSubset = &Builder::on_document_type;
    handlers.initialized = 1;
    std::memcpy(ctxt->sax, &handlers, sizeof(xmlSAXHandlerV1));
    Builder builder(*this, *storage_);
    builder.ctxt = ctxt.get();
    ctxt->_private = &builder;

    htmlCtxtUseOptions(ctxt.get(), kPageParseOptions);
    ctxt->html = 1;
    if (utf8) {
        if (in_place) {
            ctxt->charset = XML_CHAR_ENCODING_UTF8;
        } else {
            xmlSwitchToEncoding(ctxt.get(), utf8.release());  // the input owns it from here on
        }
        if (ctxt->input->encoding) xmlFree(const_cast<xmlChar*>(ctxt->input->encoding));
        ctxt->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
    if (ctxt->input && !ctxt->input->filename)
        ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url_.c_str())));
    htmlParseDocument(ctxt.get());
    if (builder.failure) std::rethrow_exception(builder.failure);
    builder.finish_text();
    // Only SVG drawings are written out from libxml2's own tree: the text is kept for them.
    if (builder.saw_svg) {
        text_.assign(text);
        kept_text_ = true;
    }
}

HtmlTree::~HtmlTree() = default;

const HtmlNode* HtmlTree::root() const {
    for (const HtmlNode* n = doc_.children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

const HtmlNode* HtmlTree::body() const { return first_body(root()); }

std::vector<const HtmlNode*> HtmlTree::head_meta() const { return head_meta_of(root()); }

std::optional<std::string> HtmlTree::first_title_text() const { return first_title_text_of(root()); }

xmlDoc* HtmlTree::libxml2_doc() const {
    if (!page_) {
        if (!kept_text_) throw qavo::support::RuntimeError("the page holds no SVG drawing: its text was not kept");
        page_ = std::make_unique<HtmlPage>(url_, HtmlPage::PreparedText{text_});
    }
    return page_->doc();
}


xmlNode* HtmlTree::libxml2_node(const HtmlNode* node) const {
    if (element_index_.empty()) {
        xmlDoc* doc = libxml2_doc();
        // Both trees' elements in document order over the whole document: the same shape
        // gives the same order.
        size_t index = 0;
        for (const HtmlNode* top = doc_.children; top; top = top->next)
            walk_nodes(top, [&](const HtmlNode* n) {
                if (n->type == XML_ELEMENT_NODE) element_index_.emplace(n, index++);
                return false;
            });
        for (xmlNode* top = doc->children; top; top = top->next)
            walk_nodes(top, [&](xmlNode* n) {
                if (n->type == XML_ELEMENT_NODE) page_elements_.push_back(n);
                return false;
            });
    }
    auto it = element_index_.find(node);
    if (it == element_index_.end()) throw qavo::support::RuntimeError("the node is not an element of the page");
    xmlNode* same = it->second < page_elements_.size() ? page_elements_[it->second] : nullptr;
    if (!same || html::node_name(same) != node_name(node))
        throw qavo::support::RuntimeError("the page's element has no counterpart in libxml2's tree");
    return same;
}

const HtmlAttr* find_attribute(const HtmlNode* node, std::string_view name) {
    if (!is_element(node)) return nullptr;
    for (uint32_t i = 0; i < node->attribute_count; ++i)
        if (name == std::string_view(node->properties[i].name, node->properties[i].name_length))
            return &node->properties[i];
    return nullptr;
}

std::optional<std::string> attribute(const HtmlNode* node, std::string_view name) {
    const HtmlAttr* a = find_attribute(node, name);
    if (!a) return std::nullopt;
    if (!a->value) return std::string();
    return std::string(a->value, a->value_length);
}

}  // namespace qavo_vodoziv::loader::html::detail
