// Chromium over the DevTools protocol: the child process with its pipes on descriptors 3 and 4,
// a reader thread that answers calls and records page events, and the page operations.

#include "support/net/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/process.hpp"
#include "support/text/text.hpp"

namespace qavo::support {
namespace {

using Clock = std::chrono::steady_clock;

// The message of every BrowserError for a page or browser that can no longer be used, and the
// reason a page gets when its target is detached or destroyed.
constexpr const char* kClosedText = "Target page, context or browser has been closed";

// Resetting to -1 makes a second call a no-op, which shutdown relies on when it runs again.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A JSON string is also a JavaScript string literal, so the text can go into a script without
// ending the string. Every non-ASCII character is escaped, and invalid UTF-8 is replaced rather
// than thrown on.
std::string quote_js(const std::string& text) {
    return Value(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

/// Waits on `cv` until `ready` holds or `deadline` passes (none: no deadline), looking every
/// 100 ms whether the host asked the work to stop. Answers `ready()`.
template <class Ready>
bool wait_interruptibly(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::optional<Clock::time_point> deadline, Ready ready) {
    // Waits in slices of at most 100 ms. check_interrupt runs with the lock released and may throw
    // with it still released; the unique_lock tracks that.
    while (!ready()) {
        if (interrupt_requested()) {
            lock.unlock();
            check_interrupt();
            lock.lock();
        }
        auto slice = Clock::now() + std::chrono::milliseconds(100);
        // At the deadline, `ready` is asked once more, so something that arrived during the last
        // slice still counts.
        if (deadline && *deadline <= Clock::now()) return ready();
        cv.wait_until(lock, deadline ? std::min(slice, *deadline) : slice);
    }
    return true;
}

/// What the reader thread learns about one page from its events.
struct PageEvents {
    // The page's target id, which dispatch also compares with frame ids so that only main-frame
    // events are kept.
    std::string target_id;
    bool gone = false;
    std::string gone_reason;
    // lifecycle events per loader ("init", "DOMContentLoaded", "load", "networkIdle", ...)
    std::map<std::string, std::set<std::string>> lifecycle;
    // Main-frame Document responses by loader id, so navigate picks the one for its own
    // navigation.
    std::map<std::string, NavigationResponse> document_response;
    // the last loader whose main-frame lifecycle began ("init")
    std::string current_loader;
    // Shared so that dispatch can copy it out under the lock and run it on another thread.
    std::shared_ptr<std::function<bool(const std::string&)>> request_filter;
};

}  // namespace

// The state of one browser process. `mutex` guards answers, abandoned, sessions, next_id, dead and
// death_reason, and `changed` is signalled when they change. `write_mutex` keeps whole messages
// from interleaving on the pipe. The object is held through shared_ptr so that request-filter
// threads can hold weak references.
struct Browser::Impl : std::enable_shared_from_this<Browser::Impl> {
    BrowserOptions options;
    pid_t pid = -1;
    int to_browser = -1;
    int from_browser = -1;
    std::string profile_dir;
    std::thread reader;

    std::mutex mutex;
    std::condition_variable changed;
    std::mutex write_mutex;
    int next_id = 1;
    std::map<int, Value> answers;
    std::set<int> abandoned;  // calls whose caller stopped waiting: their answers are dropped
    std::map<std::string, PageEvents> sessions;  // by session id
    bool dead = false;
    std::string death_reason;

    ~Impl() { shutdown(); }

    void launch() {
        // Fails before anything is created when no executable is found.
        std::string program = find_browser_executable(options);
        if (program.empty())
            throw FileNotFoundError("No Chromium browser was found (install the 'chromium' package or set QAVO_CHROMIUM)");
        // A fresh profile for each launch; shutdown removes it, together with the browser's log
        // kept in it.
        profile_dir = fs::make_temp_dir("qavo-browser");
        std::vector<std::string> args = {
            program,
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile_dir,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-extensions",
            "--disable-breakpad",
            "--disable-crash-reporter",
            "--disable-domain-reliability",
            "--disable-client-side-phishing-detection",
            "--disable-background-timer-throttling",
            "--disable-renderer-backgrounding",
            "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
            "CertificateTransparencyComponentUpdater,AutofillServerCommunication,InterestFeedContentSuggestions",
            "--metrics-recording-only",
            "--no-pings",
            "--password-store=basic",
            "--use-mock-keychain",
            "--mute-audio",
            "--hide-scrollbars",
            "--disable-gpu",
            "--disable-dev-shm-usage",
        };
        if (options.headless) args.push_back("--headless");
        if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses root otherwise
        if (!options.user_agent.empty()) args.push_back("--user-agent=" + options.user_agent);
        if (options.loopback_only) {
            // Nothing listens on the discard port: every address but the loopback ones fails.
            args.push_back("--proxy-server=http://127.0.0.1:9");
            args.push_back("--proxy-bypass-list=localhost;127.0.0.1;[::1]");
            args.push_back("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE [::1]");
        } else if (!options.proxy_server.empty()) {
            args.push_back("--proxy-server=" + options.proxy_server);
        }
        for (const auto& a : options.extra_args) args.push_back(a);
        args.push_back("about:blank");

        // O_CLOEXEC keeps the parent's ends out of any other child. In this child, dup2 makes
        // copies on 3 and 4 that do not carry the flag, so only those survive exec.
        int in_pipe[2], out_pipe[2];  // in: we write, browser reads on 3; out: browser writes on 4
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
            throw OSError(std::string("pipe: ") + std::strerror(errno));
        }
        std::string log_path = profile_dir + "/browser.log";
        // argv is built before fork, so the child makes only system calls up to execv, with no
        // allocation.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid < 0) {
            int err = errno;
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
            throw OSError(std::string("fork: ") + std::strerror(err));
        }
        if (pid == 0) {
            ::setpgid(0, 0);  // one group, so the whole browser is killed together
            // Copying both ends above 10 first keeps either dup2 from closing the other when the
            // pipes themselves landed on 3 or 4.
            int in_r = ::fcntl(in_pipe[0], F_DUPFD, 10);
            int out_w = ::fcntl(out_pipe[1], F_DUPFD, 10);
            ::dup2(in_r, 3);
            ::dup2(out_w, 4);
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            // The browser's output goes to a log in the profile, which is read back when startup
            // fails.
            int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        // The parent keeps the write end of the first pipe and the read end of the second; the
        // other two ends are the child's.
        to_browser = in_pipe[1];
        from_browser = out_pipe[0];
        auto self = this;
        // The thread captures a raw pointer; shutdown, which the destructor runs, joins it first.
        reader = std::thread([self] { self->read_loop(); });
        // The first call proves, within launch_timeout, that the browser is up and speaking the
        // protocol; downloads are then refused for the whole browser.
        try {
            call("Browser.getVersion", Value::object(), "", options.launch_timeout.count());
            call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", options.launch_timeout.count());
        } catch (const Error& e) {
            // The log's last 2000 bytes are read before shutdown, because shutdown removes the
            // profile and the log with it.
            std::string log_tail;
            try {
                log_tail = fs::read_file(log_path);
                if (log_tail.size() > 2000) log_tail = log_tail.substr(log_tail.size() - 2000);
            } catch (...) {
            }
            shutdown();
            throw BrowserError("The browser did not start: " + e.message() + (log_tail.empty() ? "" : "\n" + log_tail));
        }
    }

    /// Chromium keeps the socket that makes it a single instance in a folder of its own under
    /// the temporary folder ("org.chromium.Chromium.XXXXXX"), linked from the profile as
    /// SingletonSocket. Killed, it leaves that folder behind: it goes with the profile.
    static void remove_singleton_folder(const std::string& profile) {
        // No link, or an error reading it, means there is nothing to remove.
        std::error_code ec;
        const std::filesystem::path socket = std::filesystem::read_symlink(std::filesystem::path(profile) / "SingletonSocket", ec);
        if (ec) return;
        const std::filesystem::path folder = socket.parent_path();
        // Only a folder with Chromium's own prefix is removed, so a link pointing elsewhere never
        // leads to removing anything else.
        if (folder.filename().string().rfind("org.chromium.Chromium.", 0) != 0) return;
        fs::remove_all(folder.string());
    }

    // Runs from close and from the destructor. Each step checks what is already done, so a second
    // call does nothing. The process group and the process are killed and reaped, and waiters are
    // woken to see `dead`. Then the write end is closed and the reader joined (it sees `dead`
    // within its 100 ms poll). The read end is closed only after that, so the reader never reads a
    // closed descriptor.
    void shutdown() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
        {
            std::lock_guard lock(mutex);
            // A reason already recorded, such as the browser having exited, is kept.
            if (!dead) {
                dead = true;
                death_reason = "the browser was closed";
            }
        }
        changed.notify_all();
        close_fd(to_browser);
        if (reader.joinable()) reader.join();
        close_fd(from_browser);
        if (!profile_dir.empty()) {
            remove_singleton_folder(profile_dir);
            fs::remove_all(profile_dir);
            profile_dir.clear();
        }
    }

