// Small generated files for the validator tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <cstdio>

#include "test_support.hpp"

namespace qavo_test {

using qavo::testing::write_file;

/// A valid PDF of `pages` empty pages.
inline std::string make_pdf(int pages) {
    // Objects are numbered in the order they are added, from 1, and each one's byte offset is
    // recorded before it is written, so the cross-reference table can point at it.
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // The catalog is object 1 and the page tree object 2, so the pages take numbers 3 to pages +
    // 2. For 3 pages, kids is "3 0 R 4 0 R 5 0 R ".
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    obj("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    size_t xref = out.size();
    // The count is one more than the objects because the table starts with the free entry 0.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry is ten digits of offset, a space, five of generation, then " n " and a
        // newline. That makes the 20 bytes per entry that PDF's table requires.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

/// A mono 16-bit PCM WAV file of silence lasting `milliseconds` at 8000 Hz.
inline std::string make_wav(int milliseconds) {
    // For 1500 ms this gives 12000 samples and 24000 data bytes, at two bytes per 16-bit sample.
    const std::uint32_t rate = 8000, samples = rate * milliseconds / 1000, data = samples * 2;
    std::string out;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto u16 = [&](std::uint16_t v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
    // 36 + data counts everything after the RIFF size field: the 4-byte WAVE tag, the 24-byte fmt
    // chunk and the 8-byte data header. The byte rate is rate * 2 and the block align is 2, for
    // one 16-bit channel.
    out += "RIFF"; u32(36 + data); out += "WAVEfmt "; u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    out += "data"; u32(data); out.append(data, '\0');
    return out;
}

}  // namespace qavo_test
