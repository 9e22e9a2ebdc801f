// The request-handler contract of a host that queues document-processing requests.
#pragma once

#include <optional>
#include <string>

#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::request_handler {

/// Accepts a request and hands it on; may answer an id.
class BaseRequestHandler {
public:
    virtual ~BaseRequestHandler() = default;
    virtual std::optional<std::string> handle_request(const qavo::support::Kwargs& kwargs) = 0;
};

}  // namespace qavo_vodoziv::request_handler
