// The crawl helper program: reads one crawl request on standard input and streams the crawl's
// reports as frames on standard output (see web_scraper_executor.hpp).
#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"

int main() { return qavo_vodoziv::downloader::html::scraper::run_crawl_process(0, 1); }
