// The virus scanner contract: a source judged before it is processed further.
#pragma once

#include <memory>
#include <string>

#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::virus_scanner {

using qavo::support::Kwargs;

/// Base of every virus scanner. `scan` returns normally for a clean source and raises
/// `MaliciousSourceError` for a malicious one.
class BaseVirusScanner {
public:
    virtual ~BaseVirusScanner() = default;
    virtual void scan(const std::string& source, const Kwargs& kwargs) = 0;
    virtual std::string class_name() const = 0;
};

using BaseVirusScannerPtr = std::shared_ptr<BaseVirusScanner>;

}  // namespace qavo_vodoziv::virus_scanner
