// Element, metadata and chunk records crossing between C++ and Python (see records.hpp).
#include "records.hpp"

#include <memory>
#include <string>

#include "platform/qavo_core/schema.hpp"
#include "record_binding.hpp"
#include "to_value.hpp"

namespace qavo::binding {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_core::Media;
using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementMetadata;

// Converts a Python value to a Value, passing record_value as the fallback so that any element,
// metadata, media or chunk record nested anywhere in it becomes that record's dump.
Value element_metadata_value(py::handle obj) { return to_value(obj, &record_value); }

Value metadata_dump(const ElementMetadata& m) {
    // Syncing first makes the dump carry the in-place changes Python made to the lists and maps it
    // holds from this record.
    sync_metadata(m);
    return m.dump();
}

Value element_dump(const Element& e) {
    sync_element(e);
    return e.to_dict();
}

// Only keys the record already has are written back; keys Python added to the live dict are
// skipped. A record with no live dict is left unchanged.
void sync_metadata(const ElementMetadata& metadata) {
    py::dict* live = find_live(&metadata);
    if (live == nullptr) return;
    // The record is changed in place through a const reference, so every holder of it sees the
    // written-back values.
    auto& record = const_cast<ElementMetadata&>(metadata);
    for (auto kv : *live) {
        std::string key = py::str(kv.first).cast<std::string>();
        if (record.find(key) != nullptr) record.set(key, element_metadata_value(kv.second));
    }
}

void sync_chunk(const Chunk& chunk) {
    py::dict* live = find_live(&chunk);
    // Only the live "metadata" entry is read, and it replaces the chunk's whole metadata value.
    if (live == nullptr || !live->contains("metadata")) return;
    const_cast<Chunk&>(chunk).metadata = element_metadata_value((*live)["metadata"]);
}

Chunk chunk_from_py(py::handle obj) {
    // The cast gives the chunk held by the Python object, so the sync changes that record before
    // it is copied out.
    const Chunk& c = obj.cast<const Chunk&>();
    sync_chunk(c);
    return c;
}

void sync_element(const Element& element) {
    // An element without metadata has nothing to write back.
    if (element.metadata) sync_metadata(*element.metadata);
}

// Checks run in a fixed order, and each match writes `out` and answers true. False leaves `out`
// untouched and lets to_value handle the object itself.
bool record_value(py::handle obj, Value& out) {
    if (py::isinstance<ElementMetadata>(obj)) {
        out = metadata_dump(obj.cast<ElementMetadata&>());
        return true;
    }
    if (py::isinstance<Element>(obj)) {
        out = element_dump(obj.cast<Element&>());
        return true;
    }
    if (py::isinstance<Media>(obj)) {
        out = obj.cast<Media&>().dump();
        return true;
    }
    if (py::isinstance<Chunk>(obj)) {
        const auto& c = obj.cast<Chunk&>();
        sync_chunk(c);
        // A chunk has no dump here, so its map is built by hand from id, content and the
        // just-synced metadata.
        out = Value::object();
        out["id"] = c.id;
        out["content"] = c.content;
        out["metadata"] = c.metadata;
        return true;
    }
    return false;
}

Element element_from_py(py::handle obj) {
    Element e = obj.cast<Element>();
    sync_element(e);
    return e;
}

qavo_vodoziv::model::ElementList elements_from_py(py::handle list) {
    qavo_vodoziv::model::ElementList out;
    // Each item goes through element_from_py, so an item that is not an Element raises and no list
    // is returned.
    for (py::handle item : list) out.push_back(element_from_py(item));
    return out;
}

py::list elements_to_py(const qavo_vodoziv::model::ElementList& elements) {
    py::list out;
    // Each Python object owns its own copy of the record through a shared_ptr.
    for (const Element& e : elements) out.append(py::cast(std::make_shared<Element>(e)));
    return out;
}

}  // namespace qavo::binding
