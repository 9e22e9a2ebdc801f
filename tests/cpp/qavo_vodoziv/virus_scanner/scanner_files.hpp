// Files the scanner tests scan: the EICAR anti-virus test file (assembled at run time so that
// no source file holds it whole) and plain files written into a temporary folder.
#pragma once

#include <fstream>
#include <string>

#include "test_support.hpp"

namespace qavo::testing {

inline std::string eicar() {
    std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-";
    text.append("ANTIVIRUS-TEST-FILE!$H+H*");
    return text;
}

/// Writes `bytes` as `name` in `dir`; answers the path.
inline std::string write_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace qavo::testing
