// Embedding invokers: the contract, the provider registry and `build_em_invoker`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qavo_inference/schema.hpp"
#include "support/core/value.hpp"

namespace qavo::platform::qavo_inference {

using support::Value;

/// Turns texts into vectors. `invoke` answers exactly one vector per input, in input order;
/// its errors pass out unchanged. Implementations must allow concurrent calls.
class BaseEMInvoker {
public:
    virtual ~BaseEMInvoker() = default;
    virtual std::vector<Vector> invoke(const std::vector<std::string>& inputs) = 0;
    /// The model id the invoker was built for.
    virtual std::string model_id() const = 0;
};

using EMInvokerPtr = std::shared_ptr<BaseEMInvoker>;

/// The vector that `model` (for a message: "Embedding endpoint", ...) answered as `values` for
/// input `input`, in 32-bit floats. RuntimeError naming the value, the element and the input
/// for a value that is not finite as a 32-bit float (not a number, an infinity, or beyond the
/// largest float), which would spoil every later search of a store that kept it.
Vector embedding_vector(const std::vector<double>& values, size_t input, const std::string& model);

/// Builds an invoker for one provider from the model name (the part after "provider/"),
/// the credentials (null, a key string or a map) and the config map.
using EMInvokerFactory =
    std::function<EMInvokerPtr(const std::string& model_name, const Value& credentials, const Value& config)>;

/// Registers (or replaces) the factory of a provider name. "openai" and
/// "openai-compatible" are registered from the start.
void register_em_invoker_provider(const std::string& provider, EMInvokerFactory factory);
/// Removes a provider registered by a caller; answers whether it was there.
bool unregister_em_invoker_provider(const std::string& provider);

/// Builds the invoker for `model_id` ("provider/model"). ValueError for a model id without
/// a provider or with an unknown provider, or for bad credentials or config.
EMInvokerPtr build_em_invoker(const std::string& model_id, const Value& credentials = Value(),
                              const Value& config = Value());

/// `build_em_invoker` called with the entries of an embedding-settings map ("model_id"
/// required, "credentials" and "config" optional). KeyError "model_id" when absent;
/// TypeError for an entry it does not take.
EMInvokerPtr build_em_invoker_from_kwargs(const Value& em_invoker_kwargs);

}  // namespace qavo::platform::qavo_inference
