// The response-handler contract compiled on its own, with the library: a header that no longer
// compiles alone fails the library's build rather than a program's.
#include "qavo_vodoziv/response_handler/base_response_handler.hpp"
