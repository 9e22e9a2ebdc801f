// Tagged element metadata, whole or compact (see tagged_metadata.hpp).
#include "qavo_vodoziv/parser/id_regulation/detail/tagged_metadata.hpp"

#include <string>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace voc = utils::id_regulation;
using MetadataKey = RegulationParserMetadataKey;

namespace {

thread_local bool t_compact = false;

// The last entry of a compact map: twice the number of the element's own keys, plus one for
// the document-first order. No element map has a key with a NUL in it.
const std::string kCompactMark = std::string("\0qavo_compact", 13);

/// The structure key, then the structural keys, in key order.
const std::vector<std::string>& structural_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out{key(MetadataKey::STRUCTURE)};
        for (MetadataKey k : voc::STRUCTURAL_METADATA_KEYS) out.push_back(key(k));
        return out;
    }();
    return keys;
}

void merge(Value& meta, Value& entries, size_t from = 0, size_t count = SIZE_MAX) {
    size_t i = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it, ++i)
        if (i >= from && i - from < count) meta[it.key()] = std::move(it.value());
}
void merge(Value& meta, const Value& entries) {
    for (auto it = entries.begin(); it != entries.end(); ++it) meta[it.key()] = it.value();
}

bool in_canonical_order(const Value& structural) {
    const auto& keys = structural_keys();
    if (!structural.is_object() || structural.size() != keys.size()) return false;
    size_t i = 0;
    for (auto it = structural.begin(); it != structural.end(); ++it)
        if (it.key() != keys[i++]) return false;
    return true;
}

}  // namespace

CompactTagging::CompactTagging() : compact_(t_compact, true) {}

Value tagged_metadata(Value own, Value structural, const Value& document, TagOrder order) {
    if (!t_compact || !in_canonical_order(structural) || own.contains(kCompactMark)) {
        if (order == TagOrder::StructureFirst) {
            merge(own, structural);
            merge(own, document);
        } else {
            merge(own, document);
            merge(own, structural, 1);
            merge(own, structural, 0, 1);
        }
        return own;
    }
    // Compact: the own keys take their tagged values in place (the document's ones are written
    // when the map is made whole); of the keys the tagging adds, only those with a value are kept.
    const size_t own_count = own.size();
    for (auto it = structural.begin(); it != structural.end(); ++it) {
        auto at = own.find(it.key());
        if (at != own.end())
            *at = it.value();
        else if (!it.value().is_null())
            own[it.key()] = it.value();
    }
    own[kCompactMark] = own_count * 2 + (order == TagOrder::StructureFirst ? 0 : 1);
    return own;
}

void expand_tagged_element(Value& element, const Value& document) {
    auto meta_it = element.find("metadata");
    if (meta_it == element.end() || !meta_it->is_object()) return;
    // The maps' entries as the vector they are, read and written by position.
    using Entries = Value::object_t::Container;
    Entries& entries = meta_it->get_ref<Value::object_t&>();
    if (entries.empty() || entries.back().first != kCompactMark) return;
    const auto mark = entries.back().second.get<size_t>();
    const bool structure_first = (mark & 1) == 0;
    const size_t own_count = mark / 2;
    const size_t added_end = entries.size() - 1;

    Value out = Value::object();
    Entries& out_entries = out.get_ref<Value::object_t&>();
    out_entries.reserve(own_count + structural_keys().size() + document.size());
    for (size_t i = 0; i < own_count; ++i) {
        auto d = document.find(entries[i].first);
        out_entries.emplace_back(entries[i].first, d != document.end() ? *d : std::move(entries[i].second));
    }
    auto owned = [&](const std::string& k) {
        for (size_t i = 0; i < own_count; ++i)
            if (entries[i].first == k) return true;
        return false;
    };
    auto added = [&](const std::string& k) -> Value {
        for (size_t i = own_count; i < added_end; ++i)
            if (entries[i].first == k) return std::move(entries[i].second);
        return nullptr;
    };
    const auto& keys = structural_keys();
    auto write_structural = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!owned(keys[i])) out_entries.emplace_back(keys[i], added(keys[i]));
    };
    auto write_document = [&] {
        for (auto it = document.begin(); it != document.end(); ++it)
            if (!owned(it.key())) out_entries.emplace_back(it.key(), it.value());
    };
    if (structure_first) {
        write_structural(0, keys.size());
        write_document();
    } else {
        write_document();
        write_structural(1, keys.size());
        write_structural(0, 1);
    }
    *meta_it = std::move(out);
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
