// The generated page the HTML benchmarks share (about 6 MB of sections, nested lists,
// links, images and span tables).
#pragma once

#include <string>

namespace qavo_bench_html {
const std::string& page();
}
