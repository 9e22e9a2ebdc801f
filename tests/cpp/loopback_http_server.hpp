// A small HTTP/1.1 server on 127.0.0.1 for protocol tests: answers each request with a
// handler, records what it received, and stops by itself (destructor or deadline).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/core/value.hpp"
#include "test_support.hpp"

namespace qavo::testing {

// One request as serve() recorded it: headers keep their arrival order, and body holds exactly
// Content-Length bytes, or nothing when that header is absent.
struct HttpExchange {
    std::string method;
    std::string target;  // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // Scans linearly and returns the first header whose name matches exactly. serve() lower-cases
    // names, so lookups must use lower case. An absent header and an empty value both return "".
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
    // Takes the target up to the first '?'. When there is no query, find gives npos and substr
    // takes the whole target, so "/c/get?x=1" and "/c/get" both give "/c/get".
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct HttpReply {
    // The defaults allow brace forms such as {200, body} or {200, body, "text/html"}. cut_after is
    // not a constructor parameter, so it is set on the object afterwards.
    HttpReply(int status = 200, std::string body = {}, std::string content_type = "application/json",
              std::vector<std::pair<std::string, std::string>> headers = {}, double delay = 0)
        : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)),
          delay(delay) {}
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // These are appended verbatim after the fixed Content-Type, Content-Length and Connection
    // lines, with no check for duplicates.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Seconds to wait before answering; kNoAnswer (a client time-out): no answer comes.
    double delay = 0;
    /// When set, only this many bytes of the body are sent (the full length still
    /// announced) before the connection is closed: an answer cut mid-body.
    std::optional<size_t> cut_after;
};

/// An OpenAI-compatible chat completion whose one choice answers `content`.
inline HttpReply chat_completion_reply(const std::string& content) {
    qavo::support::Value body{
        {"id", "c1"},
        {"object", "chat.completion"},
        {"choices", qavo::support::Value::array({qavo::support::Value{
                        {"index", 0},
                        {"message", qavo::support::Value{{"role", "assistant"}, {"content", content}}},
                        {"finish_reason", "stop"}}})}};
    // Only status and body are given, so the reply is sent as application/json with no delay and
    // no cut.
    return {200, body.dump()};
}

// A single background thread accepts connections one at a time. On each one it reads one request,
// records it, asks the handler for the reply, writes it and closes the connection. The handler
// therefore runs on that thread, not on the test's thread.
class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpExchange&)>;

    explicit LoopbackHttpServer(Handler handler, std::chrono::seconds lifetime = std::chrono::seconds(60))
        : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads back which one it
        // chose.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts only after fd_ and port_ are set, because run() reads fd_ at once.
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer() {
        // run() and read_more() check stop_ between 50 ms polls, so the join below waits at most
        // about one poll slice plus any reply being written. The descriptor is closed only after
        // the join, so the thread never polls a closed socket.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Returns a copy taken under the lock, in arrival order, so the caller can iterate while the
    // thread keeps appending.
    std::vector<HttpExchange> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run() {
        // Once the deadline passes the loop ends and later connections are never accepted,
        // although the socket stays open until the destructor runs.
        while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how late stop_ and the deadline are noticed.
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }

    bool read_more(int client, std::string& buffer) {
        // Waits in 50 ms steps for up to about 5 s. The first recv that returns data appends one
        // chunk and returns true. Peer close, a recv error, the time running out, or stop_ all
        // return false, so callers loop until they have enough bytes.
        for (int waited = 0; waited < 5000 && !stop_; waited += 50) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
        return false;
    }

    void serve(int client) {
        std::string buffer;
        size_t header_end;
        // Keeps reading until the blank line that ends the head appears. If it never arrives,
        // nothing is recorded and no answer is sent.
        while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(client, buffer)) return;
        HttpExchange ex;
        std::string head = buffer.substr(0, header_end);
        size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        // The method ends at the first space and the target runs to the last one. For "POST
        // /api/v1/collections/c-1/get HTTP/1.1", sp1 is 4, so the target is
        // "/api/v1/collections/c-1/get" and the version is dropped.
        size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
        ex.method = request_line.substr(0, sp1);
        ex.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t content_length = 0;
        // Header lines start after the request line. A head with no CRLF has only a request line,
        // so pos equals head.size() and the header loop is skipped.
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // Repeated Content-Length headers leave the last value in effect; every header is
                // still kept in the list.
                if (name == "content-length") content_length = std::stoul(value);
                ex.headers.emplace_back(name, value);
            }
            // Skips the CRLF. For the last line e was set to head.size(), so pos moves past the
            // end and the loop stops.
            pos = e + 2;
        }
        // Bytes already read past the blank line start the body. Any bytes beyond Content-Length
        // are dropped further down.
        std::string body = buffer.substr(header_end + 4);
        while (body.size() < content_length)
            if (!read_more(client, body)) return;
        ex.body = body.substr(0, content_length);
        {
            // The request is recorded before the handler runs, so it appears in requests() even
            // when the reply is delayed, withheld or never sent.
            std::lock_guard lock(mutex_);
            requests_.push_back(ex);
        }
        HttpReply reply = handler_(ex);
        // When this returns false, serve() ends and run() closes the connection without sending
        // any answer.
        if (!wait_to_answer(client, reply.delay, stop_)) return;
        // Content-Length announces 0 for HEAD and otherwise the full body length, even when
        // cut_after shortens what is sent. The client therefore sees a body that stops short.
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.content_type +
                          "\r\nContent-Length: " + std::to_string(ex.method == "HEAD" ? 0 : reply.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        // substr clamps to the body's size, so a cut_after larger than the body sends all of it.
        if (ex.method != "HEAD") out += reply.cut_after ? reply.body.substr(0, *reply.cut_after) : reply.body;
        size_t sent = 0;
        while (sent < out.size()) {
            // Partial sends continue from where they stopped. MSG_NOSIGNAL makes a peer that has
            // hung up fail the send rather than raise SIGPIPE, and any failure ends the write.
            ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    Handler handler_;
    std::chrono::steady_clock::time_point deadline_;
    int fd_ = -1;
    int port_ = 0;
    // This is atomic because the destructor writes it on the test's thread while run() and
    // read_more() read it on the server thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<HttpExchange> requests_;
};

/// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline int unused_loopback_port() {
    // The socket is bound to port 0 but never listens, and it is closed right away. Connecting to
    // the returned port is then refused, unless another socket takes that port in the meantime.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace qavo::testing