    // Messages arrive NUL-terminated, and a partial one stays in `buffer` until its end arrives.
    // The poll returns every 100 ms, so `dead` is seen even while the pipe is quiet.
    void read_loop() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            pollfd p{from_browser, POLLIN, 0};
            int r = ::poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) break;
            {
                std::lock_guard lock(mutex);
                if (dead) return;
            }
            if (r <= 0) continue;
            ssize_t n = ::read(from_browser, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of file or a read error means the browser has gone.
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            // Dispatches each complete message and drops it from the buffer: for "A\0B" it
            // dispatches "A" and keeps "B".
            for (size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1)
                dispatch(std::string_view(buffer).substr(start, nul - start));
            buffer.erase(0, start);
        }
        // The browser closed its pipe before any shutdown, so waiters are woken and see `dead`.
        std::lock_guard lock(mutex);
        if (!dead) {
            dead = true;
            death_reason = "the browser exited";
        }
        changed.notify_all();
    }

    // Runs on the reader thread without the lock held and takes it here for the shared state. Text
    // that is not JSON is ignored.
    void dispatch(std::string_view text) {
        Value message;
        try {
            message = Value::parse(text);
        } catch (const std::exception&) {
            return;
        }
        std::unique_lock lock(mutex);
        // A message with an id answers a call. An answer whose caller gave up is dropped (erase
        // finds it), so `answers` keeps only awaited ones.
        if (message.contains("id") && message["id"].is_number_integer()) {
            int id = message["id"].get<int>();
            if (abandoned.erase(id) == 0) answers[id] = std::move(message);
            changed.notify_all();
            return;
        }
        const std::string method = message.value("method", "");
        const std::string session = message.value("sessionId", "");
        const Value& params = message.contains("params") ? message["params"] : Value();
        // Detaching or destroying marks as gone every page with that session id, or with that
        // target id when one is given; an earlier reason, such as a crash, is kept.
        if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed") {
            std::string id = params.value("sessionId", "");
            std::string target = params.value("targetId", "");
            for (auto& [sid, page] : sessions)
                if (sid == id || (!target.empty() && page.target_id == target)) {
                    page.gone = true;
                    if (page.gone_reason.empty()) page.gone_reason = kClosedText;
                }
            changed.notify_all();
            return;
        }
        auto it = sessions.find(session);
        // Events for sessions not registered here are ignored.
        if (it == sessions.end()) return;
        PageEvents& page = it->second;
        if (method == "Page.lifecycleEvent") {
            // Only main-frame events count. An "init" starts a fresh set for its loader, so a
            // navigation with loader L collects init, DOMContentLoaded, load and so on in
            // lifecycle[L].
            if (params.value("frameId", "") != page.target_id) return;
            std::string loader = params.value("loaderId", "");
            std::string name = params.value("name", "");
            if (name == "init") {
                page.lifecycle[loader].clear();
                page.current_loader = loader;
            }
            page.lifecycle[loader].insert(name);
            changed.notify_all();
        } else if (method == "Network.responseReceived") {
            // Only the main frame's Document responses are kept; a missing status reads as 0.
            if (params.value("type", "") != "Document" || params.value("frameId", "") != page.target_id) return;
            const Value& response = params["response"];
            NavigationResponse r;
            r.status = response.value("status", 0L);
            r.url = response.value("url", "");
            if (response.contains("headers") && response["headers"].is_object())
                for (auto& [k, v] : response["headers"].items())
                    if (v.is_string()) r.headers.emplace_back(k, v.get<std::string>());
            page.document_response[params.value("loaderId", "")] = std::move(r);
            changed.notify_all();
        } else if (method == "Inspector.targetCrashed") {
            page.gone = true;
            page.gone_reason = "Target crashed";
            changed.notify_all();
        } else if (method == "Fetch.requestPaused") {
            // The filter is copied out under the lock, which is then released. decide_request
            // sends, and send takes the same mutex, which is not recursive.
            auto filter = page.request_filter;
            std::string request_id = params.value("requestId", "");
            std::string url = params.contains("request") ? params["request"].value("url", "") : "";
            lock.unlock();
            decide_request(session, request_id, url, std::move(filter));
        } else if (method == "Page.javascriptDialogOpening") {
            // Released before send for the same reason.
            lock.unlock();
            // A dialog would stop the page's scripts for good: dismiss it.
            send("Page.handleJavaScriptDialog", {{"accept", false}}, session);
        }
    }

    /// Answers a paused request by the page's filter, on a thread of its own so that a slow
    /// filter never holds up the messages of the other pages.
    void decide_request(const std::string& session, const std::string& request_id, const std::string& url,
                        std::shared_ptr<std::function<bool(const std::string&)>> filter) {
        // The thread holds only a weak reference, so a browser destroyed meanwhile is not kept
        // alive and nothing is sent. No filter, or an empty one, lets the request through; a
        // filter that throws blocks it.
        std::weak_ptr<Impl> weak = weak_from_this();
        std::thread([weak, session, request_id, url, filter] {
            bool allowed = true;
            if (filter && *filter) {
                try {
                    allowed = (*filter)(url);
                } catch (...) {
                    allowed = false;
                }
            }
            auto self = weak.lock();
            if (!self) return;
            try {
                if (allowed)
                    self->send("Fetch.continueRequest", {{"requestId", request_id}}, session);
                else
                    self->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
                               session);
            } catch (const Error&) {
                // The page or the browser is gone: nothing waits for the request any more.
            }
        }).detach();
    }

    // Sends without waiting for an answer. The id is taken under `mutex` and the write is made
    // under `write_mutex`; a dead browser throws before anything is written.
    int send(const std::string& method, const Value& params, const std::string& session) {
        int id;
        {
            std::lock_guard lock(mutex);
            if (dead) throw BrowserError(kClosedText);
            id = next_id++;
        }
        Value message = {{"id", id}, {"method", method}, {"params", params}};
        if (!session.empty()) message["sessionId"] = session;
        // Invalid UTF-8 is replaced, and the closing NUL is the pipe's message separator.
        std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text.push_back('\0');
        std::lock_guard lock(write_mutex);
        // A browser that died closes its end: the write must fail with EPIPE, not kill us.
        sigset_t pipe_signal, previous;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // SIGPIPE is blocked on this thread alone, so a write to a closed pipe fails with EPIPE.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
        size_t sent = 0;
        bool broken = false;
        // Short writes are continued until the whole message is out.
        while (sent < text.size()) {
            ssize_t n = ::write(to_browser, text.data() + sent, text.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = true;
                break;
            }
            sent += static_cast<size_t>(n);
        }
        if (broken) {
            timespec zero{0, 0};
            // The SIGPIPE raised for this thread is still pending; taken here with a zero wait, it
            // is not delivered when the old mask returns.
            sigtimedwait(&pipe_signal, nullptr, &zero);  // drop the SIGPIPE the write raised
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (broken) throw BrowserError(std::string(kClosedText) + " (writing to it failed)");
        return id;
    }

    /// Sends a call and waits for its answer (0 ms: no time-out). BrowserError with the
    /// protocol's message when the call failed.
    Value call(const std::string& method, const Value& params, const std::string& session, long timeout_ms) {
        // Answers are matched by id in `answers`, which dispatch fills. The wait ends on the
        // answer, the browser's death, the deadline or an interrupt.
        int id = send(method, params, session);
        std::unique_lock lock(mutex);
        auto ready = [&] { return answers.count(id) != 0 || dead; };
        std::optional<Clock::time_point> deadline;
        if (timeout_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        bool answered;
        // An interrupted caller leaves its id in `abandoned`, so the late answer is dropped.
        try {
            answered = wait_interruptibly(changed, lock, deadline, ready);
        } catch (...) {
            abandoned.insert(id);
            throw;
        }
        {
            // On time-out the id is abandoned too.
            if (!answered) {
                abandoned.insert(id);
                throw BrowserTimeoutError("Timeout " + std::to_string(timeout_ms) + "ms exceeded (" + method + ")");
            }
        }
        auto it = answers.find(id);
        // Woken by death with no answer, the call fails with the recorded reason.
        if (it == answers.end()) throw BrowserError(std::string(kClosedText) + " (" + death_reason + ")");
        Value answer = std::move(it->second);
        answers.erase(it);
        // A protocol error becomes a BrowserError carrying its message and, when given, its data.
        if (answer.contains("error")) {
            const Value& error = answer["error"];
            std::string text = error.value("message", "protocol error");
            if (error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
            throw BrowserError(method + ": " + text);
        }
        // A reply without a result reads as an empty object.
        return answer.contains("result") ? answer["result"] : Value::object();
    }
};

// A page's link to its browser. The weak reference lets a page outlive its Browser; calls then
// fail with kClosedText.
struct BrowserPage::State {
    std::weak_ptr<Browser::Impl> browser;
    std::string target_id;
    std::string session_id;
    bool closed = false;

    // Checks in this order: page closed or browser destroyed, then browser dead (with its reason),
    // then session unknown or gone (with its reason). The returned pointer keeps the browser alive
    // for the call.
    std::shared_ptr<Browser::Impl> live() {
        auto b = browser.lock();
        if (closed || !b) throw BrowserError(kClosedText);
        std::lock_guard lock(b->mutex);
        auto it = b->sessions.find(session_id);
        if (b->dead) throw BrowserError(std::string(kClosedText) + " (" + b->death_reason + ")");
        if (it == b->sessions.end() || it->second.gone)
            throw BrowserError(it == b->sessions.end() ? kClosedText : it->second.gone_reason);
        return b;
    }
    Value call(const std::string& method, const Value& params = Value::object(), long timeout_ms = 0) {
        return live()->call(method, params, session_id, timeout_ms);
    }
};

// Header names are compared case-insensitively in ASCII. The first match wins, and a missing
// header reads as empty.
std::string NavigationResponse::header(std::string_view name) const {
    std::string wanted = text::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (text::ascii_lower(k) == wanted) return v;
    return {};
}

BrowserPage::BrowserPage(std::shared_ptr<State> state) : state_(std::move(state)) {}
BrowserPage::BrowserPage(BrowserPage&&) noexcept = default;
// The page being replaced is closed first, and its errors are dropped.
BrowserPage& BrowserPage::operator=(BrowserPage&& other) noexcept {
    if (this != &other) {
        try {
            close();
        } catch (...) {
        }
        state_ = std::move(other.state_);
    }
    return *this;
}
BrowserPage::~BrowserPage() {
    try {
        close();
    } catch (...) {
        // The browser is gone or refused: the tab goes with the browser.
    }
}

bool BrowserPage::is_closed() const { return !state_ || state_->closed; }

// The page counts as closed from the start, so a failed close is never tried again. With the
// browser dead, the session is only forgotten. Otherwise the target is closed with a 10-second
// limit, and the session is forgotten whether that succeeds or not; a failure is rethrown.
void BrowserPage::close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    auto b = state_->browser.lock();
    if (!b) return;
    {
        std::lock_guard lock(b->mutex);
        if (b->dead) {
            b->sessions.erase(state_->session_id);
            return;
        }
    }
    try {
        b->call("Target.closeTarget", {{"targetId", state_->target_id}}, "", 10000);
    } catch (...) {
        std::lock_guard lock(b->mutex);
        b->sessions.erase(state_->session_id);
        throw;
    }
    std::lock_guard lock(b->mutex);
    b->sessions.erase(state_->session_id);
}

std::optional<NavigationResponse> BrowserPage::navigate(const std::string& url, const std::string& wait_until,
                                                        long timeout_ms) {
    // The lifecycle events each wait_until value needs. "commit" needs none, so it ends once
    // Page.navigate answers; "networkidle" needs both load and networkIdle.
    static const std::map<std::string, std::vector<std::string>> kStates = {
        {"commit", {}},
        {"domcontentloaded", {"DOMContentLoaded"}},
        {"load", {"load"}},
        {"networkidle", {"load", "networkIdle"}},
    };
    auto wanted = kStates.find(wait_until);
    if (wanted == kStates.end())
        throw ValueError("wait_until: expected one of (load|domcontentloaded|networkidle|commit), got " + wait_until);
    if (!state_) throw BrowserError(kClosedText);
    // One deadline from the start, so time spent waiting for Page.navigate counts against the wait
    // for lifecycle events; a timeout of 0 or less waits without limit.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto timeout_text = [&] {
        return "Timeout " + std::to_string(timeout_ms) + "ms exceeded.\nnavigating to \"" + url + "\", waiting until \"" +
               wait_until + "\"";
    };
    auto b = state_->live();
    // A navigation given up on is stopped, so that it cannot cut into the next one.
    auto stop_loading = [&] {
        try {
            b->send("Page.stopLoading", Value::object(), state_->session_id);
        } catch (const Error&) {
        }
    };
    Value answer;
    try {
        // A time-out is rethrown with the navigation's own message; any other failure gets the URL
        // added.
        answer = state_->call("Page.navigate", {{"url", url}}, timeout_ms);
    } catch (const BrowserTimeoutError&) {
        stop_loading();
        throw BrowserTimeoutError(timeout_text());
    } catch (const BrowserError& e) {
        throw BrowserError(e.message() + " at " + url);
    }
    // A non-empty errorText means the navigation failed.
    if (answer.contains("errorText") && answer["errorText"].is_string() && !answer["errorText"].get<std::string>().empty())
        throw BrowserError(answer["errorText"].get<std::string>() + " at " + url);
    // No loader id means a navigation within the document.
    std::string loader = answer.value("loaderId", "");
    std::unique_lock lock(b->mutex);
    // The page's events are looked up anew at each use, under the lock.
    auto events = [&]() -> PageEvents& { return b->sessions[state_->session_id]; };
    auto done = [&] {
        // A dead browser or a gone page ends the wait; the cause is thrown below.
        if (b->dead || events().gone) return true;
        if (loader.empty()) return true;  // a jump within the document: nothing to load
        const auto& seen = events().lifecycle[loader];
        for (const auto& name : wanted->second)
            if (!seen.count(name)) return false;
        return true;
    };
    bool finished;
    try {
        // An interrupt also stops the loading before it propagates.
        finished = wait_interruptibly(b->changed, lock, timeout_ms > 0 ? std::optional(deadline) : std::nullopt, done);
    } catch (...) {
        lock.unlock();
        stop_loading();
        throw;
    }
    if (!finished) {
        lock.unlock();
        stop_loading();
        throw BrowserTimeoutError(timeout_text());
    }
    if (b->dead) throw BrowserError(std::string(kClosedText) + " (" + b->death_reason + ")");
    if (events().gone) throw BrowserError(events().gone_reason);
    // A same-document navigation, or a load with no main-frame Document response recorded, yields
    // no response.
    if (loader.empty()) return std::nullopt;
    auto& responses = events().document_response;
    auto it = responses.find(loader);
    if (it == responses.end()) return std::nullopt;
    // Copied before the other loaders' records are pruned, which leaves only this navigation's
    // records.
    NavigationResponse response = it->second;
    // Older navigations' records are of no further use.
    for (auto r = responses.begin(); r != responses.end();) r = r->first == loader ? std::next(r) : responses.erase(r);
    auto& lifecycle = events().lifecycle;
    for (auto l = lifecycle.begin(); l != lifecycle.end();) l = l->first == loader ? std::next(l) : lifecycle.erase(l);
    return response;
}

