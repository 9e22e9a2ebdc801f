// A scripted stand-in for the ClamAV daemon on 127.0.0.1: reads one command per connection
// (an INSTREAM with its chunks), records it, answers with the scripted bytes and closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qavo::testing {

struct ClamdCommand {
    std::string command;                // "zINSTREAM", "zSCAN /path", ...
    std::vector<std::uint32_t> chunks;  // INSTREAM chunk lengths, the closing 0 included
    std::string stream;                 // INSTREAM bytes, joined
};

class FakeClamd {
public:
    /// `answer`: the bytes sent back. `answer_after_chunks`: answer (and close) once that many
    /// chunks came, as the daemon does when it refuses a stream. `silent`: never answer.
    /// `answer_first`: answer right after the command, then (a second later) read the stream
    /// to its end, as no real daemon does.
    explicit FakeClamd(std::string answer, std::optional<size_t> answer_after_chunks = std::nullopt, bool silent = false,
                       bool answer_first = false)
        : answer_(std::move(answer)), answer_after_chunks_(answer_after_chunks), silent_(silent), answer_first_(answer_first) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeClamd() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<ClamdCommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }

    /// Exactly `n` bytes, or false when the peer closed or the test is over.
    bool read_exact(int client, char* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            if (stop_) return false;
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t r = ::recv(client, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    void serve(int client) {
        ClamdCommand cmd;
        char c;
        while (read_exact(client, &c, 1) && c != '\0') cmd.command += c;
        bool answer_now = true;
        if (answer_first_) {
            ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            answer_now = false;
            for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (cmd.command == "zINSTREAM") {
            for (;;) {
                if (answer_after_chunks_ && cmd.chunks.size() == *answer_after_chunks_) break;
                std::uint32_t length = 0;
                if (!read_exact(client, reinterpret_cast<char*>(&length), 4)) break;
                length = ntohl(length);
                cmd.chunks.push_back(length);
                if (length == 0) break;
                std::string data(length, '\0');
                if (!read_exact(client, data.data(), length)) break;
                cmd.stream += data;
            }
        }
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(cmd);
        }
        if (silent_) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            answer_now = false;
        }
        if (answer_now) ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
    }

    std::string answer_;
    std::optional<size_t> answer_after_chunks_;
    bool silent_;
    bool answer_first_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ClamdCommand> commands_;
};

}  // namespace qavo::testing
