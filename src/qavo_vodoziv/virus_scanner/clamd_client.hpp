// A client of the ClamAV daemon over TCP, speaking its command protocol: null-terminated
// commands, INSTREAM with length-prefixed chunks, one status line per scanned object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/value.hpp"

namespace qavo_vodoziv::virus_scanner {

using qavo::support::Value;

/// Seconds a daemon may keep the client waiting (to connect, to take more of a stream, to
/// answer) when no time-out is set.
inline constexpr double kDefaultClamdTimeout = 60.0;
/// The slowest a daemon may take a stream, in bytes a second over each minute.
inline constexpr double kMinStreamRate = 1024.0;

class ClamdClient {
public:
    /// Bytes sent per INSTREAM chunk.
    static constexpr size_t kChunkSize = 65536;
    /// The longest answer read from the daemon; a longer one is an error, not a verdict.
    static constexpr size_t kMaxAnswerBytes = 1 << 20;

    /// `timeout` (seconds, positive; ValueError otherwise) bounds connecting, every wait while
    /// the stream is sent, the wait for the answer, and the answer's arrival once it began;
    /// null: kDefaultClamdTimeout. Nothing is sent here.
    ClamdClient(std::string host, int port, std::optional<double> timeout);

    /// Streams the file's bytes to the daemon (read piece by piece, never whole) and answers
    /// the scan answer map, keyed by "stream". An answer that came before the whole stream
    /// was read (the daemon answered early, or closed with bytes unread) is a verdict only
    /// when it is a finding or an error; an early "OK" raises. Lines about any other object
    /// than the stream raise unless one of them is a finding.
    Value instream(const std::string& path) const;
    /// Has the daemon read and scan `path` on its side; the answer map is keyed by path (lines
    /// about anything but `path` and what lies under it raise unless one is a finding).
    Value scan(const std::string& path) const;
    /// The daemon's answer to PING ("PONG" when it is alive).
    std::string ping() const;

    /// The answer map of a reply: each line "<key>: [<reason> ]<STATUS>" (lines end in a NUL
    /// or a newline) gives `key -> [status, reason or null]`. A line without a key is filed
    /// under `default_key`. When a key repeats, the graver entry stays (FOUND over ERROR over
    /// any unknown word over OK), so no finding is ever hidden by a later line.
    static Value parse_answer(std::string_view reply, const std::string& default_key);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::optional<double>& timeout() const { return timeout_; }
    /// The time-out in force: `timeout` or kDefaultClamdTimeout.
    double effective_timeout() const { return timeout_.value_or(kDefaultClamdTimeout); }

private:
    std::string host_;
    int port_;
    std::optional<double> timeout_;
};

}  // namespace qavo_vodoziv::virus_scanner
