// The housekeeping contract for a folder of files.
#pragma once

#include <string>

namespace qavo_vodoziv::housekeeping {

/// Performs housekeeping tasks on a folder.
class BaseHouseKeeping {
public:
    virtual ~BaseHouseKeeping() = default;
    virtual void housekeeping(const std::string& folder_path) = 0;
};

}  // namespace qavo_vodoziv::housekeeping
