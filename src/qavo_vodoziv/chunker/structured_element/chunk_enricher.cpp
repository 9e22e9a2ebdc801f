// The default chunk enricher.
#include "qavo_vodoziv/chunker/structured_element/chunk_enricher.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::structured_element {
namespace {

using model::Element;
using qavo::support::Value;

/// A text that two values share exactly when Python finds them equal: maps regardless of key
/// order, and 1, 1.0 and True alike.
void append_key(const Value& v, std::string& out) {
    // Each piece appended in turn: the key is made for every chunk's metadata.
    auto tagged = [&out](char tag, const std::string& text, char end) {
        // Writes the tag, the text and the end mark one after another onto the shared output.
        out += tag;
        out += text;
        out += end;
    };
    // Each scalar ends in ';' and each string carries its length, so the keys of neighbouring
    // array items or map entries cannot run into one another.
    switch (v.type()) {
        // Booleans share the 'n' tag with integers, so true and 1 both give "n1;", as Python's
        // True == 1.
        case Value::value_t::boolean: out += v.get<bool>() ? "n1;" : "n0;"; return;
        case Value::value_t::number_integer: tagged('n', std::to_string(v.get<long long>()), ';'); return;
        case Value::value_t::number_unsigned: tagged('n', std::to_string(v.get<unsigned long long>()), ';'); return;
        case Value::value_t::number_float: {
            double d = v.get<double>();
            // A float with a whole value is written as the integer, so 2.0 gives "n2;" like 2. The
            // 9e15 bound keeps the value inside the range of long long and of integers a double
            // holds exactly (2^53 is about 9.007e15). Other floats use Python's float repr under
            // the 'f' tag.
            if (d == static_cast<double>(static_cast<long long>(d)) && std::abs(d) < 9e15)
                tagged('n', std::to_string(static_cast<long long>(d)), ';');
            else
                tagged('f', qavo::support::pyfmt::repr_float(d), ';');
            return;
        }
        case Value::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            // The length prefix tells where the string ends: "ab" gives "s2:ab", so a string
            // holding ';' or ']' cannot pass for the keys that follow it.
            tagged('s', std::to_string(s.size()), ':');
            out += s;
            return;
        }
        case Value::value_t::array:
            // Arrays keep their item order, as Python list equality does.
            out += "[";
            for (const Value& item : v) append_key(item, out);
            out += "]";
            return;
        case Value::value_t::object: {
            std::vector<std::pair<std::string, const Value*>> items;
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &*it);
            // Entries are sorted by key so that insertion order does not matter: {"b":2,"a":1} and
            // {"a":1,"b":2} both give "{1:an1;1:bn2;}".
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            out += "{";
            for (const auto& [key, item] : items) {
                out += std::to_string(key.size()) + ":" + key;
                append_key(*item, out);
            }
            out += "}";
            return;
        }
        // Null and any other type all give the same key.
        default: out += "z;"; return;
    }
}

// Returns the metadata value under `key`, even when that value is null. Throws AttributeError,
// worded like Python's, only when the key is absent.
const Value& required(const Element& element, const char* key) {
    const Value* v = element.metadata->find(key);
    if (v == nullptr)
        throw qavo::support::AttributeError(std::string("'ElementMetadata' object has no attribute '") + key + "'");
    return *v;
}

}  // namespace

Element enrich_chunk(Element chunk, std::span<const Element> elements) {
    // The chunk's own source type picks the enricher that runs after the media step.
    const std::string document_type = chunk.metadata->source_type;
    Value media = Value::array();
    // Holds the equality keys of the media records already taken, so duplicates are dropped across
    // all sources.
    std::unordered_set<std::string> seen;
    for (const Element& element : elements) {
        const Value* items = element.metadata->find("media");
        // A source with no "media", or with a "media" that is not a list, adds nothing.
        if (items == nullptr || !items->is_array()) continue;
        for (const Value& item : *items) {
            std::string key;
            append_key(item, key);
            // A record is pushed only when its key is new, so the first occurrence wins its place.
            // For example, sources with [A, B] and [B, C] give [A, B, C].
            if (seen.insert(std::move(key)).second) media.push_back(item);
        }
    }
    // With no media at all, the chunk's "media" key is left untouched.
    if (!media.empty()) chunk.metadata->set("media", std::move(media));
    // PDF, audio and video chunks go on to their own enrichers after the media step. Every other
    // type is returned as it stands.
    if (document_type == model::PDF) return enrich_pdf_chunk(std::move(chunk), elements);
    if (document_type == model::AUDIO || document_type == model::VIDEO)
        return enrich_audio_chunk(std::move(chunk), elements);
    return chunk;
}

Element enrich_pdf_chunk(Element chunk, std::span<const Element> elements) {
    Value position = Value::array();
    position.get_ref<Value::array_t&>().reserve(elements.size());
    for (const Element& element : elements) {
        const Value* coordinates = element.metadata->find("coordinates");
        const Value* page_number = element.metadata->find("page_number");
        // A source needs both keys to count. A key present with a null value still counts.
        if (coordinates == nullptr || page_number == nullptr) continue;
        Value entry = Value::object();
        auto& fields = entry.get_ref<Value::object_t&>();
        // The entry holds exactly two fields, stored in the order coordinates, then page_number.
        fields.reserve(2);
        fields.emplace_back("coordinates", *coordinates);
        fields.emplace_back("page_number", *page_number);
        position.push_back(std::move(entry));
    }
    // "position" is set only when at least one source had both keys.
    if (!position.empty()) chunk.metadata->set("position", std::move(position));
    return chunk;
}

Element enrich_audio_chunk(Element chunk, std::span<const Element> elements) {
    // Each paragraph break of the marked text is folded into a single newline before the
    // transcripts are attached.
    chunk.text = qavo::support::text::replace_all(chunk.text, "\n\n", "\n");
    Value transcripts = Value::array();
    for (const Element& element : elements) {
        Value entry = Value::object();
        entry["text"] = element.text;
        // A source missing either time throws, and no chunk is returned for the whole call.
        entry["start_time"] = required(element, "start_time");
        entry["end_time"] = required(element, "end_time");
        const Value* lang_id = element.metadata->find("lang_id");
        // A missing lang_id becomes null, so every entry has the same four keys.
        entry["lang_id"] = lang_id ? *lang_id : Value(nullptr);
        transcripts.push_back(std::move(entry));
    }
    // "transcripts" is always set, as an empty list when there are no sources.
    chunk.metadata->set("transcripts", std::move(transcripts));
    return chunk;
}

}  // namespace qavo_vodoziv::chunker::structured_element
