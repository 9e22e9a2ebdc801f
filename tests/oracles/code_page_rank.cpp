// Prints the code page the detector ranks first for each file named on standard input (one path
// a line): the path, a tab, the encoding (an escape encoding where the bytes switch by escapes).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/reading/detail/code_page_detector.hpp"

int main() {
    namespace cp = qavo::support::code_pages;
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::optional<std::string> escaped = cp::escape_encoding(data);
        std::cout << path << '\t' << (escaped ? *escaped : cp::rank_code_pages(data, false).front().encoding) << '\n';
    }
}
