// Zip parts, relationships and guarded XML parsing for the office readers.
#include "qavo_vodoziv/loader/ooxml/package.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "qavo_vodoziv/loader/ooxml/detail/zip_archive.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"
#include "support/system/parallel.hpp"

namespace qavo_vodoziv::loader::ooxml {

namespace {

// Maps each of the six namespace constants to its strict counterpart URI, so that `in_namespace`
// accepts either spelling of the same namespace; any other URI answers nullptr and then only an
// exact match counts.
const char* strict_twin(const char* uri) {
    // Built once, on the first call; the C++ runtime makes that first initialisation safe when
    // several threads call at the same time.
    static const std::map<std::string, const char*> twins = {
        {ns::W, "http://purl.oclc.org/ooxml/wordprocessingml/main"},
        {ns::R, "http://purl.oclc.org/ooxml/officeDocument/relationships"},
        {ns::A, "http://purl.oclc.org/ooxml/drawingml/main"},
        {ns::P, "http://purl.oclc.org/ooxml/presentationml/main"},
        {ns::C, "http://purl.oclc.org/ooxml/drawingml/chart"},
        {ns::S, "http://purl.oclc.org/ooxml/spreadsheetml/main"},
    };
    auto it = twins.find(uri);
    return it == twins.end() ? nullptr : it->second;
}

// A null `uri` means "no namespace": only a node without one matches. Unprefixed attributes such
// as Id, Type and Target are looked up this way.
bool ns_matches(const xmlNs* node_ns, const char* uri) {
    if (uri == nullptr) return node_ns == nullptr;
    return node_ns != nullptr && in_namespace(node_ns->href, uri);
}

// Several Packages may be constructed on different threads, so `call_once` makes `xmlInitParser`
// run exactly once before any parser is created.
void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// NONET keeps libxml2 from fetching anything over the network. NOERROR and NOWARNING stop it
// printing, but errors can still be read with `xmlCtxtGetLastError`. COMPACT stores short text
// inline in nodes, which saves memory.
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

std::string xml_error_text(const xmlError* err) {
    if (err == nullptr || err->message == nullptr) return "malformed XML";
    std::string msg = err->message;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg + " (line " + std::to_string(err->line) + ")";
}

using detail::ZipEntry;
using detail::ZipEntryReader;
using detail::ZipError;

/// Feeds a zip entry to libxml2's reader, refusing more than `limit` bytes and any DTD.
struct StreamSource {
    ZipEntryReader* file;
    bool failed = false;
};

// Adapts `ZipEntryReader::read` to libxml2's I/O callback. A -1 tells libxml2 the input failed,
// and `failed` lets `stream_xml` report the entry's own reason instead of libxml2's.
int stream_read(void* ctx, char* buffer, int len) {
    auto* src = static_cast<StreamSource*>(ctx);
    std::int64_t n = src->file->read(buffer, static_cast<std::size_t>(len));
    if (n < 0) {
        src->failed = true;
        return -1;
    }
    return static_cast<int>(n);
}

// Closes nothing, because `stream_xml` owns the entry reader through its unique_ptr.
int stream_close(void*) { return 0; }

}  // namespace

// True on an exact match or on the strict twin of `uri`. A null on either side never matches.
bool in_namespace(const xmlChar* href, const char* uri) {
    if (href == nullptr || uri == nullptr) return false;
    const char* h = reinterpret_cast<const char*>(href);
    if (std::strcmp(h, uri) == 0) return true;
    const char* twin = strict_twin(uri);
    return twin != nullptr && std::strcmp(h, twin) == 0;
}

// Compares the local name and the namespace, so `w:p` and `p` in another namespace are different
// elements. A null `uri` requires a node with no namespace.
bool is_elem(const xmlNode* node, const char* uri, const char* local) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0 && ns_matches(node->ns, uri);
}

