// A loopback web site for crawl tests: a threaded HTTP/1.1 server (one thread per connection,
// Connection: close) answering from a handler, with a log of the paths asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qavo::testing {

// One parsed request as the server read it; the handler receives it and requests() returns copies
// of it.
struct SiteRequest {
    std::string method, path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// A handler's answer; delay holds the reply on its own connection thread before it is sent.
struct SiteReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delay = 0;  // seconds before the answer
};

// Compresses data into a complete gzip stream in one deflate call; the return codes are not
// checked.
inline std::string gzip_bytes(const std::string& data) {
    z_stream z{};
    // windowBits 31 is 15 plus 16, which asks zlib for a gzip header and trailer instead of a zlib
    // wrapper.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus 32 bytes of headroom lets the single Z_FINISH call finish; total_out then
    // trims the buffer to the real size.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One thread accepts connections and starts a detached thread for each, which runs the handler;
// the handler can therefore run on several threads at once. The log fields are guarded by mutex_.
class SiteServer {
public:
    using Handler = std::function<SiteReply(const SiteRequest&)>;

    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back;
    // the acceptor starts only after port_ is set. Socket call results are not checked.
    explicit SiteServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 128);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The stop flag ends the accept loop within one 20 ms poll; after the join, no new connection
    // threads can start. The destructor then waits up to 10 s for active_ to reach zero.
    ~SiteServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [&] { return active_ == 0; });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    int port() const { return port_; }
    /// The paths asked for, in arrival order.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    // Matches the whole request target, query included, so "/a.html?x=1&y=2" is not counted as
    // "/a.html".
    int count(const std::string& path) const {
        int n = 0;
        for (const auto& p : paths()) n += p == path;
        return n;
    }
    std::vector<SiteRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // The 20 ms poll bounds how long stop_ goes unchecked; active_ is raised before the thread
    // starts, so the destructor's wait cannot miss a connection.
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++active_;
            }
            std::thread([this, client] {
                serve(client);
                ::close(client);
                std::lock_guard lock(mutex_);
                --active_;
                done_.notify_all();
            }).detach();
        }
    }

    // Reads until the blank line ending the headers, waiting at most 5 s each time; on a time-out
    // or an early close it returns without answering or logging.
    void serve(int client) {
        std::string data;
        char buf[65536];
        size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        SiteRequest req;
        std::string head = data.substr(0, head_end);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // The method runs up to the first space and the path up to the next one; the path keeps
        // its query string.
        req.method = first.substr(0, first.find(' '));
        size_t a = first.find(' ') + 1;
        req.path = first.substr(a, first.find(' ', a) - a);
        // When the head is only the request line, pos starts at its end and the header loop is
        // skipped.
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = line.substr(0, colon);
                for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string v = line.substr(colon + 1);
                v.erase(0, v.find_first_not_of(' '));
                // Names are lower-cased and leading spaces trimmed from values; a repeated header
                // keeps its last value.
                req.headers[k] = v;
            }
            pos = e + 2;
        }
        // Body bytes that came in with the head are kept, and Content-Length then decides how much
        // more to read.
        req.body = data.substr(head_end + 4);
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
            size_t want = std::stoul(it->second);
            while (req.body.size() < want) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.body.append(buf, static_cast<size_t>(n));
            }
        }
        {
            std::lock_guard lock(mutex_);
            // The request is logged before the handler runs, so count() includes requests whose
            // answer is delayed or never sent.
            paths_.push_back(req.path);
            requests_.push_back(req);
        }
        SiteReply reply = handler_(req);
        // The sleep blocks only this connection's thread; other connections are served meanwhile.
        if (reply.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delay));
        // The reason phrase is always "X", so clients must rely on the status number; Connection:
        // close means one request per connection.
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "\r\n" + reply.body;
        size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; a failed send drops the rest
            // of the reply.
            ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
    }

    // active_ counts live connection threads under mutex_, and done_ is signalled on each
    // decrement for the destructor's wait.
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    int active_ = 0;
    std::vector<std::string> paths_;
    std::vector<SiteRequest> requests_;
};

