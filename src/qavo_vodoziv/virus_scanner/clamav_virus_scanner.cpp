// The ClamAV scanner, which fails closed (see clamav_virus_scanner.hpp).
#include "qavo_vodoziv/virus_scanner/clamav_virus_scanner.hpp"

#include <filesystem>

#include "qavo_vodoziv/virus_scanner/exceptions.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::virus_scanner {

using qavo::platform::qavo_core::LoggerManager;

// Every mode other than INSTREAM gives "scan".
std::string clamav_mode_value(ClamAVMode mode) { return mode == ClamAVMode::INSTREAM ? "instream" : "scan"; }

// Exact and case-sensitive: "INSTREAM" throws.
ClamAVMode clamav_mode_from(const std::string& value) {
    if (value == "instream") return ClamAVMode::INSTREAM;
    if (value == "scan") return ClamAVMode::SCAN;
    throw qavo::support::ValueError(qavo::support::pyfmt::repr_str(value) + " is not a valid ClamAVMode");
}

// Only builds the client and the logger; nothing is contacted here.
ClamAVVirusScanner::ClamAVVirusScanner(std::string host, int port, std::optional<double> timeout,
                                       ClamAVMode scan_mode_, std::string class_name,
                                       std::optional<unsigned long long> max_file_size_)
    : clamd_client(std::make_shared<const ClamdClient>(std::move(host), port, timeout)),
      scan_mode(scan_mode_),
      logger(LoggerManager().get_logger(class_name)),
      max_file_size(max_file_size_),
      class_name_(std::move(class_name)) {}

Value ClamAVVirusScanner::_scan_source(const std::string& source) const {
    if (scan_mode == ClamAVMode::INSTREAM) return clamd_client->instream(source);
    return clamd_client->scan(source);
}

// Does nothing without a limit. A size that cannot be read (ec set) passes the file on to the
// daemon. A file exactly at the limit is scanned.
void ClamAVVirusScanner::check_size(const std::string& source) const {
    if (!max_file_size) return;
    std::error_code ec;
    // In SCAN mode the path may exist only on the daemon's side: then its AlertExceedsMax
    // setting is what guards the limit.
    const auto size = std::filesystem::file_size(source, ec);
    if (ec || size <= *max_file_size) return;
    const std::string message = "Refusing to scan " + source + ": its " + std::to_string(size) +
                                " bytes exceed the scanner's limit of " + std::to_string(*max_file_size) +
                                " bytes (max_file_size), past which the daemon would not scan it whole";
    logger->error(message);
    throw ScanFailedError(message);
}

// The size check comes before the daemon is asked, and the answer is judged only after it arrives.
void ClamAVVirusScanner::scan(const std::string& source, const Kwargs&) {
    logger->infof("Scanning source for viruses with ClamAV: %s", {source});
    check_size(source);
    Value answer;
    try {
        answer = _scan_source(source);
    } catch (const qavo::support::Interrupted&) {
        throw;  // the host asked to stop: no verdict, and no log of a failure
    } catch (const std::exception& e) {
        logger->errorf("Failed to scan %s due to unexpected error: %s", {source, e.what()});
        // The original exception travels with the new error.
        throw ScanFailedError("Failed to scan " + source + " due to unexpected error: " + e.what(),
                              std::current_exception());
    }
    logger->debugf("ClamAV scan result: %s", {answer});
    judge(source, answer);
}

void ClamAVVirusScanner::judge(const std::string& source, const Value& answer) const {
    auto fail = [&](const std::string& message) {
        logger->warning(message);
        throw ScanFailedError(message);
    };
    // No answer, or an empty map, fails with the "No result" reason.
    if (answer.is_null() || (answer.is_object() && answer.empty())) {
        fail("ClamAV scan returned ERROR for " + source + ". Reason: " + std::string(CLAMAV_EMPTY_RESULT.second));
    }
    if (!answer.is_object()) fail("ClamAV scan answer for " + source + " is not a map: " + qavo::support::pyfmt::repr(answer));

    auto limits_exceeded = [](const Value& reason) {
        // A prefix test: rfind from position 0 matches only at the start. A reason that is not a
        // string is never a limits notice, so a FOUND entry with such a reason counts as a
        // finding.
        return reason.is_string() && reason.get<std::string>().rfind(CLAMAV_LIMITS_EXCEEDED, 0) == 0;
    };
    // A finding anywhere wins over everything else; only then may an entry's shape fail the scan.
    for (const auto& [key, entry] : answer.items()) {
        if (entry.is_array() && entry.size() == 2 && entry[0].is_string() &&
            entry[0].get<std::string>() == CLAMAV_STATUS_FOUND && !limits_exceeded(entry[1])) {
            const Value& reason = entry[1];
            throw MaliciousSourceError("Malicious source detected: " +
                                       qavo::support::pyfmt::str(reason));
        }
    }
    // Every remaining entry must be well formed and OK. A FOUND entry that gets here can only be a
    // limits notice, so {"stream": ["FOUND", "Heuristics.Limits.Exceeded.MaxFileSize"]} raises
    // ScanFailedError, not MaliciousSourceError.
    for (const auto& [key, entry] : answer.items()) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string())
            fail("ClamAV scan answer for " + source + " has a malformed entry for " + key + ": " + qavo::support::pyfmt::repr(entry));
        const std::string status = entry[0].get<std::string>();
        const Value& reason = entry[1];
        const std::string reason_text = qavo::support::pyfmt::str(reason);
        if (status == CLAMAV_STATUS_OK) continue;
        if (status == CLAMAV_STATUS_ERROR) fail("ClamAV scan returned ERROR for " + source + ". Reason: " + reason_text);
        if (status == CLAMAV_STATUS_FOUND)
            fail("ClamAV could not scan " + source + " whole: " + reason_text + " (a limit of the daemon was exceeded)");
        fail("ClamAV scan returned the unknown status " + qavo::support::pyfmt::repr_str(status) + " for " + source +
             " (" + key + ")");
    }
}

}  // namespace qavo_vodoziv::virus_scanner
