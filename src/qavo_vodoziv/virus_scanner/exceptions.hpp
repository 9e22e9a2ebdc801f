// Errors of the virus scanners: a positive finding, and a scan that could not reach a verdict.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::virus_scanner {

/// The scanner flagged the source as malicious; the message carries the daemon's reason.
class MaliciousSourceError : public qavo::support::Error {
public:
    using Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::MaliciousSourceError; }
};

/// The scan gave no verdict (daemon unreachable or erring, an answer that is empty, cut short
/// or not understood). A source is only clean when every entry of the answer says so, so the
/// caller must treat this as "not known to be clean".
class ScanFailedError : public qavo::support::Error {
public:
    using Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::ScanFailedError; }
};

}  // namespace qavo_vodoziv::virus_scanner
