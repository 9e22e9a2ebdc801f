// Download throughput from a loopback server: the direct file URL downloader beside the curl
// program fetching the same file from the same server in the same run.
//
//   downloader_bench [MiB=256] [rounds=3]
//
// Prints the best MB/s of each and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qavo_vodoziv/downloader/direct_file_url_downloader.hpp"
#include "support/system/fs.hpp"

namespace {

// Serves one in-memory file to every GET, one thread per connection.
class BlobServer {
public:
    // blob_ is a reference, so the caller's string must outlive the server. The zeroed address
    // leaves port 0, letting the kernel choose a free port, which getsockname reads back.
    explicit BlobServer(const std::string& blob) : blob_(blob) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The accept thread starts only after port_ is set.
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ and shutting the socket down makes a blocked accept fail, so run returns and
    // join completes; per-connection threads are detached and not waited for.
    ~BlobServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/blob.bin"; }

private:
    // Each connection gets its own detached thread; any accept failure ends the loop.
    void run() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    // Reads only until the blank line closing the headers and ignores the request itself, so every
    // path gets the blob; a peer closing earlier is dropped without a reply.
    void serve(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            head.append(buf, static_cast<size_t>(n));
        }
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(blob_.size()) + "\r\nConnection: close\r\n\r\n";
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        size_t sent = 0;
        while (sent < blob_.size()) {
            // Sends in pieces of at most 1 MiB; MSG_NOSIGNAL makes a send to a closed peer return
            // an error instead of raising SIGPIPE, and any failed send ends the loop.
            ssize_t n = ::send(c, blob_.data() + sent, std::min<size_t>(1 << 20, blob_.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        // After half-closing, reads until the client closes, so the socket is not closed with
        // unread incoming data, which can make TCP reset the connection.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
    }
    const std::string& blob_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults: 256 MiB and 3 rounds.
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // 256 MiB is 256 << 20 = 268,435,456 bytes.
    std::string blob(mib << 20, '\0');
    // Fills the blob with a fixed pattern computed from each index instead of leaving it all zero.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 2654435761u) >> 13);
    BlobServer server(blob);
    std::string dir = qavo::support::fs::make_temp_dir("downloader-bench");
    // Decimal megabytes (1e6 bytes), so rates are in MB/s while the size is printed in MiB.
    const double mb = static_cast<double>(blob.size()) / 1e6;

    qavo_vodoziv::downloader::DirectFileURLDownloader downloader;
    double best_ours = 0, best_curl = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t = std::chrono::steady_clock::now();
        auto paths = downloader.download(server.url(), dir, qavo::support::Kwargs(qavo::support::Value{{"extension", "bin"}}));
        double s = seconds_since(t);
        // The timing is taken before this check; a short file ends the run with exit code 1.
        if (std::filesystem::file_size(paths[0]) != blob.size()) {
            std::fprintf(stderr, "short download\n");
            return 1;
        }
        std::filesystem::remove(paths[0]);
        // Keeps the highest rate over all rounds, for each of the two clients.
        best_ours = std::max(best_ours, mb / s);

        std::string target = dir + "/curl.bin";
        // Quotes keep the path and URL as single shell words; curl's process start-up falls inside
        // its timing.
        std::string cmd = "curl -s -o '" + target + "' '" + server.url() + "'";
        t = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        s = seconds_since(t);
        if (rc != 0 || std::filesystem::file_size(target) != blob.size()) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        std::filesystem::remove(target);
        best_curl = std::max(best_curl, mb / s);
    }
    qavo::support::fs::remove_all(dir);
    std::printf("loopback download of %zu MiB, best of %d\n", mib, rounds);
    std::printf("DirectFileURLDownloader: %8.1f MB/s\n", best_ours);
    std::printf("curl:                    %8.1f MB/s\n", best_curl);
    // Above 1 means curl was faster.
    std::printf("curl / downloader:       %8.2f\n", best_curl / best_ours);
    return 0;
}
