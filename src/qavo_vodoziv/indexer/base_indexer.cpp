// The indexer folder's headers compiled on their own, with the library: a header here that no
// longer compiles alone fails the library's build rather than a program's.
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/indexer/private_metadata.hpp"
#include "qavo_vodoziv/indexer/stores.hpp"
