// The crawl helper program: reads one crawl request on standard input and streams the crawl's
// reports as frames on standard output (see web_scraper_executor.hpp).
#include <fcntl.h>

#include <csignal>

#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"

namespace {
// A stop asked for by the caller (its crawl time-out) ends the crawl cleanly, so that the
// browser the crawl started goes with it.
extern "C" void on_terminate(int) { qavo_vodoziv::downloader::html::scraper::scraper::request_crawl_stop(); }
}  // namespace

int main() {
    namespace scraper = qavo_vodoziv::downloader::html::scraper;
    std::signal(SIGTERM, on_terminate);
    // Started by the executor, the crawl holds its lifeline; started by hand, it has none.
    const int lifeline = ::fcntl(scraper::kLifelineFd, F_GETFD) != -1 ? scraper::kLifelineFd : -1;
    return scraper::run_crawl_process(0, 1, lifeline);
}
