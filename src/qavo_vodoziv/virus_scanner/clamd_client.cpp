#include "qavo_vodoziv/virus_scanner/clamd_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "support/errors.hpp"
#include "support/fs.hpp"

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

/// One connection to the daemon, closed when the object goes.
class Connection {
public:
    Connection(const std::string& host, int port, const std::optional<double>& timeout)
        : where_(host + ":" + std::to_string(port)) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (rc != 0) throw ConnectionError("Cannot resolve the ClamAV daemon's host " + host + ": " + ::gai_strerror(rc));
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, &::freeaddrinfo);
        int last_error = ECONNREFUSED;
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ < 0) {
                last_error = errno;
                continue;
            }
            const int err = connect_one(a, timeout);
            if (err == 0) break;
            ::close(fd_);
            fd_ = -1;
            if (err == ETIMEDOUT && timeout) throw TimeoutError("Timed out connecting to the ClamAV daemon at " + where_);
            last_error = err;
        }
        if (fd_ < 0) throw ConnectionError("Cannot connect to the ClamAV daemon at " + where_ + ": " + errno_text(last_error));
        if (timeout) {
            timeval tv{};
            const double t = std::max(*timeout, 0.001);
            tv.tv_sec = static_cast<time_t>(t);
            tv.tv_usec = static_cast<suseconds_t>((t - std::floor(t)) * 1e6);
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends every byte; PeerClosed when the daemon has closed its side.
    void send_all(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    throw TimeoutError("Timed out sending to the ClamAV daemon at " + where_);
                if (errno == EPIPE || errno == ECONNRESET) throw PeerClosed{errno};
                throw ConnectionError("Sending to the ClamAV daemon at " + where_ + " failed: " + errno_text(errno));
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    /// Everything the daemon sends until it closes the connection.
    std::string receive_all() {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return out;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    throw TimeoutError("Timed out waiting for the answer of the ClamAV daemon at " + where_);
                // A reset after the answer came still leaves the answer.
                if (errno == ECONNRESET && !out.empty()) return out;
                throw ConnectionError("Reading the answer of the ClamAV daemon at " + where_ + " failed: " + errno_text(errno));
            }
            if (out.size() + static_cast<size_t>(n) > ClamdClient::kMaxAnswerBytes)
                throw RuntimeError("The ClamAV daemon at " + where_ + " answered more than " +
                                   std::to_string(ClamdClient::kMaxAnswerBytes) + " bytes");
            out.append(buf, static_cast<size_t>(n));
        }
    }

    const std::string& where() const { return where_; }

private:
    /// 0, or the errno of a failed connect (ETIMEDOUT when the time-out ran out).
    int connect_one(const addrinfo* a, const std::optional<double>& timeout) {
        if (!timeout) {
            while (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                if (errno != EINTR) return errno;
            }
            return 0;
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        int err = 0;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) return errno;
            pollfd p{fd_, POLLOUT, 0};
            const int ms = static_cast<int>(std::ceil(std::max(*timeout, 0.0) * 1000.0));
            int ready;
            do ready = ::poll(&p, 1, ms);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) return ETIMEDOUT;
            if (ready < 0) return errno;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        ::fcntl(fd_, F_SETFL, flags);
        return err;
    }

    std::string where_;
    int fd_ = -1;
};

int severity(const std::string& status) {
    if (status == "FOUND") return 3;
    if (status == "ERROR") return 2;
    if (status == "OK") return 0;
    return 1;
}

std::string command_answer(const std::string& host, int port, const std::optional<double>& timeout,
                           const std::string& command) {
    Connection c(host, port, timeout);
    try {
        c.send_all(command);
    } catch (const PeerClosed& closed) {
        std::string answer = c.receive_all();
        if (answer.empty())
            throw ConnectionError("The ClamAV daemon at " + c.where() + " closed the connection: " + errno_text(closed.err));
        return answer;
    }
    return c.receive_all();
}

}  // namespace

ClamdClient::ClamdClient(std::string host, int port, std::optional<double> timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

Value ClamdClient::instream(const std::string& path) const {
    qavo::support::fs::InputFile file(path);
    Connection c(host_, port_, timeout_);
    std::string buffer(4 + kChunkSize, '\0');
    try {
        c.send_all(std::string_view("zINSTREAM\0", 10));
        for (;;) {
            const size_t n = file.read_into(buffer.data() + 4, kChunkSize);
            const std::uint32_t length = htonl(static_cast<std::uint32_t>(n));
            std::memcpy(buffer.data(), &length, 4);
            c.send_all(std::string_view(buffer.data(), 4 + n));
            if (n == 0) break;  // the zero-length chunk ends the stream
        }
    } catch (const PeerClosed& closed) {
        // The daemon stops reading when it refuses the stream (a size limit): its answer says why.
        std::string answer = c.receive_all();
        if (answer.empty())
            throw ConnectionError("The ClamAV daemon at " + c.where() +
                                  " closed the connection while the stream was sent: " + errno_text(closed.err));
        return parse_answer(answer, "stream");
    }
    return parse_answer(c.receive_all(), "stream");
}

Value ClamdClient::scan(const std::string& path) const {
    qavo::support::fs::check_path(path);
    return parse_answer(command_answer(host_, port_, timeout_, "zSCAN " + path + std::string(1, '\0')), path);
}

std::string ClamdClient::ping() const {
    std::string answer = command_answer(host_, port_, timeout_, std::string("zPING\0", 6));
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
