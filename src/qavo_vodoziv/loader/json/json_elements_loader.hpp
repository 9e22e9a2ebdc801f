// Reads back a list of elements saved as JSON, optionally under a new file id.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::json {

/// The file extension the JSON loaders accept.
inline const std::string JSON = "json";

class JSONElementsLoader : public BaseLoader {
public:
    /// The elements of the file, in order. With a non-empty "file_id", every element gets that
    /// id and its chunk links that start with its old id start with the new one instead.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// A step of `load`, open to subclasses: changes the records in place.
    virtual std::vector<model::Element>& _update_elements_file_id(std::vector<model::Element>& elements,
                                                                  const std::string& new_file_id) const;

    std::string class_name() const override { return "JSONElementsLoader"; }
};

}  // namespace qavo_vodoziv::loader::json
