// The response-handler contract: reactions to indexed, deleted and failed documents.
#pragma once

#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::response_handler {

class BaseResponseHandler {
public:
    virtual ~BaseResponseHandler() = default;
    virtual void handle_success_response(const qavo::support::Kwargs& kwargs) = 0;
    virtual void handle_deleted_response(const qavo::support::Kwargs& kwargs) = 0;
    virtual void handle_failed_response(const qavo::support::Kwargs& kwargs) = 0;
};

}  // namespace qavo_vodoziv::response_handler
