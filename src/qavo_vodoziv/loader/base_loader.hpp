// The loader contract: a source (and earlier loaders' elements) in, element maps out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every loader. `load` answers a list of element maps; `loaded_elements` is the
/// list the earlier loaders of a pipeline produced (null or empty for the first).
class BaseLoader {
public:
    virtual ~BaseLoader() = default;

    virtual Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) = 0;
    Value load(const std::string& source) { return load(source, Value(), Kwargs()); }

    /// Receives one part of a load's answer (a list of element maps), in order.
    using BatchSink = std::function<void(Value&& batch)>;
    /// The answer of `load` handed to `sink` in parts, in order: their concatenation is what
    /// `load` answers. A caller that converts elements as they come (the Python binding) then
    /// never holds the whole list twice. By default one part, the whole answer; a loader that
    /// makes very many small elements hands them over as it makes them.
    virtual void load_in_batches(const std::string& source, Value loaded_elements, const Kwargs& kwargs,
                                 const BatchSink& sink) {
        sink(load(source, std::move(loaded_elements), kwargs));
    }

    /// The class name as callers know it ("PyMuPDFLoader").
    virtual std::string class_name() const = 0;
    /// The keywords `load` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
    /// The loader's settings in assignment order, as the pipeline cache keys them.
    virtual Value attributes() const { return Value::object(); }
    /// The settings as the pipeline cache key writes them: "{'name': 'identifier', ...}" sorted by
    /// name. nullopt when a setting has no text that is the same in every process (the pipeline
    /// then runs without its cache). By default rendered from `attributes()`.
    virtual std::optional<std::string> cache_identifier() const;
};

using BaseLoaderPtr = std::shared_ptr<BaseLoader>;

}  // namespace qavo_vodoziv::loader
