// Element conversions.
#include "qavo_vodoziv/model/element.hpp"

#include <algorithm>

#include "support/core/error_note.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::model {
namespace {

using qavo::support::ValidationError;

// Accepts only a string value and returns a copy of it; anything else raises a ValidationError
// whose text names the element field on its second line.
std::string validated_string(const Value& v, const char* field) {
    if (!v.is_string())
        throw ValidationError(std::string("1 validation error for Element\n") + field +
                              "\n  Input should be a valid string");
    return v.get<std::string>();
}

using qavo::support::truthy;

/// A long list is converted with a look, after each this many (+1) elements, at whether the
/// host asks the work to stop.
constexpr size_t kInterruptEvery = 0xFFFF;

/// Raises again the error that reading item `index` of a list raised, of the same kind and text,
/// with a note that names the item (ahead of the note it had).
[[noreturn]] void rethrow_for_item(size_t index) {
    using qavo::support::Noted;
    // Called only from inside a catch handler, since the bare throw below re-raises the exception
    // being handled.
    const std::string where = "element " + std::to_string(index) + " of the list (counted from 0)";
    // An error that already carries a note keeps it after the location, e.g. "element 3 of the
    // list (counted from 0): <old note>".
    auto note = [&](const std::exception& e) {
        const auto* noted = dynamic_cast<const qavo::support::ErrorNote*>(&e);
        return noted ? where + ": " + noted->note() : where;
    };
    // Any kind other than the three below passes through unchanged.
    try {
        throw;
    } catch (const ValidationError& e) {
        throw Noted<ValidationError>(e.message(), note(e));
    } catch (const qavo::support::KeyError& e) {
        throw Noted<qavo::support::KeyError>(e.message(), note(e));
    } catch (const qavo::support::TypeError& e) {
        throw Noted<qavo::support::TypeError>(e.message(), note(e));
    }
}

}  // namespace

bool is_heading(const std::string& structure) {
    return std::find(HEADING.begin(), HEADING.end(), structure) != HEADING.end();
}

// Works on a copy so this element keeps its text, structure and metadata.
Value Element::to_dict() const& { return Element(*this).to_dict(); }

// Moves text and structure out, leaving this element emptied; keys come in the order text,
// structure, metadata, and an element without metadata gets an empty map.
Value Element::to_dict() && {
    Value v = Value::object();
    auto& obj = v.get_ref<Value::object_t&>();
    obj.reserve(3);
    obj.emplace_back("text", std::move(text));
    obj.emplace_back("structure", std::move(structure));
    obj.emplace_back("metadata", metadata ? metadata->dump() : Value::object());
    return v;
}

Value Element::to_list_dict(const std::vector<Element>& elements) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(elements.size());
    for (const auto& e : elements) {
        out.push_back(e.to_dict());
        // The size is checked after each push, so the host is polled after elements 65536, 131072,
        // and so on.
        if ((out.size() & kInterruptEvery) == 0) qavo::support::check_interrupt();
    }
    return out;
}

// The input is consumed: it ends empty with its storage released, and each map lands at the same
// index its element had.
Value Element::to_list_dict(std::vector<Element>&& elements) {
    Value out = Value::array();
    auto& maps = out.get_ref<Value::array_t&>();
    maps.resize(elements.size());
    // From the back, so that the list of records shrinks as the maps grow: whenever it is less
    // than half full it moves to a block of its own size.
    for (size_t i = elements.size(); i-- > 0;) {
        // After i + 1 pops remain, back() is element i, so each map goes to its original position.
        maps[i] = std::move(elements.back()).to_dict();
        elements.pop_back();
        // The mask also matches i == 0, so one last check happens after the final element.
        if ((i & kInterruptEvery) == 0) qavo::support::check_interrupt();
        if (elements.size() < elements.capacity() / 2) elements.shrink_to_fit();
    }
    elements.shrink_to_fit();
    return out;
}

