// Points where a test of the host holds it (see pause.hpp).
#include "pause.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace vodoziv {

void pause_point(const char* point) {
    static const char* const at = std::getenv("VODOZIV_PAUSE_AT");
    static const char* const fifo = std::getenv("VODOZIV_PAUSE_FIFO");
    if (at == nullptr || fifo == nullptr || std::strcmp(at, point) != 0) return;
    static std::once_flag once;
    std::call_once(once, [] {
        // Opening a FIFO waits for the other end: the test reads the name, changes the file,
        // then opens the FIFO for writing and closes it, which lets the read below end.
        { std::ofstream(fifo) << at << "\n"; }
        std::ifstream go(fifo);
        std::string rest;
        std::getline(go, rest, '\0');
    });
}

}  // namespace vodoziv
