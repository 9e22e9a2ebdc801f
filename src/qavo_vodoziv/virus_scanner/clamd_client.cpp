// A client of the ClamAV daemon over TCP (see clamd_client.hpp).
#include "qavo_vodoziv/virus_scanner/clamd_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/net/http.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::virus_scanner {

namespace {

using qavo::support::ConnectionError;
using qavo::support::RuntimeError;
using qavo::support::TimeoutError;

std::string errno_text(int err) { return "[Errno " + std::to_string(err) + "] " + std::strerror(err); }

/// A send that failed because the daemon closed its side (it may still have answered).
struct PeerClosed {
    int err;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/// Waits until `fd` is ready for `events` or `seconds` pass (false), in short slices so that a
/// Ctrl-C of the host ends the wait.
bool wait_ready(int fd, short events, double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        qavo::support::check_interrupt();
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::ceil(std::min(left, 0.2) * 1000.0)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the next call reports the error
    }
}

/// What came back: the bytes, and whether the daemon reset the connection (it closed with
/// bytes of ours unread).
struct Reply {
    std::string bytes;
    bool reset = false;
};

/// One connection to the daemon, closed when the object goes.
class Connection {
public:
    Connection(const std::string& host, int port, double timeout) : where_(host + ":" + std::to_string(port)), timeout_(timeout) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (rc != 0) throw ConnectionError("Cannot resolve the ClamAV daemon's host " + host + ": " + ::gai_strerror(rc));
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, &::freeaddrinfo);
        int last_error = ECONNREFUSED;
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd_ < 0) {
                last_error = errno;
                continue;
            }
            const int err = connect_one(a);
            if (err == 0) break;
            ::close(fd_);
            fd_ = -1;
            if (err == ETIMEDOUT) throw TimeoutError("Timed out connecting to the ClamAV daemon at " + where_);
            last_error = err;
        }
        if (fd_ < 0) throw ConnectionError("Cannot connect to the ClamAV daemon at " + where_ + ": " + errno_text(last_error));
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends every byte; PeerClosed when the daemon has closed its side. Each wait for the
    /// daemon to take more is bounded by the time-out.
    void send_all(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!wait_ready(fd_, POLLOUT, timeout_))
                        throw TimeoutError("Timed out sending to the ClamAV daemon at " + where_);
                    continue;
                }
                if (errno == EPIPE || errno == ECONNRESET) throw PeerClosed{errno};
                throw ConnectionError("Sending to the ClamAV daemon at " + where_ + " failed: " + errno_text(errno));
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    /// True when the daemon has sent something (or closed) already.
    bool answered() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    }

    /// Everything the daemon sends until it closes the connection (or, with `one_reply`, until
    /// the NUL that ends a reply): the first byte within the time-out, the rest within the
    /// time-out from there.
    Reply receive_all(bool one_reply = false) {
        Reply out;
        char buf[4096];
        std::optional<Clock::time_point> first;
        for (;;) {
            const double left = first ? timeout_ - seconds_since(*first) : timeout_;
            if (left <= 0 || !wait_ready(fd_, POLLIN, left))
                throw TimeoutError("Timed out waiting for the answer of the ClamAV daemon at " + where_);
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return out;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                if (errno == ECONNRESET) {
                    out.reset = true;
                    return out;
                }
                throw ConnectionError("Reading the answer of the ClamAV daemon at " + where_ + " failed: " + errno_text(errno));
            }
            if (!first) first = Clock::now();
            if (out.bytes.size() + static_cast<size_t>(n) > ClamdClient::kMaxAnswerBytes)
                throw RuntimeError("The ClamAV daemon at " + where_ + " answered more than " +
                                   std::to_string(ClamdClient::kMaxAnswerBytes) + " bytes");
            out.bytes.append(buf, static_cast<size_t>(n));
            if (one_reply && out.bytes.find('\0') != std::string::npos) return out;
        }
    }

    const std::string& where() const { return where_; }

private:
    /// 0, or the errno of a failed connect (ETIMEDOUT when the time-out ran out).
    int connect_one(const addrinfo* a) {
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return 0;
        if (errno != EINPROGRESS && errno != EINTR) return errno;
        if (!wait_ready(fd_, POLLOUT, timeout_)) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        return err;
    }

    std::string where_;
    double timeout_;
    int fd_ = -1;
};

int severity(const std::string& status) {
    if (status == "FOUND") return 3;
    if (status == "ERROR") return 2;
    if (status == "OK") return 0;
    return 1;
}

Reply command_answer(const std::string& host, int port, double timeout, const std::string& command) {
    Connection c(host, port, timeout);
    try {
        c.send_all(command);
    } catch (const PeerClosed& closed) {
        Reply answer = c.receive_all();
        if (answer.bytes.empty())
            throw ConnectionError("The ClamAV daemon at " + c.where() + " closed the connection: " + errno_text(closed.err));
        return answer;
    }
    return c.receive_all();
}

bool has_finding(const Value& answer) {
    for (const auto& [key, entry] : answer.items())
        if (entry.is_array() && !entry.empty() && entry[0] == "FOUND") return true;
    return false;
}

