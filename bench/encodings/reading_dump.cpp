// Prints how the host reads each file named on standard input (one path a line): the path, the
// reading as the host's -v line says it, 1 where any part of it is a guess, and the SHA-256 of
// the text it stores (UTF-8), tab-separated; "-" for a file no encoding reads as text.
#include <iostream>
#include <string>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/reading/text_reading.hpp"

int main() {
    namespace tr = qavo::support::text_reading;
    std::string path;
    while (std::getline(std::cin, path)) {
        try {
            std::string why;
            const auto reading = tr::choose_reading(path, &why);
            if (!reading) {
                std::cout << path << "\t-\t0\t-\t" << why << "\n";
                continue;
            }
            std::string text;
            const tr::Decoded decoded =
                tr::decode_text(path, *reading, [&](std::string_view piece) { text += piece; }, [&] { text.clear(); });
            bool guess = false;
            for (const tr::Part& p : decoded.reading.parts) guess = guess || !p.guess.empty();
            std::cout << path << '\t' << decoded.reading.said() << '\t' << guess << '\t'
                      << qavo::support::ids::sha256_hex(text) << '\n';
        } catch (const std::exception& e) {
            std::cout << path << "\terror: " << e.what() << "\t0\t-\n";
        }
    }
}
