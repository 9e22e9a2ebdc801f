// The crawl helper program: reads one crawl request on standard input and streams the crawl's
// reports as frames on standard output (see web_scraper_executor.hpp).
#include <csignal>

#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"

namespace {
// A stop asked for by the caller (its crawl time-out) ends the crawl cleanly, so that the
// browser the crawl started goes with it.
extern "C" void on_terminate(int) { qavo_vodoziv::downloader::html::scraper::scraper::request_crawl_stop(); }
}  // namespace

int main() {
    std::signal(SIGTERM, on_terminate);
    return qavo_vodoziv::downloader::html::scraper::run_crawl_process(0, 1);
}
