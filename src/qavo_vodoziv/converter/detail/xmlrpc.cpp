// XML-RPC method calls written from values and method answers read into values (see xmlrpc.hpp).
#include "qavo_vodoziv/converter/detail/xmlrpc.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/libxml2/libxml2_owners.hpp"

namespace qavo_vodoziv::converter::detail {

namespace {

using qavo::support::RuntimeError;

// Escapes text for element content, the only place this writer puts text; a carriage return
// becomes a character reference because an XML parser would otherwise normalise it to a line feed.
void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Writes one <value> recursively; integers and doubles take the spelling of dump(), so 42 becomes
// <int>42</int>, and maps become <struct> members in the Value's own iteration order.
void write_value(std::string& out, const Value& v) {
    out += "<value>";
    switch (v.type()) {
        case Value::value_t::null: out += "<nil/>"; break;
        case Value::value_t::boolean: out += v.get<bool>() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: out += "<int>" + v.dump() + "</int>"; break;
        case Value::value_t::number_float: out += "<double>" + v.dump() + "</double>"; break;
        case Value::value_t::string:
            out += "<string>";
            escape_into(out, v.get_ref<const std::string&>());
            out += "</string>";
            break;
        // Binary data carries raw bytes, such as a file's contents, and is sent base64-encoded.
        case Value::value_t::binary: {
            const auto& bytes = v.get_binary();
            out += "<base64>";
            out += qavo::support::ids::base64_encode(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            out += "</base64>";
            break;
        }
        case Value::value_t::array:
            out += "<array><data>";
            for (const auto& item : v) write_value(out, item);
            out += "</data></array>";
            break;
        case Value::value_t::object:
            out += "<struct>";
            for (const auto& [k, item] : v.items()) {
                out += "<member><name>";
                escape_into(out, k);
                out += "</name>";
                write_value(out, item);
                out += "</member>";
            }
            out += "</struct>";
            break;
        case Value::value_t::discarded: throw RuntimeError("a discarded value cannot be sent");
    }
    out += "</value>";
}

// Handles null, so a caller can test the result of first_element directly; text and comment nodes
// never match.
bool named(const xmlNode* n, const char* name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

// Skips the text and comment nodes, such as indentation white space, that sit between elements;
// answers null for a node with no element child.
const xmlNode* first_element(const xmlNode* parent) {
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

std::string text_of(const xmlNode* n) {
    return qavo::support::libxml2::take_text(xmlNodeGetContent(n));
}

// Strips both ends; a string of only white space becomes empty, since erase(0, npos) clears it and
// npos + 1 wraps to 0.
std::string trimmed(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

[[noreturn]] void malformed(const std::string& what) { throw RuntimeError("The XML-RPC answer is malformed: " + what); }

// Reads one <value> node recursively. A failed number conversion becomes a malformed-answer error
// rather than the standard library's own exception.
Value read_value(const xmlNode* value) {
    const xmlNode* typed = first_element(value);
    if (typed == nullptr) return text_of(value);  // a bare value is a string
    const std::string type = reinterpret_cast<const char*>(typed->name);
    if (type == "string") return text_of(typed);
    if (type == "nil") return nullptr;
    if (type == "int" || type == "i4" || type == "i8") {
        try {
            return std::stoll(trimmed(text_of(typed)));
        } catch (const std::exception&) {
            malformed("bad integer");
        }
    }
    // Any boolean text other than 1, after trimming, reads as false.
    if (type == "boolean") return trimmed(text_of(typed)) == "1";
    if (type == "double") {
        try {
            return std::stod(trimmed(text_of(typed)));
        } catch (const std::exception&) {
            malformed("bad double");
        }
    }
    if (type == "base64") {
        const std::string bytes = qavo::support::ids::base64_decode(text_of(typed));
        return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // Dates are kept as their trimmed text, not parsed.
    if (type == "dateTime.iso8601") return trimmed(text_of(typed));
    if (type == "array") {
        Value out = Value::array();
        const xmlNode* data = first_element(typed);
        // The <data> element must be the array's first element child; children of it that are not
        // <value> are ignored.
        if (!named(data, "data")) malformed("array without data");
        for (const xmlNode* c = data->children; c != nullptr; c = c->next)
            if (named(c, "value")) out.push_back(read_value(c));
        return out;
    }
    if (type == "struct") {
        Value out = Value::object();
        // Children that are not <member> elements are skipped; within a member the last <name> and
        // <value> seen win, and a repeated member name overwrites the earlier entry.
        for (const xmlNode* m = typed->children; m != nullptr; m = m->next) {
            if (!named(m, "member")) continue;
            const xmlNode* name = nullptr;
            const xmlNode* item = nullptr;
            for (const xmlNode* c = m->children; c != nullptr; c = c->next) {
                if (named(c, "name")) name = c;
                if (named(c, "value")) item = c;
            }
            if (name == nullptr || item == nullptr) malformed("struct member without name or value");
            out[text_of(name)] = read_value(item);
        }
        return out;
    }
    malformed("unknown type " + type);
}

}  // namespace

// Builds the whole call in one string: the escaped method name, then each parameter wrapped in
// <param> in the given order.
std::string method_call(std::string_view method, const std::vector<Value>& params) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
    escape_into(out, method);
    out += "</methodName><params>";
    for (const auto& p : params) {
        out += "<param>";
        write_value(out, p);
        out += "</param>";
    }
    out += "</params></methodCall>\n";
    return out;
}

Answer parse_answer(std::string_view body) {
    // NONET keeps libxml2 from fetching anything over the network, HUGE lifts its size limits for
    // large base64 results, and the other two flags silence its own printing; failures surface
    // through malformed() instead.
    const qavo::support::libxml2::DocPtr doc(
        xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) malformed("not XML");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "methodResponse")) malformed("no methodResponse");
    const xmlNode* body_node = first_element(root);
    Answer answer;
    // A fault is flagged even when its value is not a struct; code and text then stay 0 and empty,
    // as they do when faultCode or faultString is missing or of another type.
    if (named(body_node, "fault")) {
        const xmlNode* value = first_element(body_node);
        if (!named(value, "value")) malformed("fault without value");
        Value fault = read_value(value);
        answer.is_fault = true;
        if (fault.is_object()) {
            if (auto code = fault.find("faultCode"); code != fault.end() && code->is_number_integer())
                answer.fault.code = code->get<long long>();
            if (auto text = fault.find("faultString"); text != fault.end() && text->is_string())
                answer.fault.text = text->get<std::string>();
        }
        return answer;
    }
    if (!named(body_node, "params")) malformed("neither params nor fault");
    // Only the first <param> is read; any further ones are ignored.
    const xmlNode* param = first_element(body_node);
    if (!named(param, "param")) malformed("no param");
    const xmlNode* value = first_element(param);
    if (!named(value, "value")) malformed("param without value");
    answer.value = read_value(value);
    return answer;
}

}  // namespace qavo_vodoziv::converter::detail
