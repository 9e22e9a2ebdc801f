// Helpers shared by the C++ tests.
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/fs.hpp"

namespace qavo::testing {

std::string source_dir() {
    const char* env = std::getenv("QAVO_SOURCE_DIR");
    return env ? env : QAVO_SOURCE_DIR;
}

std::string corpus_dir() {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    std::string dir = env ? env : source_dir() + "/../shared/corpus";
    return std::filesystem::exists(dir) ? dir : std::string();
}

std::string corpus_file(const std::string& relative) {
    std::string dir = corpus_dir();
    if (dir.empty()) return {};
    std::string path = dir + "/" + relative;
    return std::filesystem::exists(path) ? path : std::string();
}

TempDir::TempDir() : path_(support::fs::make_temp_dir("qavo-test")) {}
TempDir::~TempDir() { support::fs::remove_all(path_); }

std::string run_python(const std::string& code, const std::string& input) {
    TempDir dir;
    std::string script = dir.file("oracle.py");
    std::string in = dir.file("input");
    std::ofstream(script) << code;
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = std::string(QAVO_PYTHON) + " " + script + " < " + in;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int rc = pclose(pipe);
    if (rc != 0) throw std::runtime_error("python failed: " + out);
    return out;
}

int listen_on_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace qavo::testing