Value BrowserPage::evaluate(const std::string& expression) {
    if (!state_) throw BrowserError(kClosedText);
    // returnByValue brings the result back as JSON, and awaitPromise waits for a promise to
    // settle. There is no time-out: the call waits for its answer, the browser's death or an
    // interrupt.
    Value answer = state_->call("Runtime.evaluate",
                                {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (answer.contains("exceptionDetails")) {
        const Value& details = answer["exceptionDetails"];
        // A thrown exception's description is preferred over the generic text.
        std::string text = details.value("text", "error");
        if (details.contains("exception") && details["exception"].contains("description"))
            text = details["exception"]["description"].get<std::string>();
        throw BrowserError(text);
    }
    const Value& result = answer["result"];
    // A result with no value, such as undefined, is null.
    return result.contains("value") ? result["value"] : Value();
}

void BrowserPage::wait_for_selector(const std::string& selector, long timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Visible means present, not visibility: hidden, and with a box of nonzero width and height;
    // the selector goes in as a string literal.
    const std::string probe =
        "(() => { const e = document.querySelector(" + quote_js(selector) +
        "); if (!e) return false; const s = getComputedStyle(e); if (s.visibility === 'hidden') return false;"
        " const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; })()";
    // Polls every 50 ms. The probe runs at least once even when the time is already up, and a
    // timeout of 0 or less waits without limit. An invalid selector throws from evaluate.
    for (;;) {
        check_interrupt();
        if (evaluate(probe) == Value(true)) return;
        if (timeout_ms > 0 && Clock::now() >= deadline)
            throw BrowserTimeoutError("Timeout " + std::to_string(timeout_ms) + "ms exceeded.\nwaiting for locator('" +
                                      selector + "') to be visible");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void BrowserPage::wait_for_timeout(long ms) {
    if (!state_) throw BrowserError(kClosedText);
    // Fails first if the page or browser is already gone.
    state_->live();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string BrowserPage::content() {
    // The doctype, when there is one, followed by the root element's outer HTML; empty when the
    // result is not a string.
    Value html = evaluate(
        "(() => { let s = ''; if (document.doctype) s = new XMLSerializer().serializeToString(document.doctype);"
        " if (document.documentElement) s += document.documentElement.outerHTML; return s; })()");
    return html.is_string() ? html.get<std::string>() : std::string();
}

// An empty function turns interception off. The filter is stored before Fetch.enable, so the first
// paused request already finds it. The pattern "*" at the Request stage pauses every request until
// decide_request answers it.
void BrowserPage::set_request_filter(std::function<bool(const std::string& url)> allow) {
    if (!state_) throw BrowserError(kClosedText);
    auto b = state_->live();
    bool on = static_cast<bool>(allow);
    {
        std::lock_guard lock(b->mutex);
        b->sessions[state_->session_id].request_filter =
            on ? std::make_shared<std::function<bool(const std::string&)>>(std::move(allow)) : nullptr;
    }
    if (on)
        state_->call("Fetch.enable", {{"patterns", Value::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
    else
        state_->call("Fetch.disable");
}

std::string BrowserPage::url() {
    Value href = evaluate("location.href");
    return href.is_string() ? href.get<std::string>() : std::string();
}

std::string BrowserPage::pdf(const Value& options) {
    if (!state_) throw BrowserError(kClosedText);
    // An options object goes to Page.printToPDF as its parameters; anything else means the
    // defaults. The base64 data decodes to the PDF's bytes and is empty when absent.
    Value params = options.is_object() ? options : Value::object();
    Value answer = state_->call("Page.printToPDF", params);
    return ids::base64_decode(answer.value("data", ""));
}

// make_shared is needed because weak_from_this in decide_request works only for an Impl owned by a
// shared_ptr. A failing launch shuts the process down itself and throws.
Browser::Browser(BrowserOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->launch();
}
Browser::Browser(Browser&&) noexcept = default;
Browser& Browser::operator=(Browser&&) noexcept = default;
Browser::~Browser() = default;  // the Impl's destructor kills and reaps the child

// The Impl stays, and later calls see `dead` and throw.
void Browser::close() {
    if (impl_) impl_->shutdown();
}

bool Browser::is_running() const {
    if (!impl_) return false;
    std::lock_guard lock(impl_->mutex);
    return !impl_->dead;
}

// -1 once closed or moved from.
long Browser::pid() const { return impl_ ? static_cast<long>(impl_->pid) : -1; }

std::string Browser::version() {
    if (!impl_) throw BrowserError(kClosedText);
    return impl_->call("Browser.getVersion", Value::object(), "", 10000).value("product", "");
}

// Creates a blank tab and attaches to it with flatten, so its messages share the pipe, marked with
// the session id. The session is registered before the domains are enabled, so the events they
// trigger are recorded; Page and lifecycle events feed navigate. On any failure, the target is
// closed and the session forgotten before the error is rethrown.
BrowserPage Browser::new_page() {
    if (!impl_) throw BrowserError(kClosedText);
    constexpr long kCallTimeout = 30000;
    Value target = impl_->call("Target.createTarget", {{"url", "about:blank"}}, "", kCallTimeout);
    std::string target_id = target.value("targetId", "");
    auto state = std::make_shared<BrowserPage::State>();
    state->browser = impl_;
    state->target_id = target_id;
    try {
        Value attached =
            impl_->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "", kCallTimeout);
        state->session_id = attached.value("sessionId", "");
        {
            std::lock_guard lock(impl_->mutex);
            impl_->sessions[state->session_id].target_id = target_id;
        }
        for (const char* domain : {"Page.enable", "Network.enable", "Runtime.enable"})
            impl_->call(domain, Value::object(), state->session_id, kCallTimeout);
        impl_->call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, state->session_id, kCallTimeout);
    } catch (...) {
        try {
            impl_->call("Target.closeTarget", {{"targetId", target_id}}, "", 5000);
        } catch (...) {
        }
        std::lock_guard lock(impl_->mutex);
        impl_->sessions.erase(state->session_id);
        throw;
    }
    return BrowserPage(std::move(state));
}

// The order is the executable option, then a non-empty QAVO_CHROMIUM, then the first of three
// common names that process::find_executable resolves. A given option or variable is answered as
// resolved, with no fallback to the names. An empty answer means none was found, which launch
// reports as FileNotFoundError.
std::string find_browser_executable(const BrowserOptions& options) {
    if (!options.executable.empty()) return process::find_executable(options.executable);
    if (const char* env = std::getenv("QAVO_CHROMIUM"); env != nullptr && *env != '\0')
        return process::find_executable(env);
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        std::string found = process::find_executable(name);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace qavo::support
