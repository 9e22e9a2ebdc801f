// The executor's two sides: the caller starting and watching the crawl process, and the body
// of that process. Messages cross one pipe as frames: a tag byte, a 4-byte little-endian
// length, then length-prefixed fields.
#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "qavo_vodoziv/downloader/html/exception/zyte_api_key_not_provided_exception.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/browser/browser_pages.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"
#include "support/core/byte_order.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/http.hpp"
#include "support/system/interrupt.hpp"

// environ is passed to execve, so the crawl process inherits the caller's environment.
extern char** environ;

namespace qavo_vodoziv::downloader::html::scraper {
namespace {

namespace support = qavo::support;
namespace core = qavo::platform::qavo_core;
using scraper::CrawlProcessError;

// ---- frames -------------------------------------------------------------------------------

std::string frame(char tag, const std::vector<std::string_view>& fields) {
    // Each field is prefixed with its length, then the tag and total payload length go in front.
    // For example, tag 'F' with fields "ab" and "c" gives an 11-byte payload (4+2+4+1) and a
    // 16-byte frame.
    std::string payload;
    for (auto f : fields) {
        support::append_le32(payload, static_cast<uint32_t>(f.size()));
        payload.append(f);
    }
    std::string out(1, tag);
    support::append_le32(out, static_cast<uint32_t>(payload.size()));
    return out + payload;
}

// Parsing stops at the first field whose length runs past the payload, keeping the fields read so
// far. A short frame therefore yields fewer fields, and the reader's field-count checks skip it.
std::vector<std::string> fields_of(std::string_view payload) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 4 <= payload.size()) {
        uint32_t n = support::load_le32(payload.data() + at);
        at += 4;
        if (at + n > payload.size()) break;
        out.emplace_back(payload.substr(at, n));
        at += n;
    }
    return out;
}

// Loops over partial writes and retries on EINTR. Any other write error ends the write without a
// report.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the caller has gone; nothing more can be told
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Both sides must use these codes. kind_of reads any unknown code as Bytes.
const char* kind_code(Item::Kind k) { return k == Item::Kind::Bytes ? "b" : k == Item::Kind::Text ? "t" : "e"; }

Item::Kind kind_of(const std::string& code) {
    return code == "t" ? Item::Kind::Text : code == "e" ? Item::Kind::Error : Item::Kind::Bytes;
}

// ---- the caller's side -------------------------------------------------------------------

