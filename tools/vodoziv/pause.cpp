// Points where a test of the host holds it (see pause.hpp).
#include "pause.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace vodoziv {

namespace {

/// The points VODOZIV_PAUSE_AT names ("look,chosen": two).
std::set<std::string> points_named() {
    std::set<std::string> points;
    const char* at = std::getenv("VODOZIV_PAUSE_AT");
    if (at == nullptr) return points;
    const std::string list = at;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        points.insert(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return points;
}

}  // namespace

void pause_point(const char* point) {
    static const char* const fifo = std::getenv("VODOZIV_PAUSE_FIFO");
    static std::set<std::string> waiting = points_named();  // under `mutex`
    static const bool any = fifo != nullptr && !waiting.empty();
    static std::mutex mutex;
    if (!any) return;
    std::lock_guard lock(mutex);
    if (waiting.erase(point) == 0) return;
    // Opening a FIFO waits for the other end: the test reads the name, changes the file, then
    // opens the FIFO for writing and closes it, which lets the read below end.
    { std::ofstream(fifo) << point << "\n"; }
    std::ifstream go(fifo);
    std::string rest;
    std::getline(go, rest, '\0');
}

}  // namespace vodoziv
