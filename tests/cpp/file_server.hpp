// A loopback HTTP/1.1 server for download tests: serves files with ranges, ETags and gzip, and
// can drop a connection mid-body, refuse ranges, answer error statuses or redirect. Each
// request gets one connection (Connection: close); the server stops with its owner.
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

#include "deflate_support.hpp"
#include "test_support.hpp"

namespace qavo::testing {

struct Exchange : HttpHead {
    std::string body;
};

/// What to send: the whole raw answer, optionally cut after `cut_after` bytes of it.
struct RawReply {
    std::string bytes;
    std::optional<size_t> cut_after{};
    double delay = 0;  // seconds before anything is sent; kNoAnswer: nothing is
    /// A stall: after this many bytes, `pause` seconds of silence (kNoAnswer: the rest never
    /// comes), then the rest.
    std::optional<size_t> pause_after{};
    double pause = 0;
    /// Called when the stall begins (a test's Ctrl-C pressed mid-body).
    std::function<void()> at_pause{};
    /// A trickle: from the start, `trickle` bytes at a time with `trickle_pause` seconds between.
    size_t trickle = 0;
    double trickle_pause = 0;
};

inline std::string gzip(const std::string& data) { return qavo::testing::deflate_bytes(data, 31, 6); }

/// A raw answer with a Content-Length and the given headers.
inline std::string answer(int status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}, bool head = false) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (!head) out += body;
    return out;
}

/// How `serve_file` answers.
struct FileOptions {
    bool ranges = true;                 // honour Range
    std::string etag = "\"v1\"";        // "" sends none
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> extra_headers;
    bool gzip = false;                  // send the content gzip-coded whatever was asked
    std::optional<size_t> wrong_range_start;  // answer 206 from this offset instead
};

/// An answer for `content` honouring Range and If-Range as a plain file server does.
inline std::string serve_file(const Exchange& ex, const std::string& content, const FileOptions& o = {}) {
    auto headers = o.extra_headers;
    headers.emplace_back("Content-Type", o.content_type);
    if (!o.etag.empty()) headers.emplace_back("ETag", o.etag);
    if (o.gzip) {
        headers.emplace_back("Content-Encoding", "gzip");
        return answer(200, gzip(content), headers);
    }
    std::string range = ex.header("range");
    std::string if_range = ex.header("if-range");
    bool use_range = o.ranges && range.rfind("bytes=", 0) == 0 && (if_range.empty() || if_range == o.etag);
    if (use_range) {
        size_t start = std::stoull(range.substr(6));
        if (start >= content.size()) {
            headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
            return answer(416, "", headers);
        }
        if (o.wrong_range_start) start = *o.wrong_range_start;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(content.size() - 1) + "/" +
                                                  std::to_string(content.size()));
        return answer(206, content.substr(start), headers);
    }
    headers.emplace_back("Accept-Ranges", "bytes");
    return answer(200, content, headers);
}

class FileServer {
public:
    using Handler = std::function<RawReply(const Exchange&, int index)>;

    explicit FileServer(Handler handler, std::chrono::seconds lifetime = std::chrono::seconds(120))
        : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FileServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path = "/file") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Exchange> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run() {
        while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }
    bool read_more(int client, std::string& buffer) { return receive_some(client, buffer, 5000, stop_); }
    void serve(int client) {
        std::string buffer;
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(client, buffer)) return;
        Exchange ex;
        static_cast<HttpHead&>(ex) = parse_http_head(std::string_view(buffer).substr(0, end));
        size_t length = ex.content_length();
        std::string body = buffer.substr(end + 4);
        while (body.size() < length)
            if (!read_more(client, body)) return;
        ex.body = body.substr(0, length);
        int index;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(ex);
            index = static_cast<int>(requests_.size()) - 1;
        }
        RawReply reply = handler_(ex, index);
        if (!wait_to_answer(client, reply.delay, stop_)) return;
        size_t total = reply.cut_after ? std::min(*reply.cut_after, reply.bytes.size()) : reply.bytes.size();
        size_t sent = 0;
        while (sent < total && !stop_) {
            size_t piece = total - sent;
            if (reply.trickle > 0) piece = std::min(piece, reply.trickle);
            if (reply.pause_after && sent < *reply.pause_after) piece = std::min(piece, *reply.pause_after - sent);
            ssize_t n = ::send(client, reply.bytes.data() + sent, piece, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
            if (reply.pause_after && sent == *reply.pause_after) {
                if (reply.at_pause) reply.at_pause();
                if (!wait_to_answer(client, reply.pause, stop_)) return;
            }
            if (reply.trickle > 0) wait_to_answer(client, reply.trickle_pause, stop_);
        }
    }

    Handler handler_;
    std::chrono::steady_clock::time_point deadline_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Exchange> requests_;
};

/// `n` bytes of every value, in an order that catches misplaced pieces.
inline std::string pattern_bytes(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

}  // namespace qavo::testing