class FdOwner {
public:
    // Owns one descriptor and closes it on reset or destruction. Copying is deleted so that no
    // descriptor is closed twice.
    explicit FdOwner(int fd = -1) : fd_(fd) {}
    ~FdOwner() { reset(); }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

/// The crawl process; killed with its process group (a browser included) and reaped when
/// the owner goes first.
class CrawlChild {
public:
    // All four pipes are close-on-exec, so only the copies dup2 places at descriptors 0 to 3 reach
    // the crawl program. The child gets its own process group, so the whole group can be killed
    // later.
    CrawlChild(const std::string& program, const std::string& input) {
        int in[2], out[2], err[2], life[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
            ::pipe2(life, O_CLOEXEC) != 0)
            throw support::OSError(std::string("cannot create a pipe: ") + std::strerror(errno));
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw support::OSError(std::string("cannot start the crawl process: ") + std::strerror(errno));
        if (pid_ == 0) {
            ::setpgid(0, 0);
            // The crawl ends with its caller: told by a signal when the caller's thread dies, and
            // by the lifeline (its descriptor 3), whose other end only the caller holds, closing.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the caller died between fork and prctl, the death signal would never come, so the
            // child checks that its parent is still the caller.
            if (::getppid() != parent) ::_exit(1);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::dup2(life[0], kLifelineFd);
            ::close_range(kLifelineFd + 1, ~0U, 0);  // nothing else of the caller's (sockets, files) goes along
            ::execve(program.c_str(), argv.data(), environ);
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        ::close(life[0]);
        // The caller keeps the read ends of the output and error pipes and the write end of the
        // lifeline. input_fd closes the request pipe once the request is written, and that
        // end-of-file is what ends run_crawl_process's read loop.
        out_ = std::make_unique<FdOwner>(out[0]);
        err_ = std::make_unique<FdOwner>(err[0]);
        lifeline_ = std::make_unique<FdOwner>(life[1]);
        FdOwner input_fd(in[1]);
        write_request(input_fd.get(), input);
    }
    // A child not yet reaped is killed with its group and waited for, so that no process is left
    // behind.
    ~CrawlChild() {
        if (pid_ > 0) {
            kill();
            wait();
        }
    }
    CrawlChild(const CrawlChild&) = delete;
    CrawlChild& operator=(const CrawlChild&) = delete;

    // A child that dies before it has read the request shows as a closed pipe: SIGPIPE is
    // held back on this thread for the write (and a pending one taken), so that the caller's
    // process is never ended by it; the death is then seen when the output ends.
    static void write_request(int fd, std::string_view input) {
        // Only SIGPIPE is blocked, and the thread's previous mask is restored afterwards.
        sigset_t pipe_only, old;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
        write_all(fd, input);
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    int out() const { return out_->get(); }
    int err() const { return err_->get(); }
    /// Asks the crawl to stop (it then closes its browser), and kills what is left of it after
    /// a grace period.
    void stop(std::chrono::seconds grace = std::chrono::seconds(15)) {
        ::kill(pid_, SIGTERM);
        // Checks for the child's exit without blocking. Between checks, it waits up to 20 ms on
        // the output and error pipes.
        auto until = std::chrono::steady_clock::now() + grace;
        int status = 0;
        char sink[65536];
        while (std::chrono::steady_clock::now() < until) {
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                ::kill(-pid_, SIGKILL);  // anything left in its group
                pid_ = -1;
                return;
            }
            // Its last reports are read and dropped, so that no write of it blocks.
            pollfd fds[2] = {{out(), POLLIN, 0}, {err(), POLLIN, 0}};
            if (::poll(fds, 2, 20) > 0)
                for (const auto& f : fds)
                    if (f.revents & POLLIN) (void)::read(f.fd, sink, sizeof sink);
        }
        // The grace period ran out, so the group is killed and the child reaped.
        kill();
        wait();
    }
    // Kills the process group first, then the child itself by its own id as well.
    void kill() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    /// The exit status (minus the signal number for a killed child).
    int wait() {
        // Retries the wait when interrupted. For example, exit(3) gives 3 and death by SIGKILL
        // gives -9.
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // Whatever the crawl left running in its group (a browser) goes with it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::unique_ptr<FdOwner> out_, err_, lifeline_;
};

// Numbers fall to the highest band they reach: 35 gives Warning, and anything below 20 gives
// Debug.
core::LogLevel level_of(int n) {
    if (n >= 50) return core::LogLevel::Critical;
    if (n >= 40) return core::LogLevel::Error;
    if (n >= 30) return core::LogLevel::Warning;
    if (n >= 20) return core::LogLevel::Info;
    return core::LogLevel::Debug;
}

// Any name not listed, including DEBUG, gives 10.
int level_number(const std::string& name) {
    if (name == "CRITICAL") return 50;
    if (name == "ERROR") return 40;
    if (name == "WARNING" || name == "WARN") return 30;
    if (name == "INFO") return 20;
    return 10;
}

// Browser requests go to one headless browser for the whole crawl, when one is installed.
std::unique_ptr<scraper::browser::BrowserPageFetcher> browser_pages(scraper::Spider& spider) {
    // Only spiders whose download handler is the browser's get a fetcher. When no browser is
    // available, those pages are fetched without rendering, after a warning.
    if (!spider.settings.handler_is("scrapy_playwright")) return nullptr;
    if (scraper::browser::BrowserPageFetcher::available())
        return std::make_unique<scraper::browser::BrowserPageFetcher>(spider.settings);
    spider.logger().warning("No browser is installed: pages are fetched without rendering");
    return nullptr;
}

}  // namespace

namespace {

// The locator is a function-local static and always read or replaced under this mutex.
std::mutex& locator_mutex() {
    static std::mutex m;
    return m;
}
std::function<std::string()>& locator() {
    static std::function<std::string()> fn;
    return fn;
}

}  // namespace

void set_crawl_helper_locator(std::function<std::string()> fn) {
    std::lock_guard lock(locator_mutex());
    locator() = std::move(fn);
}

// Looks in this order: a non-empty QAVO_CRAWL_HELPER, then a non-empty result from the locator,
// then the build-time path, then the bare name. The locator is copied under the lock and called
// outside it. execve does not search PATH, so the bare name is taken from the working directory.
std::string crawl_helper_path() {
    if (const char* env = std::getenv("QAVO_CRAWL_HELPER"); env != nullptr && *env != 0) return env;
    std::function<std::string()> find;
    {
        std::lock_guard lock(locator_mutex());
        find = locator();
    }
    if (find)
        if (std::string carried = find(); !carried.empty()) return carried;
#ifdef QAVO_CRAWL_HELPER_PATH
    return QAVO_CRAWL_HELPER_PATH;
#else
    return "qavo_crawl";
#endif
}

// The addresses replace any caller value under the key the spider type reads. The type defaults to
// "ScrapeSpider".
WebScraperExecutor::WebScraperExecutor(std::vector<std::string> urls, Kwargs kwargs) : kwargs_(std::move(kwargs)) {
    spider_ = kwargs_.get_or<std::string>("spider_type", "ScrapeSpider");
    Value list = Value::array();
    for (auto& u : urls) list.push_back(u);
    kwargs_.set(scraper::is_sitemap_spider(spider_) ? "sitemap_urls" : "start_urls", list);
}

// Empty items are dropped. A repeated address replaces its item in place: reports for a, b, then a
// again leave a first, holding the later item.
void WebScraperExecutor::_crawler_results(const std::string& url, const Item& item) {
    if (item.empty()) return;
    auto it = index_.find(url);
    if (it != index_.end()) {
        items_[it->second].second = item;
        return;
    }
    index_.emplace(url, items_.size());
    items_.emplace_back(url, item);
}

// With no probe address, the check passes without a request. Any exception while sending counts as
// no connection, with 5-second connect and total timeouts.
bool WebScraperExecutor::_is_connected_to_internet() const {
    const Value* probe = kwargs_.find("connectivity_check_url");
    if (probe == nullptr || !probe->is_string() || probe->get<std::string>().empty()) return true;
    try {
        support::http::SessionOptions options;
        options.connect_timeout = 5.0;
        options.timeout = 5.0;
        support::http::Session session(options);
        support::http::Request r;
        r.url = probe->get<std::string>();
        session.send(r);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The Zyte key fails the check when it is neither a value nor a handle, or when it is null.
// Results of an earlier run are cleared only after the connectivity check passes.
void WebScraperExecutor::prepare_crawl(bool zyte_class_itself) {
    if (zyte_class_itself) {
        const Value* key = kwargs_.find("zyte_api_key");
        if (key == nullptr && !kwargs_.has_handle("zyte_api_key")) throw exception::ZyteApiKeyNotProvidedException();
        if (key != nullptr && key->is_null()) throw exception::ZyteApiKeyNotProvidedException();
    }
    if (!_is_connected_to_internet())
        throw ScraperConnectivityError("No connection to " + kwargs_.at("connectivity_check_url").get<std::string>() +
                                       ": the crawl was not started");
    items_.clear();
    index_.clear();
    saved_files_.clear();
}

// The key check applies only when the spider's type is exactly ZyteScrapeSpider. The callbacks are
// set before from_crawler, and a copy of the collected items is returned.
std::vector<std::pair<std::string, Item>> WebScraperExecutor::run_in_process(scraper::Spider& spider) {
    // The key is asked of the Zyte spider class itself; a class derived from it manages its own.
    prepare_crawl(typeid(spider) == typeid(scraper::spiders::ZyteScrapeSpider));
    spider.callback = [this](const std::string& url, const Item& item) { _crawler_results(url, item); };
    spider.file_saved = [this](const std::string& url, const std::string& path) { saved_files_.emplace_back(url, path); };
    spider.from_crawler();
    auto pages = browser_pages(spider);
    scraper::run_crawl(spider, pages.get());
    return items_;
}

// The key check here goes by the spider type name, since no spider object exists on this side.
std::vector<std::pair<std::string, Item>> WebScraperExecutor::get_url_content_pairs() {
    prepare_crawl(spider_ == "ZyteScrapeSpider");

    // Only JSON values cross to the crawl process; the callback is the executor's own. Rules
    // that are no data (functions of the caller) would be lost on the way.
    if (kwargs_.has_handle("rules"))
        throw support::TypeError("The crawl rules cannot be sent to the crawl process: give them as rules that name "
                                 "operations of the spider, or run a spider class of your own in this process");
    // Entries that are only handles, for which find gives null, are left out along with
    // "callback".
    Value crossing = Value::object();
    for (const auto& name : kwargs_.names())
        if (const Value* v = kwargs_.find(name); v != nullptr && name != "callback") crossing[name] = *v;
    std::string request = support::pyjson::dumps_compact(Value::object({{"spider", spider_}, {"kwargs", crossing}}));

    // The timeout is taken only from an int or float keyword; a null one means no limit.
    std::optional<double> timeout;
    if (const Value* t = kwargs_.find_typed("crawl_timeout", {"int", "float"}); t != nullptr && !t->is_null())
        timeout = t->get<double>();
    auto started = std::chrono::steady_clock::now();

    // The path is checked before forking, so a missing program gives a clear error rather than the
    // child's exit status 127.
    std::string program = crawl_helper_path();
    if (::access(program.c_str(), X_OK) != 0)
        throw support::FileNotFoundError("The crawl helper program is missing: " + program);
    CrawlChild child(program, request);
    std::string buffer, err_tail;
    bool ended = false;
    std::optional<CrawlProcessError> crawl_error;
    bool out_open = true, err_open = true;
    // Runs until both the output and the error pipe have closed.
    while (out_open || err_open) {
        int wait_ms = 1000;
        if (timeout) {
            double left = *timeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (left <= 0) {
                child.stop();
                throw CrawlProcessDied("The crawl did not finish within " + support::pyfmt::str(Value(*timeout)) +
                                       " seconds and was stopped");
            }
            // The wait is the time left, capped at a second, plus 1 ms. For example, 0.35 s left
            // gives 351 ms, which poll then caps at 200.
            wait_ms = static_cast<int>(std::min(1000.0, left * 1000) + 1);
        }
        // An interrupt gets a shorter 3-second grace period than a timeout, which uses stop's
        // default 15 seconds.
        if (support::interrupt_requested()) {
            child.stop(std::chrono::seconds(3));
            throw support::Interrupted("the crawl was interrupted");
        }
        pollfd fds[2] = {{out_open ? child.out() : -1, POLLIN, 0}, {err_open ? child.err() : -1, POLLIN, 0}};
        // Waits at most 200 ms, so the timeout and interrupt checks run at least that often. poll
        // skips entries whose descriptor is negative.
        int rc = ::poll(fds, 2, std::min(wait_ms, 200));
        if (rc < 0 && errno != EINTR) break;
        char chunk[65536];
        // A hang-up also triggers a read, and the read then returns 0, which marks the pipe
        // closed.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(child.out(), chunk, sizeof chunk);
            if (n <= 0) out_open = false;
            else buffer.append(chunk, static_cast<size_t>(n));
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(child.err(), chunk, sizeof chunk);
            if (n <= 0) err_open = false;
            else {
                err_tail.append(chunk, static_cast<size_t>(n));
                // Only the last 4096 bytes of the error output are kept, for the message if the
                // process dies.
                if (err_tail.size() > 4096) err_tail.erase(0, err_tail.size() - 4096);
            }
        }
        // Whole frames are handled as they come, so a long crawl keeps no backlog.
        size_t at = 0;
        // A frame is handled only once its 5-byte header and whole payload are buffered. A partial
        // frame waits for the next read.
        while (buffer.size() - at >= 5) {
            uint32_t len = support::load_le32(buffer.data() + at + 1);
            if (buffer.size() - at - 5 < len) break;
            char tag = buffer[at];
            auto f = fields_of(std::string_view(buffer).substr(at + 5, len));
            at += 5 + len;
            // The fields arrive as url, kind, data, error type and content type, the order
            // run_crawl_process writes them in.
            if (tag == 'I' && f.size() >= 5) {
                Item item{kind_of(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4])};
                _crawler_results(f[0], item);
            } else if (tag == 'L' && f.size() >= 3) {
                core::LoggerManager::dispatch(core::LogRecord{f[0], level_of(std::atoi(f[1].c_str())), f[2], {}});
            } else if (tag == 'F' && f.size() >= 2) {
                saved_files_.emplace_back(f[0], f[1]);
            } else if (tag == 'E' && f.size() >= 2) {
                // The error is kept while reading continues until both pipes close. It is thrown
                // only after the child is reaped.
                crawl_error.emplace(f[0], f[1]);
                ended = true;
            } else if (tag == 'D') {
                ended = true;
            }
        }
        // Consumed frames are cut off in one step after all whole frames are handled.
        buffer.erase(0, at);
    }
    // A reported error takes precedence over the exit status. Without a 'D' or 'E' frame, the
    // death is reported with the status and the trimmed error tail.
    int status = child.wait();
    if (crawl_error) throw *crawl_error;
    if (!ended) {
        std::string how = status < 0 ? "was killed by signal " + std::to_string(-status)
                                     : "exited with status " + std::to_string(status);
        while (!err_tail.empty() && (err_tail.back() == '\n' || err_tail.back() == '\r')) err_tail.pop_back();
        throw CrawlProcessDied("The crawl process " + how + " before it finished" +
                               (err_tail.empty() ? std::string() : ": " + err_tail));
    }
    return items_;
}

// ---- the crawl process -------------------------------------------------------------------

namespace {

/// Ends the crawl when the caller goes: its end of the lifeline closes, the crawl is asked to
/// stop, and the process group (a browser included) is killed if it has not ended a few
/// seconds later.
void watch_lifeline(int fd) {
    // poll returns once the caller's end closes. The crawl is asked to stop, and five seconds
    // later the whole process group, this process included, is killed.
    std::thread([fd] {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        scraper::request_crawl_stop();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ::kill(0, SIGKILL);
    }).detach();
}

}  // namespace

// The whole request is read until end of file before anything is parsed. The caller closes its end
// right after writing.
int run_crawl_process(int input_fd, int output_fd, int lifeline_fd) {
    if (lifeline_fd >= 0) watch_lifeline(lifeline_fd);
    std::string input;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(input_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(chunk, static_cast<size_t>(n));
    }
    // A sink id of 0 means no sink was added, so none is removed.
    int sink = 0;
    try {
        Value request = support::pyjson::loads(input);
        std::string name = request.at("spider").get<std::string>();
        Kwargs kwargs(request.at("kwargs"));
        auto spider = scraper::make_spider(name, kwargs);
        spider->from_crawler();
        // LOG_LEVEL defaults to DEBUG, and unknown names also give 10. The level number written
        // into 'L' frames is mapped back by the caller's level_of.
        int min_level = level_number(spider->settings.get_string("LOG_LEVEL", "DEBUG"));
        std::string log_file = spider->settings.get_string("LOG_FILE");
        // The file is shared with the sink, so it stays open after this block.
        auto file = std::make_shared<std::ofstream>();
        if (!log_file.empty()) file->open(log_file, std::ios::app);
        sink = core::LoggerManager::add_sink(
            [output_fd, min_level, file](const core::LogRecord& r) {
                if (static_cast<int>(r.level) < min_level) return;
                std::string level = std::to_string(static_cast<int>(r.level));
                write_all(output_fd, frame('L', {r.logger, level, r.message}));
                if (file->is_open()) *file << "[" << r.logger << "] " << level << ": " << r.message << "\n" << std::flush;
            },
            core::LogLevel::Debug);
        spider->callback = [output_fd](const std::string& url, const Item& item) {
            write_all(output_fd, frame('I', {url, kind_code(item.kind), item.data, item.error_type, item.content_type}));
        };
        spider->file_saved = [output_fd](const std::string& url, const std::string& path) {
            write_all(output_fd, frame('F', {url, path}));
        };
        // The fetcher is destroyed before 'D' is written, so its shutdown comes before the caller
        // sees the end.
        auto pages = browser_pages(*spider);
        scraper::run_crawl(*spider, pages.get());
        pages.reset();
        write_all(output_fd, frame('D', {}));
    } catch (const support::Error& e) {
        // The caller rebuilds the error from its kind and message. The function returns 0 in every
        // case; the outcome travels only in the frames.
        write_all(output_fd, frame('E', {e.kind_name(), e.message()}));
    } catch (const std::exception& e) {
        write_all(output_fd, frame('E', {"RuntimeError", e.what()}));
    }
    if (sink != 0) core::LoggerManager::remove_sink(sink);
    return 0;
}

}  // namespace qavo_vodoziv::downloader::html::scraper
