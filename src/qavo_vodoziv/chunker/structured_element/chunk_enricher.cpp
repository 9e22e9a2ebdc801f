// The default chunk enricher.
#include "qavo_vodoziv/chunker/structured_element/chunk_enricher.hpp"

#include "support/errors.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::chunker::structured_element {
namespace {

using model::Element;
using qavo::support::Value;

/// Equality as Python compares the values: maps regardless of key order, 1 == 1.0 == True.
bool same_value(const Value& a, const Value& b) {
    if ((a.is_number() || a.is_boolean()) && (b.is_number() || b.is_boolean())) {
        auto num = [](const Value& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
        if (a.is_number_float() || b.is_number_float()) return num(a) == num(b);
        auto integer = [](const Value& v) {
            return v.is_boolean() ? (v.get<bool>() ? 1LL : 0LL) : v.get<long long>();
        };
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<unsigned long long>() == b.get<unsigned long long>();
        return integer(a) == integer(b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

const Value& required(const Element& element, const char* key) {
    const Value* v = element.metadata->find(key);
    if (v == nullptr)
        throw qavo::support::AttributeError(std::string("'ElementMetadata' object has no attribute '") + key + "'");
    return *v;
}

}  // namespace

Element enrich_chunk(Element chunk, std::span<const Element> elements) {
    const std::string document_type = chunk.metadata->source_type;
    Value media = Value::array();
    for (const Element& element : elements) {
        const Value* items = element.metadata->find("media");
        if (items == nullptr || !items->is_array()) continue;
        for (const Value& item : *items) {
            bool seen = false;
            for (const Value& kept : media)
                if (same_value(kept, item)) {
                    seen = true;
                    break;
                }
            if (!seen) media.push_back(item);
        }
    }
    if (!media.empty()) chunk.metadata->set("media", std::move(media));
    if (document_type == model::PDF) return enrich_pdf_chunk(std::move(chunk), elements);
    if (document_type == model::AUDIO || document_type == model::VIDEO)
        return enrich_audio_chunk(std::move(chunk), elements);
    return chunk;
}

Element enrich_pdf_chunk(Element chunk, std::span<const Element> elements) {
    Value position = Value::array();
    for (const Element& element : elements) {
        const Value* coordinates = element.metadata->find("coordinates");
        const Value* page_number = element.metadata->find("page_number");
        if (coordinates == nullptr || page_number == nullptr) continue;
        Value entry = Value::object();
        entry["coordinates"] = *coordinates;
        entry["page_number"] = *page_number;
        position.push_back(std::move(entry));
    }
    if (!position.empty()) chunk.metadata->set("position", std::move(position));
    return chunk;
}

Element enrich_audio_chunk(Element chunk, std::span<const Element> elements) {
    chunk.text = qavo::support::text::replace_all(chunk.text, "\n\n", "\n");
    Value transcripts = Value::array();
    for (const Element& element : elements) {
        Value entry = Value::object();
        entry["text"] = element.text;
        entry["start_time"] = required(element, "start_time");
        entry["end_time"] = required(element, "end_time");
        const Value* lang_id = element.metadata->find("lang_id");
        entry["lang_id"] = lang_id ? *lang_id : Value(nullptr);
        transcripts.push_back(std::move(entry));
    }
    chunk.metadata->set("transcripts", std::move(transcripts));
    return chunk;
}

}  // namespace qavo_vodoziv::chunker::structured_element