// The view points into the node's own name, so it is valid only while the document lives.
// Non-elements answer an empty view.
std::string_view local_name(const xmlNode* node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return {};
    return reinterpret_cast<const char*>(node->name);
}

// Searches direct children only, never deeper descendants, and returns the first match in document
// order.
xmlNode* child(const xmlNode* node, const char* uri, const char* local) {
    if (node == nullptr) return nullptr;
    for (xmlNode* c = node->children; c != nullptr; c = c->next)
        if (is_elem(c, uri, local)) return c;
    return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* node, const char* uri, const char* local) {
    std::vector<xmlNode*> out;
    if (node == nullptr) return out;
    for (xmlNode* c = node->children; c != nullptr; c = c->next)
        if (is_elem(c, uri, local)) out.push_back(c);
    return out;
}

std::vector<xmlNode*> element_children(const xmlNode* node) {
    std::vector<xmlNode*> out;
    if (node == nullptr) return out;
    for (xmlNode* c = node->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// The first attribute that matches both name and namespace wins. Its value is the concatenation of
// the attribute's child nodes, because libxml2 may split a value into several nodes. An attribute
// that is present but empty answers "", not `fallback`.
std::string attr(const xmlNode* node, const char* uri, const char* local, const std::string& fallback) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return fallback;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), local) != 0) continue;
        if (!ns_matches(a->ns, uri)) continue;
        std::string out;
        for (const xmlNode* t = a->children; t != nullptr; t = t->next)
            if (t->content != nullptr) out += reinterpret_cast<const char*>(t->content);
        return out;
    }
    return fallback;
}

// Tells a present but empty attribute apart from an absent one, which `attr` cannot do when the
// fallback is "".
bool has_attr(const xmlNode* node, const char* uri, const char* local) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next)
        if (std::strcmp(reinterpret_cast<const char*>(a->name), local) == 0 && ns_matches(a->ns, uri)) return true;
    return false;
}

