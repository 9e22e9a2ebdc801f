// Owners of libxml2's objects, one deleter each, and the copy of a text libxml2 hands over.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

#include "support/core/c_owner.hpp"

namespace qavo::support::libxml2 {

using DocPtr = CPtr<xmlDoc, &xmlFreeDoc>;
using ParserPtr = CPtr<xmlParserCtxt, &xmlFreeParserCtxt>;
using ReaderPtr = CPtr<xmlTextReader, &xmlFreeTextReader>;
using BufferPtr = CPtr<xmlBuffer, &xmlBufferFree>;
using XPathContextPtr = CPtr<xmlXPathContext, &xmlXPathFreeContext>;
using XPathObjectPtr = CPtr<xmlXPathObject, &xmlXPathFreeObject>;
using XPathCompPtr = CPtr<xmlXPathCompExpr, &xmlXPathFreeCompExpr>;

/// libxml2's own allocations (texts it hands over): xmlFree is a variable, set by the
/// allocator libxml2 was given.
struct TextFree {
    void operator()(xmlChar* t) const { xmlFree(t); }
};
using TextPtr = std::unique_ptr<xmlChar, TextFree>;

/// A push parser's context with the tree it is building: the context does not own its tree,
/// so a parse left on an error (the input failing, a size limit) frees the tree with it.
struct PushParserFree {
    void operator()(xmlParserCtxt* c) const {
        if (c->myDoc != nullptr) xmlFreeDoc(c->myDoc);
        xmlFreeParserCtxt(c);
    }
};
using PushParserPtr = std::unique_ptr<xmlParserCtxt, PushParserFree>;

/// The text libxml2 handed over (a property's value, a node's content), which is freed here;
/// empty for none.
inline std::string take_text(xmlChar* text) {
    const TextPtr owner(text);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace qavo::support::libxml2
