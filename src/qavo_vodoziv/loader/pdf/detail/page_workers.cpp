// Pages on worker threads (see page_workers.hpp).
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// Workers beyond this gain little for one document.
constexpr unsigned kMaxThreads = 8;
// A worker is started for about this much work (in the time the first page took).
constexpr double kSecondsPerThread = 0.01;

std::optional<std::string> read_whole(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

/// Joins the threads it holds when it goes out of scope.
struct Pool {
    std::vector<std::thread> threads;
    ~Pool() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace

void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn,
                                unsigned max_threads) {
    if (pages <= 0) return;
    std::atomic<int> next{0};
    std::atomic<int> first_failed{pages};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(pages));
    auto work = [&](fz_context* c, fz_document* d) {
        for (int i = next.fetch_add(1); i < pages && i < first_failed.load(); i = next.fetch_add(1)) {
            try {
                with_page_memory_error(options_of(c).source, i, [&] { fn(c, d, i); });
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
                int seen = first_failed.load();
                while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    std::optional<std::string> bytes;
    {
        Pool pool;
        const auto started = std::chrono::steady_clock::now();
        const int first = next.fetch_add(1);
        try {
            with_page_memory_error(ctx.options().source, first, [&] { fn(ctx, doc, first); });
        } catch (...) {
            errors[0] = std::current_exception();
            first_failed = 0;
        }
        const double rest =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * (pages - 1);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned cap = max_threads > 0 ? max_threads : kMaxThreads;
        const unsigned threads = static_cast<unsigned>(
            std::min({static_cast<double>(cores), static_cast<double>(cap), static_cast<double>(pages - 1) + 1,
                      1.0 + rest / kSecondsPerThread}));
        if (!errors[0] && threads > 1 && (bytes = read_whole(path))) {
            for (unsigned t = 1; t < threads; ++t) {
                try {
                    pool.threads.emplace_back([&] {
                        // A worker that cannot set itself up leaves its pages to the others.
                        std::unique_ptr<Context> own_ctx;
                        DocumentHandle own;
                        try {
                            own_ctx = ctx.clone();
                            own = open_document_from_memory(*own_ctx, *bytes, path);
                        } catch (...) {
                            return;
                        }
                        work(*own_ctx, own.get());
                        own.reset();
                    });
                } catch (const std::system_error&) {
                    break;  // no more threads to be had: fewer do the work
                }
            }
        }
        work(ctx, doc);
    }
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