// Only direct text and CDATA children count. For `<a>x<b>y</b>z</a>` the result is "xz", not
// "xyz".
std::string text_of(const xmlNode* node) {
    std::string out;
    if (node == nullptr) return out;
    for (const xmlNode* c = node->children; c != nullptr; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// Empty answers `fallback`. The comparison is case-sensitive, so only "1", "true" and "on" are
// true; "0", "off", "false" and even "True" are false.
bool on_off(const std::string& value, bool fallback) {
    if (value.empty()) return fallback;
    return value == "1" || value == "true" || value == "on";
}

// Resolves a relationship target against the folder of its source part. From "word/document.xml",
// "media/image1.png" gives "word/media/image1.png" and "../customXml/item1.xml" gives
// "customXml/item1.xml". A leading '/' makes the target start at the package root. A ".." above
// the root is dropped, so the result never climbs out of the package.
std::string resolve_part_name(const std::string& source_part, const std::string& target) {
    std::string base;
    std::string t = target;
    if (!t.empty() && t[0] == '/') {
        t = t.substr(1);
    } else {
        auto slash = source_part.rfind('/');
        if (slash != std::string::npos) base = source_part.substr(0, slash);
    }
    std::vector<std::string> parts;
    auto push_path = [&parts](const std::string& p) {
        size_t start = 0;
        // `<=` lets the text after the last slash, or the whole string when there is no slash, be
        // taken as the final segment. For an empty path, the one empty segment is ignored.
        while (start <= p.size()) {
            size_t end = p.find('/', start);
            if (end == std::string::npos) end = p.size();
            std::string seg = p.substr(start, end - start);
            if (seg == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!seg.empty() && seg != ".") {
                parts.push_back(seg);
            }
            start = end + 1;
        }
    };
    // The base goes in first so that ".." segments in the target pop folders of the base.
    push_path(base);
    push_path(t);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

Package::Package(const std::string& path, std::string kind, std::uint64_t max_part_size)
    : path_(path), kind_(std::move(kind)), max_part_size_(max_part_size) {
    init_libxml();
    // Missing, unreadable, a folder or no regular file: the system's own error, checked on
    // the open descriptor, which the archive then reads.
    file_ = std::make_unique<qavo::support::fs::InputFile>(path);
    // Every ZipError becomes a PackageError, since its text completes "<kind> file '<path>' ...".
    // Errors from opening the file itself pass through unchanged.
    try {
        archive_ = std::make_unique<detail::ZipArchive>(*file_);
    } catch (const ZipError& e) {
        fail(e.what());
    }
}

Package::~Package() = default;

// Always throws, so callers use it like a `throw` statement. Example message: "DOCX file 'a.docx'
// has no part 'word/x.xml'".
void Package::fail(const std::string& what) const { throw PackageError(kind_ + " file '" + path_ + "' " + what); }

// Zip names carry no leading '/', so one is stripped. An exact match is tried first, then a match
// that ignores letter case; `find` answers the last entry when a name repeats.
const ZipEntry* Package::locate(const std::string& part_name) const {
    std::string name = part_name;
    if (!name.empty() && name[0] == '/') name = name.substr(1);
    const ZipEntry* e = archive_->find(name);
    return e != nullptr ? e : archive_->find(name, true);
}

const ZipEntry& Package::entry_to_read(const std::string& part_name) const {
    const ZipEntry* e = locate(part_name);
    if (e == nullptr) fail("has no part '" + part_name + "'");
    // The declared size bounds what reading produces, so a part declared too large is refused
    // at once, before anything is inflated.
    if (e->size > max_part_size_)
        fail("has a part '" + part_name + "' larger than the limit of " + std::to_string(max_part_size_) + " bytes");
    return *e;
}

// In central directory order, with repeated names kept.
std::vector<std::string> Package::part_names() const {
    std::vector<std::string> out;
    for (const ZipEntry& e : archive_->entries()) out.push_back(e.name);
    return out;
}

// Constructing the reader may throw ZipError, and it is reported like every other package error.
std::unique_ptr<ZipEntryReader> Package::open_entry(const ZipEntry& entry) const {
    try {
        return std::make_unique<ZipEntryReader>(*archive_, entry);
    } catch (const ZipError& e) {
        fail(e.what());
    }
}

// Uses the same lookup as reading, including the match that ignores case, so a part reported here
// can also be read.
bool Package::has_part(const std::string& part_name) const { return locate(part_name) != nullptr; }

// The declared size, not a measured one. A missing part answers 0, the same as an empty part.
std::uint64_t Package::part_size(const std::string& part_name) const {
    const ZipEntry* e = locate(part_name);
    return e == nullptr ? 0 : e->size;
}

// The buffer is sized from the declared size. The reader never produces more, and it checks size
// and CRC at the end.
std::string Package::read_part(const std::string& part_name) const {
    const ZipEntry& entry = entry_to_read(part_name);
    std::unique_ptr<ZipEntryReader> file = open_entry(entry);
    std::string out;
    out.resize(static_cast<size_t>(entry.size));
    size_t filled = 0;
    while (true) {
        // Once the buffer is full, at least one byte is still asked for so that the reader reaches
        // its end check and answers 0 or -1. With a size of 10: the first read fills 10 bytes, the
        // buffer grows to 11, the next read answers 0, and the buffer is cut back to 10.
        const size_t want = std::max<size_t>(out.size() - filled, 1);
        if (filled + want > out.size()) out.resize(filled + want);
        std::int64_t n = file->read(out.data() + filled, want);
        if (n < 0) fail("has a corrupt part '" + part_name + "': " + file->error());
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    out.resize(filled);
    return out;
}

namespace {

/// What a part parsed into a tree may hold, and why its parse stopped.
struct TreeState {
    // Each element adds 1, plus 1 per namespace declaration, plus 2 per attribute (the attribute
    // node and its text).
    std::uint64_t nodes = 0;  // as `Package::kDefaultMaxXmlNodes` counts them
    std::uint64_t max_nodes = 0;
    // Only the first reason is kept, because later callbacks may still fire while the parser winds
    // down.
    std::string refusal;
};

// `read_xml` passes no user data, so libxml2 hands the parser context itself to the SAX callbacks;
// its `_private` field carries the TreeState.
TreeState* tree_state(void* ctx) { return static_cast<TreeState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// `xmlStopParser` stops further callbacks and makes the pending `xmlParseChunk` return an error,
// which ends the feeding loop.
void tree_refuse(void* ctx, const char* why) {
    TreeState* state = tree_state(ctx);
    if (state->refusal.empty()) state->refusal = why;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void tree_refuse_dtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    tree_refuse(ctx, "with a DTD, which is not allowed");
}

void tree_refuse_entity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    tree_refuse(ctx, "with an entity declaration, which is not allowed");
}

// A declared document type whose external subset is never read.
void tree_skip_external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Nothing outside the package is ever opened: no external subset, entity or schema.
xmlParserInputPtr tree_resolve_nothing(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// An entity reference adds nothing to the tree: no reader takes text from one, and a node
// for each of millions of references would make gigabytes of tree from kilobytes of part.
void tree_skip_reference(void*, const xmlChar*) {}

// Comments and processing instructions are read by no reader: kept, millions of them would
// make gigabytes of tree.
void tree_skip_comment(void*, const xmlChar*) {}
void tree_skip_instruction(void*, const xmlChar*, const xmlChar*) {}

// Counts before the element is built, so a tree refused here never grows past the limit. For
// example, `<w:p xmlns:w="..." a="1" b="2">` adds 1 + 1 + 4 = 6.
void tree_start_element(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nb_ns,
                        const xmlChar** namespaces, int nb_attrs, int nb_defaulted, const xmlChar** attrs) {
    TreeState* state = tree_state(ctx);
    // Computed in 64 bits, so a large attribute count cannot wrap around.
    state->nodes += 1 + static_cast<std::uint64_t>(nb_ns) + 2 * static_cast<std::uint64_t>(nb_attrs);
    if (state->nodes > state->max_nodes) {
        tree_refuse(ctx, "of more nodes than the limit");
        return;
    }
    xmlSAX2StartElementNs(ctx, local, prefix, uri, nb_ns, namespaces, nb_attrs, nb_defaulted, attrs);
}

}  // namespace

// A negative `n` is a read failure of the entry. `total` counts the inflated bytes against the
// part limit. `n == 0` is passed as the terminate flag, so libxml2 checks the end of the document.
// `n` never exceeds the caller's buffer, so the cast to int holds.
int Package::feed_part(xmlParserCtxtPtr ctxt, const std::string& part_name, const char* data, std::int64_t n,
                       const std::string& read_error, std::uint64_t& total) const {
    if (n < 0) fail("has a corrupt part '" + part_name + "': " + read_error);
    total += static_cast<std::uint64_t>(n);
    if (total > max_part_size_)
        fail("has a part '" + part_name + "' larger than the limit of " + std::to_string(max_part_size_) + " bytes");
    return xmlParseChunk(ctxt, data, static_cast<int>(n), n == 0 ? 1 : 0);
}

XmlDocument Package::read_xml(const std::string& part_name) const {
    // The part is parsed as it is inflated: its text is never held whole beside its tree, and
    // the tree is bounded by its nodes (markup inflated from a small archive can make a
    // tree many times the archive's size). Office parts never carry a document type
    // declaration; refusing one rules out entity expansion attacks.
    const ZipEntry& entry = entry_to_read(part_name);
    std::unique_ptr<ZipEntryReader> file = open_entry(entry);
    xmlSAXHandler handler{};
    // Installs libxml2's default SAX2 callbacks that build the tree; the lines below replace only
    // some of them.
    xmlSAXVersion(&handler, 2);
    // With a document type allowed, its declarations are kept, but no external subset or entity is
    // ever loaded, and entity references leave nothing in the tree.
    if (accept_doctype_) {
        // Declarations are recorded as SAX2 records them; without XML_PARSE_NOENT a reference
        // is not replaced by its entity, and libxml2 refuses one that would amplify it.
        handler.externalSubset = &tree_skip_external_subset;
        handler.resolveEntity = &tree_resolve_nothing;
        handler.reference = &tree_skip_reference;
    } else {
        handler.internalSubset = &tree_refuse_dtd;
        handler.externalSubset = &tree_refuse_dtd;
        handler.entityDecl = &tree_refuse_entity;
    }
    // Wraps the default element start with the node count, so every element still goes into the
    // tree.
    handler.startElementNs = &tree_start_element;
    handler.comment = &tree_skip_comment;
    handler.processingInstruction = &tree_skip_instruction;
    // The push parser starts with no bytes; the part name serves only as the file name in its
    // messages.
    qavo::support::libxml2::PushParserPtr ctxt(
        xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, part_name.c_str()));
    if (!ctxt) throw std::bad_alloc();
    xmlCtxtUseOptions(ctxt.get(), kXmlOptions);
    TreeState state;
    state.max_nodes = kDefaultMaxXmlNodes;
    // Must be set before the first chunk is fed, since every callback reads it.
    ctxt->_private = &state;
    qavo::support::libxml2::DocPtr doc;
    std::vector<char> buf(1 << 16);
    std::uint64_t total = 0;
    bool stopped = false;
    while (true) {
        std::int64_t n = file->read(buf.data(), buf.size());
        int rc = feed_part(ctxt.get(), part_name, buf.data(), n, n < 0 ? file->error() : std::string(), total);
        // Ends the loop as soon as any stop shows, so a refused or malformed part is not inflated
        // further.
        if (!state.refusal.empty() || ctxt->disableSAX || rc != 0 || !ctxt->wellFormed) {
            stopped = true;
            break;
        }
        if (n == 0) break;
    }
    // The partial tree is taken into a DocPtr, so it is freed on every throw below.
    doc.reset(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // Checked before the refusal text, so a node-limit stop gets a message that names the limit.
    if (state.nodes > state.max_nodes)
        fail("has a part '" + part_name + "' of more than " + std::to_string(kDefaultMaxXmlNodes) +
             " XML elements and attributes");
    if (!state.refusal.empty()) fail("has a part '" + part_name + "' " + state.refusal);
    if (stopped || !ctxt->wellFormed || !doc) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        // libxml2 reports a text node past its size bound as a memory error too.
        if (err != nullptr && err->code == XML_ERR_NO_MEMORY &&
            (err->message == nullptr || std::strstr(err->message, "huge") == nullptr))
            throw std::bad_alloc();
        fail("has a malformed XML part '" + part_name + "': " + xml_error_text(err));
    }
    XmlDocument out(doc.release());
    // A document without a root element is refused here, so callers may rely on `root()` being
    // set.
    if (out.root() == nullptr) fail("has an empty XML part '" + part_name + "'");
    return out;
}

// The caller's `visit` pulls nodes itself. The size bound comes only from `entry_to_read`, because
// the reader never produces more than the declared size.
void Package::stream_xml(const std::string& part_name, const std::function<void(xmlTextReader*)>& visit) const {
    const ZipEntry& entry = entry_to_read(part_name);
    std::unique_ptr<ZipEntryReader> file = open_entry(entry);
    StreamSource src{file.get()};
    xmlResetLastError();
    qavo::support::libxml2::ReaderPtr reader(
        xmlReaderForIO(&stream_read, &stream_close, &src, part_name.c_str(), nullptr, kXmlOptions));
    // Creating the reader fails before any byte is read, so this is reported as unreadable rather
    // than corrupt.
    if (!reader) fail("has an unreadable XML part '" + part_name + "'");
    try {
        visit(reader.get());
    } catch (const PackageError&) {
        throw;
    } catch (const std::exception&) {
        if (src.failed) fail("has a corrupt part '" + part_name + "': " + file->error());
        throw;
    }
    // A failed read can end the reader quietly without making `visit` throw, so it is checked once
    // more after a normal return.
    if (src.failed) fail("has a corrupt part '" + part_name + "': " + file->error());
}

// Parsed at most once per part name; a part without a rels part caches an empty list. The rels
// name puts "_rels" beside the part: "word/document.xml" gives "word/_rels/document.xml.rels", and
// the package root "" gives "_rels/.rels".
const std::vector<Relationship>& Package::relationships(const std::string& part_name) const {
    auto it = rels_cache_.find(part_name);
    if (it != rels_cache_.end()) return it->second;
    std::string rels_name;
    auto slash = part_name.rfind('/');
    if (part_name.empty()) {
        rels_name = "_rels/.rels";
    } else if (slash == std::string::npos) {
        rels_name = "_rels/" + part_name + ".rels";
    } else {
        rels_name = part_name.substr(0, slash) + "/_rels/" + part_name.substr(slash + 1) + ".rels";
    }
    std::vector<Relationship> out;
    if (has_part(rels_name)) {
        XmlDocument doc = read_xml(rels_name);
        // Only direct Relationship children in the package relationship namespace are read; their
        // attributes carry no namespace.
        for (xmlNode* r : children(doc.root(), ns::PKG_REL, "Relationship")) {
            Relationship rel;
            rel.id = attr(r, nullptr, "Id");
            rel.type = attr(r, nullptr, "Type");
            rel.target = attr(r, nullptr, "Target");
            rel.external = attr(r, nullptr, "TargetMode") == "External";
            // External targets are URLs, not parts, so they keep an empty `part_name`.
            if (!rel.external) rel.part_name = resolve_part_name(part_name, rel.target);
            out.push_back(std::move(rel));
        }
    }
    return rels_cache_.emplace(part_name, std::move(out)).first->second;
}

namespace {

// `stream_sax` passes the SaxState as user data. A later refusal overwrites an earlier one, and
// the parser is stopped only once `state->ctxt` has been set.
void sax_refuse_dtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* state = static_cast<SaxState*>(ctx);
    state->refusal = "with a DTD, which is not allowed";
    if (state->ctxt != nullptr) xmlStopParser(state->ctxt);
}

void sax_refuse_entity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    auto* state = static_cast<SaxState*>(ctx);
    state->refusal = "with an entity declaration, which is not allowed";
    if (state->ctxt != nullptr) xmlStopParser(state->ctxt);
}

}  // namespace

namespace {

/// Reads a zip entry in chunks on a second thread, a few chunks ahead of the consumer, so
/// that inflating overlaps parsing.
class ChunkPipe {
public:
    // 256 KiB per chunk and 4 slots, so at most 1 MiB of inflated data waits ahead of the parser.
    static constexpr size_t kChunk = 1 << 18;
    static constexpr size_t kSlots = 4;

    struct Chunk {
        std::vector<char> bytes;
        std::int64_t size = 0;  // < 0: read error, described by `error`
        std::string error;
    };

    // The slots are sized before the thread starts, because the thread writes into them at once.
    explicit ChunkPipe(ZipEntryReader* file) : file_(file), slots_(kSlots) {
        for (Chunk& c : slots_) c.bytes.resize(kChunk);
        reader_ = std::thread([this] { read_all(); });
    }
    // Sets `stop_` and wakes the reader, then joins it. A read already under way finishes first,
    // and a reader that already returned at the end joins at once.
    ~ChunkPipe() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ChunkPipe(const ChunkPipe&) = delete;
    ChunkPipe& operator=(const ChunkPipe&) = delete;

    /// The next chunk in order (size 0 at the end); valid until `release`.
    Chunk& next() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return filled_ > 0; });
        return slots_[head_];
    }
    // Frees the head slot and wakes the reader, which may be waiting for room.
    void release() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            head_ = (head_ + 1) % kSlots;
            --filled_;
        }
        changed_.notify_all();
    }