// Metadata is parsed before text is validated, so a bad metadata value is reported ahead of a
// non-string text; a missing structure falls back to UNCATEGORIZED_TEXT.
Element Element::from_dict(const Value& element) {
    if (!element.is_object()) throw qavo::support::TypeError("element must be a mapping");
    auto text_it = element.find("text");
    if (text_it == element.end()) {
        std::string keys;
        // The note lists the keys the map does hold, separated by commas, or says it holds none.
        for (const auto& [key, value] : element.items()) keys += (keys.empty() ? "" : ", ") + qavo::support::pyfmt::repr_str(key);
        throw qavo::support::Noted<qavo::support::KeyError>(
            "text", "an element map holds 'text', 'structure' and 'metadata'; this one holds " +
                        (keys.empty() ? std::string("no key") : keys));
    }
    auto structure_it = element.find("structure");
    auto meta_it = element.find("metadata");
    if (meta_it == element.end()) throw qavo::support::KeyError("metadata");
    ElementMetadata meta = ElementMetadata::from_value(*meta_it);
    std::string text = validated_string(*text_it, "text");
    std::string structure = structure_it == element.end() ? UNCATEGORIZED_TEXT
                                                           : validated_string(*structure_it, "structure");
    return Element(std::move(text), std::move(structure), std::move(meta));
}

std::vector<Element> Element::from_list_dict(const Value& elements) {
    if (!elements.is_array()) throw qavo::support::TypeError("elements must be a list");
    std::vector<Element> out;
    out.reserve(elements.size());
    for (const auto& e : elements) {
        try {
            out.push_back(from_dict(e));
        } catch (const qavo::support::Error&) {
            // Nothing was pushed for the failing item, so out.size() is its 0-based index.
            rethrow_for_item(out.size());
        }
        if ((out.size() & kInterruptEvery) == 0) qavo::support::check_interrupt();
    }
    return out;
}

// The structure is written into the metadata copy under STRUCTURE_METADATA_KEY, overwriting any
// value already there, so from_chunk can restore it.
qavo::platform::qavo_core::Chunk Element::to_chunk() const {
    Value meta = metadata ? metadata->dump() : Value::object();
    meta[STRUCTURE_METADATA_KEY] = structure;
    Value chunk_id = metadata ? metadata->get("chunk_id") : Value();
    // A missing, null or falsy chunk_id makes the element unusable as a chunk.
    if (!truthy(chunk_id)) throw qavo::support::AttributeError("Missing required metadata field: 'chunk_id'");
    qavo::platform::qavo_core::Chunk c;
    // A non-string id becomes its JSON text, e.g. the number 7 becomes "7".
    c.id = chunk_id.is_string() ? chunk_id.get<std::string>() : chunk_id.dump();
    c.content = text;
    c.metadata = std::move(meta);
    return c;
}

Element Element::from_chunk(const qavo::platform::qavo_core::Chunk& chunk) {
    Value meta = chunk.metadata;
    std::string structure = UNCATEGORIZED_TEXT;
    auto it = meta.find(STRUCTURE_METADATA_KEY);
    if (it != meta.end()) {
        structure = validated_string(*it, "structure");
        // The key is removed so the element's metadata does not carry the structure twice.
        meta.erase(STRUCTURE_METADATA_KEY);
    }
    return Element(chunk.content, std::move(structure), ElementMetadata::from_value(meta));
}

std::vector<qavo::platform::qavo_core::Chunk> Element::to_list_chunk(const std::vector<Element>& elements) {
    std::vector<qavo::platform::qavo_core::Chunk> out;
    out.reserve(elements.size());
    // The first element without a chunk_id stops the whole conversion; no partial list is
    // returned.
    for (const auto& e : elements) out.push_back(e.to_chunk());
    return out;
}

std::vector<Element> Element::from_list_chunk(const std::vector<qavo::platform::qavo_core::Chunk>& chunks) {
    std::vector<Element> out;
    out.reserve(chunks.size());
    // Unlike from_list_dict, a failing chunk raises its error without a note naming its position.
    for (const auto& c : chunks) out.push_back(from_chunk(c));
    return out;
}

}  // namespace qavo_vodoziv::model
