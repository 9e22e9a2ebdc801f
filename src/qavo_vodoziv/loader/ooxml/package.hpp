// The OOXML package layer shared by the DOCX, PPTX and XLSX readers: parts of a zip package,
// relationships between them, and safe XML parsing (no entity expanded, no network).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include "support/core/errors.hpp"
#include "support/libxml2/libxml2_owners.hpp"

#include <exception>
#include <libxml/parser.h>

namespace qavo::support::fs {
class InputFile;
}

namespace qavo_vodoziv::loader::ooxml {

namespace detail {
class ZipArchive;
class ZipEntryReader;
struct ZipEntry;
}  // namespace detail

/// A file that is not a readable package: corrupt zip, missing part, oversized part, bad XML.
/// The message always names the file.
class PackageError : public qavo::support::ValueError {
public:
    using qavo::support::ValueError::ValueError;
};

/// Base of the user data of a SAX stream (`Package::stream_sax`). Callbacks must not throw:
/// they call `stop` with the exception, which the stream rethrows once the parser returns.
struct SaxState {
    xmlParserCtxtPtr ctxt = nullptr;
    std::exception_ptr error;
    std::string refusal;
    void stop(std::exception_ptr e) {
        if (!error) error = std::move(e);
        if (ctxt != nullptr) xmlStopParser(ctxt);
    }
};

/// Namespace URIs (transitional first; strict-conformance twins are accepted too).
namespace ns {
inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* P = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr const char* S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace ns

/// True when `node` is an element named `local` in namespace `uri` (or its strict twin).
bool is_elem(const xmlNode* node, const char* uri, const char* local);
/// True when the namespace URI `href` (as a SAX parser reports it; null for none) is `uri` or
/// its strict twin.
bool in_namespace(const xmlChar* href, const char* uri);
/// The element's local name ("" for non-elements).
std::string_view local_name(const xmlNode* node);
/// First child element named uri:local, or nullptr.
xmlNode* child(const xmlNode* node, const char* uri, const char* local);
/// Every child element named uri:local, in order.
std::vector<xmlNode*> children(const xmlNode* node, const char* uri, const char* local);
/// Child elements in order (all names).
std::vector<xmlNode*> element_children(const xmlNode* node);
/// Attribute by namespace (nullptr `uri` = unqualified); `fallback` when absent.
std::string attr(const xmlNode* node, const char* uri, const char* local, const std::string& fallback = {});
bool has_attr(const xmlNode* node, const char* uri, const char* local);
/// The concatenated text of the node's direct text children.
std::string text_of(const xmlNode* node);
/// OOXML boolean attribute value ("1", "true", "on" are true).
bool on_off(const std::string& value, bool fallback);

/// An owned parsed XML part.
class XmlDocument {
public:
    XmlDocument() = default;
    XmlDocument(xmlDoc* doc) : doc_(doc) {}
    xmlNode* root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }
    explicit operator bool() const { return doc_ != nullptr; }

private:
    qavo::support::libxml2::DocPtr doc_;
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target;     ///< as written in the relationship part
    std::string part_name;  ///< resolved part name inside the package ("" for external targets)
    bool external = false;
};

/// The content types a package declares in "[Content_Types].xml".
struct ContentTypes {
    /// Part name (without its leading "/") and type of each override, in file order.
    std::vector<std::pair<std::string, std::string>> overrides;
    /// Type by extension, the extension in lower case.
    std::map<std::string, std::string> defaults;

    /// The type of a part: its override, else the default of its extension ("" for none).
    /// Part names compare without regard to ASCII case.
    std::string of(const std::string& part_name) const;
};

/// Relationship type suffixes (matched on the text after the last "/").
namespace rel {
inline constexpr const char* OFFICE_DOCUMENT = "officeDocument";
inline constexpr const char* STYLES = "styles";
inline constexpr const char* HEADER = "header";
inline constexpr const char* FOOTER = "footer";
inline constexpr const char* FOOTNOTES = "footnotes";
inline constexpr const char* ENDNOTES = "endnotes";
inline constexpr const char* IMAGE = "image";
inline constexpr const char* HYPERLINK = "hyperlink";
inline constexpr const char* SLIDE = "slide";
inline constexpr const char* CHART = "chart";
inline constexpr const char* WORKSHEET = "worksheet";
inline constexpr const char* SHARED_STRINGS = "sharedStrings";
}  // namespace rel

/// A zip package opened read-only. Parts are read whole (bounded by `max_part_size`) or
/// streamed through an XML reader. One thread at a time.
///
/// The archive is read as Python's zipfile reads it: its central directory says what it holds,
/// and a part's local header is checked only when the part is read. Refused: a part whose
/// declared size passes `max_part_size` (before anything is inflated), entries that share
/// bytes, entry names that leave the package, encrypted parts.
class Package {
public:
    /// Default bound on one part's uncompressed size.
    static constexpr std::uint64_t kDefaultMaxPartSize = 1ull << 30;