private:
    // The slots form a ring. `tail` and `head_` both advance in order, so the reader fills exactly
    // the slots the consumer has released. The read itself runs outside the lock, which lets
    // inflating overlap parsing.
    void read_all() {
        for (size_t tail = 0;; tail = (tail + 1) % kSlots) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return stop_ || filled_ < kSlots; });
                if (stop_) return;
            }
            Chunk& c = slots_[tail];  // free: the consumer is done with it
            c.size = file_->read(c.bytes.data(), c.bytes.size());
            if (c.size < 0) c.error = file_->error();
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++filled_;
            }
            changed_.notify_all();
            // After publishing the end (0) or an error (-1) the thread stops. The consumer stops
            // on that chunk too, so `next` is never called again.
            if (c.size <= 0) return;
        }
    }

    ZipEntryReader* file_;
    std::vector<Chunk> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t head_ = 0, filled_ = 0;
    bool stop_ = false;
    std::thread reader_;
};

// Parts this big are inflated on a second thread while they are parsed (when the process
// may use a second CPU).
constexpr std::uint64_t kPipedPartSize = 4 << 20;

}  // namespace

// The handler is a copy, and its DTD and entity hooks are always replaced. `initialized` tells
// libxml2 to use the namespace-aware SAX2 callbacks. `state` is the user data every callback
// receives.
void Package::stream_sax(const std::string& part_name, xmlSAXHandler handler, SaxState* state) const {
    const ZipEntry& entry = entry_to_read(part_name);
    // Decided from the declared size, before any byte is inflated: 4 MiB or more, and only when a
    // second CPU thread is available.
    const bool big = entry.size >= kPipedPartSize && qavo::support::parallel::cpu_threads() > 1;
    std::unique_ptr<ZipEntryReader> file = open_entry(entry);
    handler.initialized = XML_SAX2_MAGIC;
    handler.internalSubset = &sax_refuse_dtd;
    handler.externalSubset = &sax_refuse_dtd;
    handler.entityDecl = &sax_refuse_entity;
    qavo::support::libxml2::PushParserPtr ctxt(
        xmlCreatePushParserCtxt(&handler, state, nullptr, 0, part_name.c_str()));
    if (!ctxt) fail("has an unreadable XML part '" + part_name + "'");
    xmlCtxtUseOptions(ctxt.get(), kXmlOptions);
    // Lets callbacks stop the parser through `xmlStopParser`.
    state->ctxt = ctxt.get();
    std::uint64_t total = 0;
    bool stopped = false;
    // Answers false once the parse has stopped.
    auto feed = [&](const char* data, std::int64_t n, const std::string& read_error) {
        int rc = feed_part(ctxt.get(), part_name, data, n, read_error, total);
        // `state->error` holds an exception a callback caught instead of throwing it through
        // libxml2; it is rethrown once the parse has ended. The lambda answers false at the end
        // (`n == 0`), after the last chunk has been fed.
        if (state->error || !state->refusal.empty() || ctxt->disableSAX || rc != 0 || !ctxt->wellFormed) {
            stopped = true;
            return false;
        }
        return n != 0;
    };
    std::unique_ptr<ChunkPipe> pipe;
    if (big) {
        // Allocating the 1 MiB of slots can also fail; then the part is read on this thread like a
        // small one.
        try {
            pipe = std::make_unique<ChunkPipe>(file.get());
        } catch (const std::system_error&) {  // no second thread: read on this one
        } catch (const std::bad_alloc&) {
        }
    }
    if (pipe) {
        while (true) {
            ChunkPipe::Chunk& chunk = pipe->next();
            bool more = feed(chunk.bytes.data(), chunk.size, chunk.error);
            // Every chunk is released before leaving the loop, so the reader thread is never left
            // waiting on a slot the consumer holds.
            pipe->release();
            if (!more) break;
        }
        // Joins the reader thread before the parse result is examined.
        pipe.reset();
    } else {
        std::vector<char> buf(1 << 16);
        while (true) {
            std::int64_t n = file->read(buf.data(), buf.size());
            if (!feed(buf.data(), n, n < 0 ? file->error() : std::string())) break;
        }
    }
    // Cleared so the state never points at a parser context that is about to be freed.
    state->ctxt = nullptr;
    // A callback's own exception comes first, then a refusal, then malformed XML.
    if (state->error) std::rethrow_exception(state->error);
    if (!state->refusal.empty()) fail("has a part '" + part_name + "' " + state->refusal);
    if (stopped || !ctxt->wellFormed) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        std::string why = (err != nullptr && err->message != nullptr) ? err->message : "malformed XML";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        fail("has a malformed XML part '" + part_name + "': " + why);
    }
}

