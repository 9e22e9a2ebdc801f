// The router contract: classify an input so that a host can choose the stages for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::orx_router {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every router. `route` answers a new one-entry map from the router's type key to a
/// member of its type enumeration; routers run no stage and keep no state between calls.
class BaseORXRouter {
public:
    virtual ~BaseORXRouter() = default;
    virtual Value route(const Value& source, const Kwargs& kwargs) = 0;
    Value route(const Value& source) { return route(source, Kwargs()); }
    virtual std::string class_name() const = 0;
    /// The keywords `route` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseORXRouterPtr = std::shared_ptr<BaseORXRouter>;

/// The extension of the last path component ("/" or "\" separated): the text after its last
/// ".", or "" when the name has no ".", or when everything before its last "." is dots.
std::string component_extension(const std::string& source);

/// True when `YOUTUBE_PATTERN` matches at the start of `source`.
bool matches_youtube_pattern(const std::string& source);

}  // namespace qavo_vodoziv::orx_router
