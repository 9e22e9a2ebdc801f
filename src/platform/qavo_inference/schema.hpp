// Records of the model-invocation layer.
#pragma once

#include <vector>

namespace qavo::platform::qavo_inference {

/// An embedding: one float per dimension.
using Vector = std::vector<float>;

}  // namespace qavo::platform::qavo_inference