// The first relationship whose Id matches, or nullptr; `part_name` is the source part.
const Relationship* Package::relationship(const std::string& part_name, const std::string& rid) const {
    for (const Relationship& r : relationships(part_name))
        if (r.id == rid) return &r;
    return nullptr;
}

// The "/" makes the match whole: the suffix "image" matches ".../relationships/image" but not
// ".../relationships/xImage".
const Relationship* Package::relationship_by_type(const std::string& part_name, const char* type_suffix) const {
    std::string suffix = std::string("/") + type_suffix;
    for (const Relationship& r : relationships(part_name))
        if (r.type.size() >= suffix.size() && r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &r;
    return nullptr;
}

std::string Package::main_part() const {
    // "" names the package root, whose relationships point at the main document.
    const Relationship* r = relationship_by_type("", rel::OFFICE_DOCUMENT);
    // Fails unless the relationship exists, is internal and resolves to a part the archive holds.
    if (r == nullptr || r->part_name.empty() || !has_part(r->part_name)) fail("is not a valid " + kind_ + " package: it has no main document part");
    return r->part_name;
}

// Overrides are compared without letter case, one by one, in file order. Otherwise the extension
// after the last dot of the final segment picks a default: "word/media/Image1.PNG" looks up "png".
// A name without an extension answers "".
std::string ContentTypes::of(const std::string& part_name) const {
    std::string name = part_name;
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    const std::string folded = qavo::support::text::ascii_lower(name);
    for (const auto& [part, type] : overrides)
        if (qavo::support::text::ascii_lower(part) == folded) return type;
    const auto slash = folded.rfind('/');
    const auto dot = folded.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    // Works because `content_types` stores every Extension key in lower case.
    auto it = defaults.find(folded.substr(dot + 1));
    return it == defaults.end() ? std::string() : it->second;
}

// Built on the first call and kept. A package without "[Content_Types].xml" answers empty tables,
// so `of` then answers "" for every part.
const ContentTypes& Package::content_types() const {
    if (content_types_) return *content_types_;
    auto out = std::make_unique<ContentTypes>();
    const std::string part = "[Content_Types].xml";
    if (has_part(part)) {
        constexpr const char* kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
        XmlDocument doc = read_xml(part);
        for (const xmlNode* n : element_children(doc.root())) {
            if (is_elem(n, kTypesNs, "Override")) {
                std::string name = attr(n, nullptr, "PartName");
                // The leading '/' is stripped to match the form `of` compares against.
                if (!name.empty() && name[0] == '/') name.erase(0, 1);
                out->overrides.emplace_back(std::move(name), attr(n, nullptr, "ContentType"));
            } else if (is_elem(n, kTypesNs, "Default")) {
                out->defaults.emplace(qavo::support::text::ascii_lower(attr(n, nullptr, "Extension")),
                                      attr(n, nullptr, "ContentType"));
            }
        }
    }
    content_types_ = std::move(out);
    return *content_types_;
}

}  // namespace qavo_vodoziv::loader::ooxml
