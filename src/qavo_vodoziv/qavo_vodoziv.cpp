// The umbrella header compiled on its own, with the library: a header it names that moved, or
// that no longer compiles alone, fails the library's build rather than a program's.
#include "qavo_vodoziv/qavo_vodoziv.hpp"
