// Fuzz target: JSON text to elements (the reader, `from_list_dict` / `from_dict`, and back).
#include <string_view>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/pyjson.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qavo::fuzz::expect_only_library_errors([&] {
        const qavo::support::Value value =
            qavo::support::pyjson::loads(std::string_view(reinterpret_cast<const char*>(data), size));
        if (value.is_array()) {
            for (const auto& element : qavo_vodoziv::model::Element::from_list_dict(value)) {
                (void)element.to_dict();
                (void)element.to_chunk();
            }
        } else {
            (void)qavo_vodoziv::model::Element::from_dict(value).to_dict();
        }
        (void)qavo::support::pyjson::dumps(value);
    });
    return 0;
}