    /// Opens `path`. FileNotFoundError when missing; PackageError for anything not a zip.
    /// `kind` names the format in messages ("DOCX").
    Package(const std::string& path, std::string kind, std::uint64_t max_part_size = kDefaultMaxPartSize);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& path() const { return path_; }
    /// The names of the archive's entries, in central-directory order (folders included).
    std::vector<std::string> part_names() const;
    bool has_part(const std::string& part_name) const;
    /// The size the archive declares for the part once inflated (0 when missing). Reading
    /// never produces more than this.
    std::uint64_t part_size(const std::string& part_name) const;
    /// The part's bytes. PackageError when missing, too large or unreadable.
    std::string read_part(const std::string& part_name) const;
    /// Default bound on the nodes of one part parsed into a tree (`read_xml`), about a
    /// gigabyte of tree: an element counts one, a namespace declaration one, an attribute two
    /// (its node and its text's).
    static constexpr std::uint64_t kDefaultMaxXmlNodes = 8'000'000;

    /// The part parsed as XML (no DTD allowed unless `accept_doctype`, no entity expansion, no
    /// network; comments and processing instructions left out), read as it is inflated.
    /// PackageError past `kDefaultMaxXmlNodes`.
    XmlDocument read_xml(const std::string& part_name) const;
    /// Streams the part through libxml2's SAX2 push parser with `handler` (the fastest way
    /// through a large part); `state` is the callbacks' user data. A DTD or an entity
    /// declaration stops the parse and is refused. A large part is inflated on a second
    /// thread while it is parsed, so the callbacks must not read the package meanwhile.
    void stream_sax(const std::string& part_name, xmlSAXHandler handler, SaxState* state) const;
    /// Streams the part through `xmlTextReader`; `visit` is called once with the reader.
    void stream_xml(const std::string& part_name, const std::function<void(xmlTextReader*)>& visit) const;

    /// Relationships of a part ("" for the package itself), in file order. Cached.
    const std::vector<Relationship>& relationships(const std::string& part_name) const;
    /// The relationship of `part_name` with id `rid`, or nullptr.
    const Relationship* relationship(const std::string& part_name, const std::string& rid) const;
    /// The first relationship of `part_name` whose type ends in "/" + `type_suffix`, or nullptr.
    const Relationship* relationship_by_type(const std::string& part_name, const char* type_suffix) const;
    /// The main document part (the package's officeDocument relationship). PackageError when absent.
    std::string main_part() const;
    /// The package's content types (none when it has no "[Content_Types].xml"). Cached.
    /// PackageError when that part is malformed.
    const ContentTypes& content_types() const;

    /// Lets the parts that `read_xml` parses carry a document type declaration, read as lxml
    /// reads one without resolving entities: no entity is expanded (a reference adds no text;
    /// the tree holds no node for it), and nothing outside the package is loaded. Streamed
    /// parts still refuse a declaration.
    void accept_doctype() { accept_doctype_ = true; }

    /// Raises PackageError "<kind> file '<path>' <what>".
    [[noreturn]] void fail(const std::string& what) const;

private:
    const detail::ZipEntry* locate(const std::string& part_name) const;
    /// The entry of a part about to be read: PackageError when missing or declared too large.
    const detail::ZipEntry& entry_to_read(const std::string& part_name) const;
    /// A reader of the entry's data (its local header checked); PackageError when it cannot be read.
    std::unique_ptr<detail::ZipEntryReader> open_entry(const detail::ZipEntry& entry) const;
    /// Hands `n` more bytes of a part to its push parser (0: the end; below 0: the reading
    /// failed with `read_error`), counting them into `total` against the part size limit;
    /// answers xmlParseChunk's code. PackageError for a failed read or a part over the limit.
    int feed_part(xmlParserCtxtPtr ctxt, const std::string& part_name, const char* data, std::int64_t n,
                  const std::string& read_error, std::uint64_t& total) const;

    std::string path_;
    std::string kind_;
    std::uint64_t max_part_size_;
    std::unique_ptr<qavo::support::fs::InputFile> file_;
    std::unique_ptr<detail::ZipArchive> archive_;
    mutable std::map<std::string, std::vector<Relationship>> rels_cache_;
    mutable std::unique_ptr<ContentTypes> content_types_;
    bool accept_doctype_ = false;
};

/// Resolves a relationship target against the folder of `source_part` ("word/document.xml").
std::string resolve_part_name(const std::string& source_part, const std::string& target);

}  // namespace qavo_vodoziv::loader::ooxml
