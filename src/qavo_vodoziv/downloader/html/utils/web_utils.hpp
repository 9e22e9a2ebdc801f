// Web address helpers shared by the page downloaders and the web scraper: the absolute-address
// test, the file-name-safe form of an address and the unique file name stem of a saved page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavo_vodoziv::downloader::html::utils {

/// True when the address splits (as Python's urlsplit splits it) into a non-empty scheme and
/// a non-empty network location; false for any address that does not split.
bool is_valid_url(std::string_view url);

/// The address with each of < > : " / \ | ? * replaced by "_" and every run of "_" folded.
std::string clean_url(std::string_view url);

/// A new file name stem for a page of `url`: the cleaned address cut to at most
/// `max_filename_len` - 9 UTF-8 bytes (never inside a character, one character at least),
/// then "_" and 8 random hexadecimal digits.
std::string generate_filename_from_url(std::string_view url, long max_filename_len = 128);

}  // namespace qavo_vodoziv::downloader::html::utils
