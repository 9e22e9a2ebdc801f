// The chunk relation metadata of one whole chunk, given to every element of a list
// (see chunk_relation_metadata_data_generator.hpp).
#include "qavo_vodoziv/data_generator/chunk_relation_metadata_data_generator.hpp"

#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace qavo_vodoziv::data_generator {

using qavo::platform::qavo_core::LoggerManager;
using model::Element;

// The logger is always named after this class; no name is taken from the caller.
ChunkRelationMetadataDataGenerator::ChunkRelationMetadataDataGenerator()
    : logger(LoggerManager().get_logger("ChunkRelationMetadataDataGenerator")) {}

// Delegates to the default constructor, then rejects any keyword, naming only the first in the
// error.
ChunkRelationMetadataDataGenerator::ChunkRelationMetadataDataGenerator(const Kwargs& kwargs)
    : ChunkRelationMetadataDataGenerator() {
    if (!kwargs.empty())
        throw qavo::support::TypeError("ChunkRelationMetadataDataGenerator() takes no arguments, got '" +
                                       kwargs.names().front() + "'");
}

namespace {

// Only presence counts: a key holding null still counts as linked.
bool has_all_links(const Element& element) {
    for (const auto& key : CHUNK_RELATION_FIELDS)
        if (!element.metadata->has(key)) return false;
    return true;
}

// Strips the hyphens from a UUID4, turning its 36-character text into 32 characters.
std::string uuid_hex() {
    std::string id = qavo::support::ids::uuid4();
    std::string out;
    out.reserve(32);
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

}  // namespace

Value ChunkRelationMetadataDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    logger->info("Starting chunk relation metadata data generator.");
    // A null or empty list is returned as it came, and no file id is generated for it.
    if (elements.is_null() || (elements.is_array() && elements.empty())) {
        logger->info("Input elements are empty. Skipping chunk relation metadata assignment.");
        return elements;
    }
    std::vector<Element> records = Element::from_list_dict(elements);

    // Skip only when every element carries the links: a list whose first element was linked
    // earlier and whose later elements were appended since still needs its chain.
    bool all_linked = true;
    for (const auto& r : records)
        if (!has_all_links(r)) {
            all_linked = false;
            break;
        }
    if (all_linked) {
        logger->info("Chunk relation metadata already exists. Skipping assignment.");
        return elements;
    }

    // File id order: the keyword if it is truthy, otherwise the first record's own "file_id" (even
    // a falsy non-null one such as ""), otherwise a fresh id. A keyword of "" or 0 therefore falls
    // through to the metadata.
    Value file_id = detail::kwarg(kwargs, "file_id");
    if (!detail::truthy(file_id)) {
        file_id = records.front().metadata->has("file_id") ? records.front().metadata->get("file_id") : Value();
    }
    if (file_id.is_null()) {
        file_id = uuid_hex();
        logger->info("No file_id provided. Generated UUID: " + file_id.get<std::string>());
    }
    _assign_metadata(records, file_id);
    logger->info("Successfully assigned chunk relation metadata to " + std::to_string(records.size()) + " elements.");
    return Element::to_list_dict(records);
}

std::vector<Element>& ChunkRelationMetadataDataGenerator::_assign_metadata(std::vector<Element>& elements,
                                                                            const Value& file_id) const {
    // Example: file_id "abc" and three elements give chunk ids
    // "abc-ChunkRelationMetadataDataGenerator-1" to "-3". The first has a null previous_chunk, the
    // last a null next_chunk, and the orders are 1.0, 2.0 and 3.0.
    const std::string base = detail::text_form(file_id) + "-ChunkRelationMetadataDataGenerator";
    const size_t n = elements.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t p = i + 1;
        auto& meta = elements[i].metadata;
        meta->set("file_id", file_id);
        meta->set("chunk_id", base + "-" + std::to_string(p));
        // The previous chunk's number is i, which is the 1-based position p minus one.
        meta->set("previous_chunk", i > 0 ? Value(base + "-" + std::to_string(i)) : Value());
        meta->set("next_chunk", i + 1 < n ? Value(base + "-" + std::to_string(p + 1)) : Value());
        // Parent and children links are always reset to null, so any values already there are
        // overwritten.
        meta->set("parent_chunk", Value());
        meta->set("children_chunk", Value());
        meta->set("order", static_cast<double>(p));
    }
    return elements;
}

}  // namespace qavo_vodoziv::data_generator
