// The file the scanner tests scan for: the EICAR anti-virus test file, assembled at run time so
// that no source file holds it whole (the tests write their files with test_support's write_file).
#pragma once

#include <string>

#include "test_support.hpp"

namespace qavo::testing {

inline std::string eicar() {
    std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-";
    text.append("ANTIVIRUS-TEST-FILE!$H+H*");
    return text;
}

}  // namespace qavo::testing
