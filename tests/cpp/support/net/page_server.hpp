// A loopback HTTP/1.1 site for page tests: routes answered by handlers, one thread per
// connection (browsers open several at once), Connection: close, stopped with its owner.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace qavo::testing {

// The parsed head, plus the target's path with the query cut off and the body trimmed to
// Content-Length.
struct PageRequest : HttpHead {
    std::string path;  // target without the query
    std::string body;
};

struct PageReply {
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    double delay = 0;  // seconds before the answer; kNoAnswer: none comes
};

// Uses the default HTML content type, so a handler only has to supply markup and, if it wants, a
// status.
inline PageReply html_reply(std::string body, int status = 200) {
    PageReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The body stays empty and the content type keeps its HTML default; the target goes out in the
// Location header.
inline PageReply redirect_reply(const std::string& location, int status = 302) {
    PageReply r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

class PageServer {
public:
    using Handler = std::function<PageReply(const PageRequest&)>;

    // listen_on_loopback fills port_ before the accept thread starts, because run() and url() both
    // depend on fd_ and port_.
    PageServer() {
        fd_ = listen_on_loopback(port_, 64);
        thread_ = std::thread([this] { run(); });
    }
    // The accept thread is joined first so no new workers can appear. The worker list is then
    // swapped out under the lock and joined outside it, because a worker still inside serve()
    // needs mutex_ and would deadlock against a join that held it.
    ~PageServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
        ::close(fd_);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    /// Answers `path` (without query) with `handler`; unknown paths get a 404.
    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        // A second route for the same path replaces the first.
        routes_[path] = std::move(handler);
    }
    void page(const std::string& path, const std::string& html) {
        // The page text is copied into the handler, so the caller's string need not outlive the
        // server.
        route(path, [html](const PageRequest&) { return html_reply(html); });
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    // Returns a copy, so callers can look at it while workers keep appending.
    std::vector<PageRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        // Counts exact path matches; the query was cut off when the request was recorded, so
        // "/a?x=1" counts as "/a".
        for (const auto& r : requests_) n += r.path == path;
        return n;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll timeout lets the loop notice stop_ promptly instead of blocking
            // inside accept.
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            // Each connection gets its own thread, which shuts down and closes the socket after
            // serve() returns on every path, including an early return.
            workers_.emplace_back([this, client] {
                serve(client);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
            });
        }
    }
    void serve(int client) {
        std::string buffer;
        // One 10-second deadline covers reading both the head and the body; each read is given
        // only the time still left.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Appends what the client sent next; false when it closed or took too long.
        auto read_more = [&](std::string& into) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return receive_some(client, into, static_cast<long>(left.count()), stop_);
        };
        // Reads until the blank line that ends the head; a client that closes or stalls first gets
        // no answer.
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!read_more(buffer)) return;
        PageRequest request;
        static_cast<HttpHead&>(request) = parse_http_head(std::string_view(buffer).substr(0, buffer.find("\r\n\r\n")));
        request.path = request.target.substr(0, request.target.find('?'));
        size_t length = request.content_length();
        std::string body = buffer.substr(buffer.find("\r\n\r\n") + 4);
        while (body.size() < length)
            if (!read_more(body)) return;
        request.body = body.substr(0, length);
        // The handler is copied out under the lock and called after releasing it, so a handler may
        // itself call route(), count() or requests() without deadlocking.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Every request is recorded, unknown paths included, before its handler runs.
            requests_.push_back(request);
            auto it = routes_.find(request.path);
            if (it != routes_.end()) handler = it->second;
        }
        PageReply reply = handler ? handler(request) : html_reply("<html><body>not found</body></html>", 404);
        // Delays the answer by reply.delay; a false result abandons the connection without
        // replying.
        if (!wait_to_answer(client, reply.delay, stop_)) return;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        // An empty content_type sends no Content-Type header at all.
        if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD") out += reply.body;
        // Loops over partial sends. MSG_NOSIGNAL turns a peer that has already closed into an
        // error return instead of SIGPIPE, and the loop then gives up.
        for (size_t sent = 0; sent < out.size();) {
            ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards workers_, routes_ and requests_; it is mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::map<std::string, Handler> routes_;
    std::vector<PageRequest> requests_;
};

}  // namespace qavo::testing
