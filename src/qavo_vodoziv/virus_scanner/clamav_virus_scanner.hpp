// The ClamAV scanner: asks a ClamAV daemon about a file, streamed or by path, and fails closed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/virus_scanner/base_virus_scanner.hpp"
#include "qavo_vodoziv/virus_scanner/clamd_client.hpp"

namespace qavo_vodoziv::virus_scanner {

/// How the file reaches the daemon: its bytes streamed by the scanner, or its path read by
/// the daemon (which must see the same file system).
enum class ClamAVMode { INSTREAM, SCAN };

/// "instream" or "scan".
std::string clamav_mode_value(ClamAVMode mode);
/// The member whose value is `value` (exact); ValueError "'x' is not a valid ClamAVMode" else.
ClamAVMode clamav_mode_from(const std::string& value);

/// Status word of a positive finding.
inline constexpr std::string_view CLAMAV_STATUS_FOUND = "FOUND";
/// Status word of a daemon error.
inline constexpr std::string_view CLAMAV_STATUS_ERROR = "ERROR";
/// Status word of a clean object.
inline constexpr std::string_view CLAMAV_STATUS_OK = "OK";
/// Status and reason taken for an empty answer.
inline constexpr std::pair<std::string_view, std::string_view> CLAMAV_EMPTY_RESULT{"ERROR", "No result"};
/// The start of the name a daemon with AlertExceedsMax gives a file it could not scan whole
/// (past MaxFileSize, MaxScanSize, MaxRecursion, ...): no verdict, not a finding.
inline constexpr std::string_view CLAMAV_LIMITS_EXCEEDED = "Heuristics.Limits.Exceeded";
/// Largest file scanned unless a caller says otherwise: the daemon's own default limits
/// (MaxFileSize and StreamMaxLength, 100M), past which it would skip content and answer OK.
inline constexpr unsigned long long DEFAULT_MAX_FILE_SIZE = 100ULL << 20;

class ClamAVVirusScanner : public BaseVirusScanner {
public:
    /// `timeout` (seconds, positive) bounds connecting and each exchange with the daemon; null:
    /// the client's default (kDefaultClamdTimeout). `max_file_size` (bytes; null: no bound of
    /// the scanner's own) is the largest file scanned: set it to the daemon's limits, which it
    /// must not exceed unless the daemon runs with AlertExceedsMax. Nothing is sent to the
    /// daemon here. `class_name` names the concrete class (its logger).
    ClamAVVirusScanner(std::string host, int port, std::optional<double> timeout = std::nullopt,
                       ClamAVMode scan_mode = ClamAVMode::INSTREAM, std::string class_name = "ClamAVVirusScanner",
                       std::optional<unsigned long long> max_file_size = DEFAULT_MAX_FILE_SIZE);

    /// Returns normally only when the daemon answered and every entry of its answer says OK.
    /// Any FOUND entry raises MaliciousSourceError ("Malicious source detected: <reason>"),
    /// except a "Heuristics.Limits.Exceeded" one; that, a file larger than `max_file_size`, an
    /// empty answer, an ERROR or unknown status, a malformed entry and every failure to get an
    /// answer raise ScanFailedError (logged first). Keyword arguments are ignored.
    void scan(const std::string& source, const Kwargs& kwargs) override;
    void scan(const std::string& source) { scan(source, Kwargs{}); }

    /// Issues the one daemon command of a scan and answers its answer map unchanged
    /// (`key -> [status, reason]`).
    virtual Value _scan_source(const std::string& source) const;

    std::string class_name() const override { return class_name_; }

    std::shared_ptr<const ClamdClient> clamd_client;
    ClamAVMode scan_mode;
    qavo::platform::qavo_core::LoggerPtr logger;
    std::optional<unsigned long long> max_file_size;

private:
    /// Judges an answer map (see `scan`).
    void judge(const std::string& source, const Value& answer) const;
    /// ScanFailedError when the source is known to be larger than `max_file_size`.
    void check_size(const std::string& source) const;

    std::string class_name_;
};

}  // namespace qavo_vodoziv::virus_scanner
