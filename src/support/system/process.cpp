// Child processes on POSIX: fork and exec with pipes, poll for output, kill on time-out.

#include "support/system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/core/errors.hpp"

// The inherited environment, copied into the child's list before fork so that entries of
// options.environment can replace it.
extern char** environ;

namespace qavo::support::process {
namespace {

/// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, so only one of the two objects ever closes the descriptor.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Setting -1 after closing is what the poll loop in run tests to know that a stream is
    // finished.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

// O_CLOEXEC closes every end the child did not dup2 onto 0..2 when it execs. The status pipe's
// write end therefore closes on a successful exec, and the parent reads 0 bytes from it.
Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(std::string("cannot create a pipe: ") + std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

/// A started child; killed and reaped when the owner goes before it was waited for.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    // Signals the group (negative pid) and the child itself, which covers a child killed before
    // its setpgid ran. It then reaps the child so no zombie is left, retrying on EINTR.
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    void kill_group() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    // Clearing pid_ stops the destructor from killing an already reaped child. A child ended by
    // SIGKILL gives -9.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) break;
        }
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        return -1;
    }

private:
    pid_t pid_;
};

// A directory with search permission passes access(X_OK), so S_ISREG is needed to exclude it.
bool is_executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_executable(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return is_executable(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets a trailing colon yield one more, empty entry. For "a:" (size 2), the entries are
    // "a" and then "" at start 2, which is searched as ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (is_executable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw ValueError("no program to run");
    const std::string program = find_executable(argv[0]);
    if (program.empty()) throw FileNotFoundError("No such program: '" + argv[0] + "'");

    // Everything the child needs is prepared before fork: it only calls async-signal-safe
    // functions afterwards.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    // The prefix compared is "k=", so a key PATH replaces "PATH=..." but leaves "PATHX=...".
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [k, v] : options.environment)
            if (entry.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
        if (!replaced) env_storage.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.environment) env_storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env_storage is complete, so no later growth can move the
    // strings under them.
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    Pipe in = make_pipe(), out = make_pipe(), err = make_pipe(), status = make_pipe();
    pid_t pid = ::fork();
    if (pid < 0) throw OSError(std::string("cannot start '") + argv[0] + "': " + std::strerror(errno));
    // A group of its own lets kill_group reach the program's own children too. A failed chdir or
    // execve sends errno up the status pipe and exits with 127.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in.read.get(), 0);
        ::dup2(out.write.get(), 1);
        ::dup2(err.write.get(), 2);
        if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.write.get(), &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program.c_str(), args.data(), envp.data());
        int e = errno;
        (void)!::write(status.write.get(), &e, sizeof e);
        ::_exit(127);
    }
    // Wrapping the pid at once means any throw below kills and reaps the child.
    Child child(pid);
    // The parent must drop the child's ends. Otherwise out and err never reach end-of-file, and
    // the status read below blocks forever.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    status.write.reset();

    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(status.read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    // A full int arrives only when the child wrote errno. A read of 0 means exec succeeded.
    if (got == sizeof exec_errno) {
        child.wait();
        throw OSError("cannot start '" + argv[0] + "': " + std::strerror(exec_errno));
    }

    // Writing to a child that exited early must fail with EPIPE rather than kill the caller.
    if (!options.input.empty()) ::signal(SIGPIPE, SIG_IGN);
    RunResult result;
    size_t written = 0;
    // With no input, stdin is closed at once, so the child reads end-of-file at once.
    if (options.input.empty()) in.write.reset();
    const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                          : std::chrono::steady_clock::time_point::max();
    char buf[65536];
    // The loop ends only when both outputs are closed; an open stdin alone does not keep it going.
    while (out.read.get() >= 0 || err.read.get() >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out.read.get() >= 0) fds[n++] = {out.read.get(), POLLIN, 0};
        if (err.read.get() >= 0) fds[n++] = {err.read.get(), POLLIN, 0};
        if (in.write.get() >= 0) fds[n++] = {in.write.get(), POLLOUT, 0};
        int wait_ms = -1;
        if (options.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                child.kill_group();
                break;
            }
            // The wait is capped at 2^30 ms so that it fits poll's int argument.
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int r = ::poll(fds, n, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw OSError(std::string("waiting for a child process failed: ") + std::strerror(errno));
        }
        for (int i = 0; i < n; ++i) {
            // revents also holds POLLHUP or POLLERR. The read below then returns 0 or fails, and
            // the stream is closed.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.write.get()) {
                ssize_t w = ::write(in.write.get(), options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A failed write, such as EPIPE from a child that stopped reading, closes stdin
                // while the outputs are still drained.
                if (w < 0 && errno != EINTR && errno != EAGAIN) in.write.reset();
                if (written >= options.input.size()) in.write.reset();
                continue;
            }
            Fd& fd = fds[i].fd == out.read.get() ? out.read : err.read;
            std::string& sink = fds[i].fd == out.read.get() ? result.out : result.err;
            ssize_t rd = ::read(fd.get(), buf, sizeof buf);
            if (rd > 0)
                sink.append(buf, static_cast<size_t>(rd));
            else if (rd == 0 || (errno != EINTR && errno != EAGAIN))
                fd.reset();
        }
    }
    // After a time-out, stdin may still be open. Closing it before waiting lets a child that reads
    // it see end-of-file.
    in.write.reset();
    result.exit_code = child.wait();
    return result;
}

}  // namespace qavo::support::process
