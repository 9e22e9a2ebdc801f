// The number of pages of a PDF held in memory, for a check of a file before it is loaded.
#pragma once

#include <string>

namespace qavo_vodoziv::loader::pdf {

/// The pages of the PDF `bytes`, counted as a load counts them (the page tree checked against
/// the count the file declares) but without a page limit, and without a password: the page
/// tree of an encrypted file stays readable. `name` is the file that errors and MuPDF's
/// warnings (logged under `logger`) name. The errors of opening a PDF to load it.
long long count_pages(const std::string& bytes, const std::string& name, const std::string& logger);

}  // namespace qavo_vodoziv::loader::pdf