/// The test site: robots.txt with a sitemap index (a plain and a gzip sitemap), a start page
/// linking to pages, redirects, a slow page, a 500, a windows-1252 page, a 10 MB page, a JSON
/// answer, a page forbidden by robots.txt, a link off the site and a page built by a script.
inline SiteServer::Handler test_site(const std::string* base) {
    // base is read through a pointer on each request, because the site's address exists only once
    // the server is built; the string must outlive the handler.
    return [base](const SiteRequest& r) -> SiteReply {
        const std::string& b = *base;
        auto html = [](std::string body) {
            return SiteReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
        };
        auto xml = [](std::string body) { return SiteReply{200, {{"Content-Type", "application/xml"}}, std::move(body)}; };
        const std::string& p = r.path;
        if (p == "/robots.txt")
            return {200, {{"Content-Type", "text/plain"}},
                    "User-agent: *\nDisallow: /private/\nAllow: /private/open.html\n\nSitemap: " + b +
                        "/sitemap_index.xml\n"};
        if (p == "/sitemap_index.xml")
            return xml("<?xml version=\"1.0\"?><sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                       "<sitemap><loc>" + b + "/sitemap1.xml</loc></sitemap>"
                       "<sitemap><loc>" + b + "/sitemap2.xml.gz</loc></sitemap></sitemapindex>");
        if (p == "/sitemap1.xml")
            return xml("<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                       "<url><loc>" + b + "/a.html</loc></url><url><loc>" + b + "/b.html</loc></url>"
                       "<url><loc>" + b + "/private/p.html</loc></url><url><loc>" + b + "/redirect</loc></url></urlset>");
        // Served as octet-stream, so a crawler must know this sitemap is gzip from its bytes, not
        // from its type.
        if (p == "/sitemap2.xml.gz")
            return {200, {{"Content-Type", "application/octet-stream"}},
                    gzip_bytes("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" + b +
                               "/cp1252.html</loc></url><url><loc>" + b + "/missing.html</loc></url></urlset>")};
        // The start page links to A with its query pairs in both orders, a fragment, an off-site
        // address, a mailto link and itself, so a crawl must resolve, canonicalize and
        // de-duplicate.
        if (p == "/" || p == "/index.html")
            return html("<html><body><a href=\"/a.html\">A</a><a href=\"b.html#top\">B</a>"
                        "<a href=\"/a.html?y=2&x=1\">A2</a><a href=\"/a.html?x=1&y=2\">A3</a>"
                        "<a href=\"/slow.html\">S</a><a href=\"/500.html\">E</a><a href=\"/cp1252.html\">W</a>"
                        "<a href=\"/big.html\">L</a><a href=\"/doc.pdf\">P</a><a href=\"/data.json\">J</a>"
                        "<a href=\"/redirect\">R</a><a href=\"/missing.html\">M</a>"
                        "<a href=\"http://offsite.invalid/x.html\">O</a><a href=\"mailto:a@b.c\">m</a>"
                        "<a href=\"/index.html\">self</a></body></html>");
        if (p == "/a.html") return html("<html><body><a href=\"/deep1.html\">D</a></body></html>");
        if (p == "/a.html?x=1&y=2") return html("<html><body>A with a query</body></html>");
        if (p == "/b.html")
            return html("<html><body><a href=\"/a.html\">A</a><a href=\"" + b + "/c.html\">C</a>"
                        "<a href=\"//offsite.invalid/y\">proto</a><a href=\"rel.html\">rel</a></body></html>");
        if (p == "/deep1.html") return html("<html><body><a href=\"/deep2.html\">D2</a></body></html>");
        if (p == "/deep2.html" || p == "/c.html" || p == "/rel.html" || p == "/private/open.html")
            return html("<html><body>" + p + "</body></html>");
        if (p == "/private/p.html") return html("<html><body>private</body></html>");
        // The fourth field is the delay: this page answers after one second.
        if (p == "/slow.html") return SiteReply{200, {{"Content-Type", "text/html"}}, "<html><body>slow</body></html>", 1.0};
        if (p == "/500.html") return {500, {{"Content-Type", "text/html"}}, "<html>error</html>"};
        if (p == "/cp1252.html")
            return {200, {{"Content-Type", "text/html; charset=windows-1252"}},
                    "<html><body>caf\xe9 \x93quoted\x94</body></html>"};
        if (p == "/big.html") {
            std::string body = "<html><body>";
            body.append(10 * 1024 * 1024, 'x');
            return html(body + "</body></html>");
        }
        if (p == "/data.json") return {200, {{"Content-Type", "application/json"}}, "{\"a\": 1}"};
        // A relative Location with an empty body; clients resolve it against the request address.
        if (p == "/redirect") return {302, {{"Location", "/c.html"}}, ""};
        if (p == "/js.html")
            return html("<html><body><div id=\"out\">static</div><script>document.getElementById('out')"
                        ".textContent = 'rendered by script';</script></body></html>");
        if (p == "/pdfstart.html")
            return html("<html><body><a href=\"/js.html\">J</a><a href=\"/data.json\">D</a>"
                        "<a href=\"/deep2.html\">E</a></body></html>");
        // The Content-Type holds a 0xff byte, which is what makes the HTML downloader's UTF-8
        // decode error appear in its messages.
        if (p == "/badtype.html") return {200, {{"Content-Type", "text/html\xff"}}, "<html></html>"};
        // Any path not matched above, including a query form not listed, gets a 404.
        return {404, {{"Content-Type", "text/html"}}, "<html>not found</html>"};
    };
}

}  // namespace qavo::testing