/// The answer when every line is about `expected` (or, with `under`, about something inside it),
/// or when one of them is a finding; RuntimeError naming the stranger otherwise.
Value about_only(Value answer, const std::string& expected, bool under, const std::string& where) {
    if (has_finding(answer)) return answer;
    for (const auto& [key, entry] : answer.items()) {
        const bool inside = under && !expected.empty() && key.size() > expected.size() && key.compare(0, expected.size(), expected) == 0 &&
                            (expected.back() == '/' || key[expected.size()] == '/');
        if (key != expected && !inside)
            throw RuntimeError("The ClamAV daemon at " + where + " answered about " + qavo::support::pyfmt::repr_str(key) +
                               ", which it was not asked about");
    }
    return answer;
}

}  // namespace

ClamdClient::ClamdClient(std::string host, int port, std::optional<double> timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {
    if (timeout_) qavo::support::http::positive_timeout(*timeout_, "timeout");
}

Value ClamdClient::instream(const std::string& path) const {
    qavo::support::fs::InputFile file(path);
    const double timeout = effective_timeout();
    Connection c(host_, port_, timeout);
    std::string buffer(4 + kChunkSize, '\0');
    // The daemon answers a stream only once it has read it to its end: an answer before that
    // (or a reset that shows bytes left unread) is a verdict on part of the file at most.
    auto early = [&](const Reply& reply, const std::string& why) {
        Value answer = parse_answer(reply.bytes, "stream");
        if (has_finding(answer)) return answer;
        for (const auto& [key, entry] : answer.items())
            if (entry.is_array() && !entry.empty() && entry[0] == "ERROR") return answer;
        throw RuntimeError("The ClamAV daemon at " + c.where() + " " + why +
                           (reply.bytes.empty() ? std::string() : ": " + qavo::support::pyfmt::repr_str(reply.bytes)));
    };
    auto window_start = Clock::now();
    unsigned long long window_bytes = 0;
    try {
        c.send_all(std::string_view("zINSTREAM\0", 10));
        for (;;) {
            if (c.answered()) return early(c.receive_all(true), "answered before the whole stream was sent");
            const size_t n = file.read_into(buffer.data() + 4, kChunkSize);
            const std::uint32_t length = htonl(static_cast<std::uint32_t>(n));
            std::memcpy(buffer.data(), &length, 4);
            c.send_all(std::string_view(buffer.data(), 4 + n));
            if (n == 0) break;  // the zero-length chunk ends the stream
            window_bytes += n;
            if (seconds_since(window_start) >= 60.0) {
                if (static_cast<double>(window_bytes) < kMinStreamRate * seconds_since(window_start))
                    throw TimeoutError("The ClamAV daemon at " + c.where() + " took the stream slower than " +
                                       std::to_string(static_cast<int>(kMinStreamRate)) + " bytes a second");
                window_start = Clock::now();
                window_bytes = 0;
            }
        }
    } catch (const PeerClosed& closed) {
        // The daemon stops reading when it refuses the stream (a size limit): its answer says why.
        Reply reply = c.receive_all();
        if (reply.bytes.empty())
            throw ConnectionError("The ClamAV daemon at " + c.where() +
                                  " closed the connection while the stream was sent: " + errno_text(closed.err));
        return early(reply, "closed the connection before it had read the whole stream");
    }
    Reply reply = c.receive_all();
    if (reply.reset) return early(reply, "reset the connection without reading the whole stream");
    return about_only(parse_answer(reply.bytes, "stream"), "stream", false, c.where());
}

Value ClamdClient::scan(const std::string& path) const {
    qavo::support::fs::check_path(path);
    Reply reply = command_answer(host_, port_, effective_timeout(), "zSCAN " + path + std::string(1, '\0'));
    return about_only(parse_answer(reply.bytes, path), path, true, host_ + ":" + std::to_string(port_));
}

std::string ClamdClient::ping() const {
    std::string answer = command_answer(host_, port_, effective_timeout(), std::string("zPING\0", 6)).bytes;
    while (!answer.empty() && (answer.back() == '\0' || answer.back() == '\n')) answer.pop_back();
    return answer;
}

Value ClamdClient::parse_answer(std::string_view reply, const std::string& default_key) {
    Value answer = Value::object();
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find_first_of(std::string_view("\0\n", 2), start);
        if (end == std::string_view::npos) end = reply.size();
        std::string line(reply.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;

        std::string key = default_key;
        std::string rest = line;
        const std::string prefix = default_key + ": ";
        if (line.compare(0, prefix.size(), prefix) == 0) {
            rest = line.substr(prefix.size());
        } else if (auto colon = line.find(": "); colon != std::string::npos) {
            key = line.substr(0, colon);
            rest = line.substr(colon + 2);
        }
        Value reason;
        std::string status = rest;
        if (auto space = rest.rfind(' '); space != std::string::npos) {
            status = rest.substr(space + 1);
            reason = rest.substr(0, space);
        }
        auto existing = answer.find(key);
        if (existing != answer.end() && severity((*existing)[0].get<std::string>()) >= severity(status)) continue;
        answer[key] = Value::array({status, reason});
    }
    return answer;
}

}  // namespace qavo_vodoziv::virus_scanner
