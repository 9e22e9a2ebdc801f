// Search latency on large stores: SQLiteDataStore.search beside a plain FTS5 table of the same
// chunk texts asked for every word (bm25, LIMIT 10), on stores of generated prose, by kind of
// question: words of a chunk, rare words, common words, questions that name an article (with and
// without its regulation; those with one also beside the plain table asked for the words some
// chunk holds, "reg held", and beside one that must answer ten, asked for any of the words where
// every word finds fewer, "reg any"), long questions, and words no chunk holds beside others (the plain
// table asked for the others, since asked for every word it answers nothing). Each question is
// timed asked again (after a warm-up, as a process that keeps its store open asks) and asked
// first (on a store and a plain table opened for it). Then the vector search of the same store
// beside an in-memory numpy scan of the same vectors, with what it read per question and the
// share of the vectors it scored exactly, the speed at which it scored the codes beside the
// speed at which as many threads sum a 512 MB array, and its top tens beside those of the exact
// ranking in float64 of every vector (kept in DIR for the next run).
//
//   search_bench [--sizes 100000,1000000] [--dir DIR] [--rounds N] [--vectors DIM] [--corpus PATH]
//                [--python PYTHON] [--parts words,articles,long,absent,vectors] [--one-cpu]
//   search_bench --ask QUESTION [--ask QUESTION]... --dir DIR [--sizes N] [--rounds N] [--hits]
//
// The vector search runs on as many threads as the process may use CPUs, and numpy with its
// BLAS's default threads; then the same process again on one CPU (its affinity, as `taskset -c`
// sets it), where the search takes one thread and numpy's BLAS is told to take one
// (OPENBLAS_NUM_THREADS, OMP_NUM_THREADS). --one-cpu runs that second pass alone. A run of the
// vectors part alone builds no plain table. --ask times the questions given on stores built before
// (ours and the plain table side by side), for a closer look at one, under a profiler say; with
// --hits, with the ids and scores of its answer.
//
// One file in six is regulation-like: its chunks are articles ("Pasal N", clauses "(M)", citations
// "sebagaimana dimaksud dalam Pasal K ayat (M)") with the article metadata the regulation chunker
// writes. The numpy scan runs when PYTHON (default python3) imports numpy.
//
// The stores are built in DIR (a temporary folder when none is given, removed afterwards) and
// reused from there on the next run. Chunks are corpus sentences with numbers and made-up words
// mixed in (the made-up words drawn by Zipf's law, so that some are rare); every chunk is made
// from its own seed, so a question can be taken from any chunk without keeping the texts.
// Questions: 20 of two or three words of some chunk, 5 rare made-up words, 5 very common words.
// Times are the median of the rounds per question; p50 and p95 are over the questions.
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "support/system/cpus.hpp"
#include "support/system/fs.hpp"
#include "support/system/memory.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kSeed = 54;
constexpr size_t kChunkBytes = 1000;
constexpr size_t kMadeUpWords = 200000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c >= 0x80) w.push_back(static_cast<char>(std::tolower(c)));
        else if (!w.empty()) out.push_back(std::move(w)), w.clear();
    }
    if (!w.empty()) out.push_back(std::move(w));
    return out;
}

/// One file of 40 chunks in six is a regulation; chunk i of it is article i % 40 + 1 of
/// regulation UU N/(1997 + N).
bool regulation_file(uint64_t i) { return (i / 40) % 6 == 0; }
uint64_t article_of(uint64_t i) { return i % 40 + 1; }
uint64_t regulation_of(uint64_t i) { return (i / 240) % 60 + 1; }

/// Prose made of corpus sentences, numbers and made-up words; chunk i is the same on every run.
class Prose {
public:
    explicit Prose(const std::string& corpus) {
        std::vector<stdfs::path> files;
        for (const char* folder : {"regulation_ref", "regulation_ref_more"})
            for (const auto& e : stdfs::directory_iterator(stdfs::path(corpus) / folder)) {
                const std::string name = e.path().filename().string();
                if (name.ends_with(".clean.md") || name == "SEOJK_19_2023.txt") files.push_back(e.path());
            }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::string text = read_file(f), sentence;
            for (size_t i = 0; i < text.size(); ++i) {
                char ch = text[i];
                if (ch == '#' || ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
                if (ch == ' ' && (sentence.empty() || sentence.back() == ' ')) continue;
                sentence.push_back(ch);
                const bool end = (ch == '.' || ch == ';' || ch == ':') && (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])));
                if (end) {
                    if (sentence.size() >= 20 && sentence.size() <= 400) sentences_.push_back(sentence);
                    sentence.clear();
                }
            }
        }
        if (sentences_.empty()) throw std::runtime_error("no sentences under " + corpus);
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "ve", "zo", "qu", "dri", "spa", "tek", "vor", "ul", "an", "eb"};
        std::mt19937_64 rng(kSeed);
        std::set<std::string> made;
        while (made.size() < kMadeUpWords) {
            std::string w;
            const int n = 3 + static_cast<int>(rng() % 3);
            for (int i = 0; i < n; ++i) w += syllables[rng() % 16];
            made.insert(w);
        }
        made_up_.assign(made.begin(), made.end());
        std::shuffle(made_up_.begin(), made_up_.end(), rng);
        double total = 0;
        for (size_t r = 0; r < made_up_.size(); ++r) zipf_.push_back(total += 1.0 / static_cast<double>(r + 1));
    }

    /// Chunk i's text; `rare` gets its made-up words with their Zipf ranks. The chunks of a
    /// regulation-like file are articles: "Pasal N", clauses "(M)" and a citation of another
    /// article.
    std::string chunk(uint64_t i, std::vector<std::pair<size_t, std::string>>* made = nullptr) const {
        std::mt19937_64 rng(kSeed * 1000003 + i);
        std::string out;
        const bool article = regulation_file(i);
        if (article) out = "Pasal " + std::to_string(article_of(i));
        int clause = 0;
        while (out.size() < kChunkBytes) {
            if (article) {
                out += " (" + std::to_string(++clause) + ")";
                if (clause == 2)
                    out += " sebagaimana dimaksud dalam Pasal " + std::to_string(1 + rng() % 40) + " ayat (" +
                           std::to_string(1 + rng() % 4) + ")";
            }
            std::vector<std::string> words;
            std::istringstream in(sentences_[rng() % sentences_.size()]);
            for (std::string w; in >> w;) words.push_back(w);
            const int extra = static_cast<int>(rng() % 3);
            for (int e = 0; e < extra; ++e) {
                std::string w;
                if (rng() % 10 < 7) {
                    const double x = std::uniform_real_distribution<double>(0, zipf_.back())(rng);
                    const size_t rank = std::upper_bound(zipf_.begin(), zipf_.end(), x) - zipf_.begin();
                    w = made_up_[std::min(rank, made_up_.size() - 1)];
                    if (made) made->emplace_back(rank, w);
                } else {
                    w = std::to_string(rng() % 100000);
                }
                words.insert(words.begin() + static_cast<long>(rng() % (words.size() + 1)), w);
            }
            for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
        }
        return out;
    }

    /// The words most sentences hold (stop words and short words aside), commonest first.
    std::vector<std::string> common_words(size_t n) const {
        std::map<std::string, size_t> count;
        for (const auto& s : sentences_) {
            std::set<std::string> seen;
            for (const auto& w : split_words(s))
                if (w.size() >= 4 && !ds::sqlite_detail::is_stop_word(w) && !std::isdigit(static_cast<unsigned char>(w[0])) && seen.insert(w).second)
                    ++count[w];
        }
        std::vector<std::pair<size_t, std::string>> by_count;
        for (const auto& [w, c] : count) by_count.emplace_back(c, w);
        std::sort(by_count.rbegin(), by_count.rend());
        std::vector<std::string> out;
        for (size_t i = 0; i < n && i < by_count.size(); ++i) out.push_back(by_count[i].second);
        return out;
    }

private:
    std::vector<std::string> sentences_;
    std::vector<std::string> made_up_;
    std::vector<double> zipf_;
};

struct Question {
    std::string kind;
    std::vector<std::string> words;
    /// Where the records holding every word are fewer than ten, the plain table is asked again
    /// for any of the words, as a plain search that must answer ten would.
    bool must_answer = false;
    std::string text() const {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
        return out;
    }
};

std::vector<Question> questions(const Prose& prose, uint64_t chunks) {
    std::mt19937_64 rng(kSeed + chunks);
    std::vector<Question> out;
    while (out.size() < 20) {
        auto words = split_words(prose.chunk(rng() % chunks));
        std::vector<std::string> content;
        for (const auto& w : words)
            if (w.size() >= 4 && !ds::sqlite_detail::is_stop_word(w) && !std::isdigit(static_cast<unsigned char>(w[0])) &&
                std::find(content.begin(), content.end(), w) == content.end())
                content.push_back(w);
        std::shuffle(content.begin(), content.end(), rng);
        content.resize(std::min<size_t>(content.size(), 2 + rng() % 2));
        if (content.size() >= 2) out.push_back({"words", content});
    }
    while (out.size() < 25) {
        std::vector<std::pair<size_t, std::string>> made;
        prose.chunk(rng() % chunks, &made);
        if (made.empty()) continue;
        std::sort(made.rbegin(), made.rend());  // the rarest first
        if (made[0].first < kMadeUpWords / 4) continue;
        out.push_back({"rare", {made[0].second}});
    }
    for (const auto& w : prose.common_words(5)) out.push_back({"common", {w}});
    return out;
}

// The plain table beside the store goes through the store's own handles.
using Db = ds::sqlite_detail::DbPtr;
using ds::sqlite_detail::exec;

Db open_db(const std::string& path, int flags) { return ds::sqlite_detail::open_database(path, flags, "opening " + path); }

/// A deterministic unit vector per text (the bench's stand-in for an embedding model).
ds::Vector pseudo_embedding(const std::string& text, size_t dim) {
    std::mt19937_64 rng(std::hash<std::string>{}(text));
    std::normal_distribution<float> normal;
    ds::Vector v(dim);
    for (auto& x : v) x = normal(rng);
    return v;
}

class PseudoEmbedder : public qavo::platform::qavo_inference::BaseEMInvoker {
public:
    explicit PseudoEmbedder(size_t dim) : dim_(dim) {}
    std::vector<ds::Vector> invoke(const std::vector<std::string>& inputs) override {
        std::vector<ds::Vector> out;
        for (const auto& t : inputs) out.push_back(pseudo_embedding(t, dim_));
        return out;
    }
    std::string model_id() const override { return "bench/pseudo"; }

private:
    size_t dim_;
};

ds::Chunk make_chunk(uint64_t i, std::string text) {
    ds::Chunk c;
    c.id = "chunk_" + std::to_string(i);
    c.content = std::move(text);
    c.metadata["source"] = "generated_" + std::to_string(i / 40) + ".pdf";
    c.metadata["source_type"] = "pdf";
    c.metadata["file_id"] = "file_" + std::to_string(i / 40);
    c.metadata["chunk_id"] = c.id;
    c.metadata["order"] = static_cast<double>(i % 40 + 1);
    c.metadata["page_number"] = static_cast<int64_t>(i % 40 / 2 + 1);
    if (regulation_file(i)) {
        c.metadata["legislation_type"] = "UU";
        c.metadata["regulation_number"] = std::to_string(regulation_of(i));
        c.metadata["regulation_year"] = static_cast<int64_t>(1997 + regulation_of(i));
        c.metadata["article"] = std::to_string(article_of(i));
        c.metadata["section_type"] = "body";
    }
    return c;
}

/// Builds the store and the plain table of `n` chunks (either left out when its path is
/// empty), in two threads.
void build(const Prose& prose, uint64_t n, const std::string& store_path, const std::string& plain_path, size_t dim) {
    constexpr uint64_t kBatch = 500, kPerTransaction = 20000;
    std::fprintf(stderr, "building %llu chunks ...\n", static_cast<unsigned long long>(n));
    const auto t0 = Clock::now();
    std::thread plain([&] {
        if (plain_path.empty()) return;
        Db db = open_db(plain_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
        exec(db.get(), "CREATE VIRTUAL TABLE plain USING fts5(content, tokenize='unicode61 remove_diacritics 2')");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db.get(), "INSERT INTO plain(rowid, content) VALUES (?, ?)", -1, &s, nullptr);
        for (uint64_t i = 0; i < n; ++i) {
            if (i % kPerTransaction == 0) exec(db.get(), i ? "COMMIT; BEGIN" : "BEGIN");
            const std::string text = prose.chunk(i);
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(i + 1));
            sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
        }
        sqlite3_finalize(s);
        exec(db.get(), "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    });
    if (!store_path.empty()) {
        ds::SQLiteDataStore store(store_path);
        store.with_fulltext({});
        store.with_vector({});
        auto background = store.checkpoint_in_background();
        ds::StoreTransactionPtr tx;
        for (uint64_t first = 0; first < n; first += kBatch) {
            if (first % kPerTransaction == 0) {
                if (tx) tx->commit();
                tx = store.begin_transaction();
            }
            const uint64_t end = std::min(n, first + kBatch);
            if (dim) {
                std::vector<std::pair<ds::Chunk, ds::Vector>> pairs;
                for (uint64_t i = first; i < end; ++i) {
                    ds::Chunk c = make_chunk(i, prose.chunk(i));
                    ds::Vector v = pseudo_embedding(c.id, dim);
                    pairs.emplace_back(std::move(c), std::move(v));
                }
                store.vector()->create_from_vector(pairs);
            } else {
                std::vector<ds::Chunk> chunks;
                for (uint64_t i = first; i < end; ++i) chunks.push_back(make_chunk(i, prose.chunk(i)));
                store.fulltext()->create(chunks);
            }
        }
        tx->commit();
        background.reset();
        store.checkpoint();
    }
    plain.join();
    std::fprintf(stderr, "built in %.0f s\n", ms_since(t0) / 1000);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double pos = p * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

struct PlainHits {
    std::vector<int64_t> rowids;
};

PlainHits plain_search(sqlite3* db, const Question& q) {
    PlainHits out;
    size_t bytes = 0;
    for (const char* between : {" ", " OR "}) {
        std::string match;
        for (const auto& w : q.words) match += (match.empty() ? "\"" : between + std::string("\"")) + w + "\"";
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid, content FROM plain WHERE plain MATCH ? ORDER BY rank LIMIT 10", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
        out.rowids.clear();
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.rowids.push_back(sqlite3_column_int64(s, 0));
            bytes += static_cast<size_t>(sqlite3_column_bytes(s, 1));
        }
        sqlite3_finalize(s);
        if (!q.must_answer || out.rowids.size() >= 10 || q.words.size() < 2) break;
    }
    return out;
}

/// The processor time this thread has used, in milliseconds.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

/// The median wall time of the store's search for `text`; `cpu`, when given, is told the
/// median processor time (which a loaded machine inflates less).
double time_ours(ds::SQLiteDataStore& store, const std::string& text, int rounds, std::vector<ds::ScoredChunk>& hits,
                 double* cpu = nullptr) {
    hits = store.search(text, 10);  // warm
    std::vector<double> t, c;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        const double c0 = cpu_ms();
        hits = store.search(text, 10);
        t.push_back(ms_since(t0));
        c.push_back(cpu_ms() - c0);
    }
    if (cpu) *cpu = median(c);
    return median(t);
}

double time_plain(sqlite3* db, const Question& q, int rounds) {
    plain_search(db, q);
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        plain_search(db, q);
        t.push_back(ms_since(t0));
    }
    return median(t);
}

/// The ten nearest chunks to each question by the exact cosine in float64 (every product
/// exact, the sums in order), over every vector the store holds, scored in threads; kept in
/// `dir` beside the store for the next run (and the pass on one CPU), with the questions they
/// answer.
std::vector<std::vector<std::string>> exact_tops(const std::string& dir, const std::string& tag, uint64_t n, size_t dim,
                                                 const std::vector<Question>& qs) {
    const std::string path = dir + "/exact_tops_" + tag + ".txt";
    std::vector<std::vector<std::string>> out;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || out.size() >= qs.size() || line.substr(0, tab) != qs[out.size()].text()) break;
            out.push_back(split_words(line.substr(tab + 1)));
            for (auto& id : out.back()) id = "chunk_" + id;
        }
        if (out.size() == qs.size()) return out;
    }
    std::vector<std::vector<double>> questions;
    std::vector<double> norms;
    for (const auto& q : qs) {
        const ds::Vector v = pseudo_embedding(q.text(), dim);
        questions.emplace_back(v.begin(), v.end());
        double sq = 0;
        for (float x : v) sq += double(x) * x;
        norms.push_back(std::sqrt(sq));
    }
    using Best = std::vector<std::pair<double, uint64_t>>;  // the ten best, worst on top of a heap
    auto keep = [](Best& best, double score, uint64_t i) {
        const auto worse = [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
        if (best.size() < 10) {
            best.emplace_back(score, i);
            std::push_heap(best.begin(), best.end(), worse);
        } else if (worse(std::pair{score, i}, best.front())) {
            std::pop_heap(best.begin(), best.end(), worse);
            best.back() = {score, i};
            std::push_heap(best.begin(), best.end(), worse);
        }
    };
    const size_t threads = std::max<size_t>(1, qavo::support::cpus::usable_cpus());
    std::vector<std::vector<Best>> found(threads, std::vector<Best>(qs.size()));
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (uint64_t i = t; i < n; i += threads) {
                const ds::Vector v = pseudo_embedding("chunk_" + std::to_string(i), dim);
                double sq = 0;
                for (float x : v) sq += double(x) * x;
                const double norm = std::sqrt(sq);
                for (size_t k = 0; k < qs.size(); ++k) {
                    double dot = 0;
                    for (size_t j = 0; j < dim; ++j) dot += double(v[j]) * questions[k][j];
                    keep(found[t][k], dot / (norm * norms[k]), i);
                }
            }
        });
    for (auto& w : workers) w.join();
    out.assign(qs.size(), {});
    std::ofstream file(path + ".part");
    for (size_t k = 0; k < qs.size(); ++k) {
        Best all;
        for (auto& f : found)
            for (const auto& [score, i] : f[k]) keep(all, score, i);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        file << qs[k].text() << '\t';
        for (const auto& [score, i] : all) {
            out[k].push_back("chunk_" + std::to_string(i));
            file << i << ' ';
        }
        file << '\n';
    }
    file.close();
    stdfs::rename(path + ".part", path);
    return out;
}

/// The machine's read bandwidth in GB/s: a 512 MB array in huge pages (as numpy lays out a large
/// array) summed in 64-bit words by `threads` threads, each its part, the best of five.
double read_bandwidth(size_t threads) {
    constexpr size_t kBytes = size_t{512} << 20;
    const qavo::support::HugePagesBuffer array = qavo::support::allocate_in_huge_pages(kBytes);
    std::memset(array.get(), 1, kBytes);
    const auto* words = reinterpret_cast<const uint64_t*>(array.get());
    const size_t per = kBytes / 8 / threads / 8 * 8;
    std::vector<uint64_t> sums(threads);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                uint64_t s[8] = {};
                for (const uint64_t *w = words + t * per, *end = w + per; w < end; w += 8)
                    for (int j = 0; j < 8; ++j) s[j] += w[j];
                sums[t] = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
            });
        for (auto& w : workers) w.join();
        best = std::max(best, static_cast<double>(per * 8 * threads) / (ms_since(t0) * 1e6));
    }
    return best;
}

/// The same vectors scanned in memory by numpy (cosine, top ten by argpartition), timed per
/// question in the Python process; the top tens are compared with the store's. Answers the p50
/// (0 when numpy did not run).
double numpy_scan(const std::string& dir, const std::string& tag, uint64_t n, size_t dim, const std::vector<Question>& qs,
                const std::vector<std::vector<std::string>>& tops, int rounds, const std::string& python) {
    const std::string matrix = dir + "/vectors_" + tag + ".f32", queries = dir + "/queries_" + tag + ".f32";
    if (!stdfs::exists(matrix)) {
        std::ofstream out(matrix + ".part", std::ios::binary);
        for (uint64_t i = 0; i < n; ++i) {
            const ds::Vector v = pseudo_embedding("chunk_" + std::to_string(i), dim);
            out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
        }
        out.close();
        stdfs::rename(matrix + ".part", matrix);
    }
    {
        std::ofstream out(queries, std::ios::binary);
        for (const auto& q : qs) {
            const ds::Vector v = pseudo_embedding(q.text(), dim);
            out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
        }
    }
    const std::string script = dir + "/numpy_scan.py";
    // The rows are scaled to unit length once, as loaded: then `m @ q` orders them by cosine.
    std::ofstream(script) << R"(import sys, time
import numpy as np
matrix, queries, dim, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
m = np.fromfile(matrix, dtype=np.float32).reshape(-1, dim)
m /= np.linalg.norm(m, axis=1, keepdims=True)
qs = np.fromfile(queries, dtype=np.float32).reshape(-1, dim)
for q in qs:
    times = []
    for r in range(rounds + 1):
        t = time.perf_counter()
        s = m @ q
        top = np.argpartition(-s, 10)[:10]
        top = top[np.argsort(-s[top], kind="stable")]
        times.append((time.perf_counter() - t) * 1000)
    times = sorted(times[1:])
    print("%.3f %s" % (times[len(times) // 2], " ".join(str(i) for i in top)))
)";
    const std::string command = python + " " + script + " " + matrix + " " + queries + " " + std::to_string(dim) + " " +
                                std::to_string(rounds) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::vector<double> times;
    int same = 0;
    char line[4096];
    for (size_t k = 0; std::fgets(line, sizeof line, pipe); ++k) {
        std::istringstream in(line);
        double ms = 0;
        if (!(in >> ms)) {
            std::printf("  numpy: %s", line);
            continue;
        }
        times.push_back(ms);
        std::vector<std::string> ids;
        for (uint64_t i; in >> i;) ids.push_back("chunk_" + std::to_string(i));
        same += k < tops.size() && ids == tops[k];
    }
    ::pclose(pipe);
    if (times.empty()) return 0;
    std::printf("%llu chunks  numpy in-memory scan p50 %.1f ms p95 %.1f ms; the same top ten on %d of %zu questions\n",
                static_cast<unsigned long long>(n), percentile(times, 0.5), percentile(times, 0.95), same, times.size());
    return percentile(times, 0.5);
}

/// The parts of the bench to run (all when empty).
std::set<std::string> g_parts;
bool part(const std::string& name) { return g_parts.empty() || g_parts.count(name); }
bool text_parts() { return part("words") || part("articles") || part("long") || part("absent"); }

/// This run is the vector part's pass on one CPU (--one-cpu).
bool g_one_cpu = false;
/// The corpus this run was given, for the pass on one CPU.
std::string g_corpus;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

/// Keeps this process (and the programs it starts) on the first CPU it may use, and tells
/// numpy's BLAS to take one thread.
void keep_to_one_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                break;
            }
    }
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    ::setenv("OMP_NUM_THREADS", "1", 1);
}

/// A question of the text parts: its kind, its text, and the words the plain table is asked for.
struct Asked {
    std::string kind;
    std::string text;
    std::vector<std::string> plain_words;
    bool must_answer = false;  // see Question
};

/// The words of `words` that some chunk of the plain table holds.
std::vector<std::string> words_held(sqlite3* plain, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(plain, "SELECT 1 FROM plain WHERE plain MATCH ? LIMIT 1", -1, &s, nullptr);
        const std::string phrase = "\"" + w + "\"";
        sqlite3_bind_text(s, 1, phrase.data(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) out.push_back(w);
        sqlite3_finalize(s);
    }
    return out;
}

/// Times each question on the store and on the plain table, paired: asked again (the median of
/// `rounds` after one warm-up ask, as a process that keeps its store open asks), and asked first
/// (once, on a store and a plain table opened for it, their caches empty but the system's warm).
/// Prints a line per question and, per kind, p50 and p95 of each and their ratios.
void compare_questions(ds::SQLiteDataStore& store, sqlite3* plain, const std::string& store_path, const std::string& plain_path,
                       uint64_t n, int rounds, const std::vector<Asked>& asked) {
    struct Timed {
        double ours = 0, plain = 0, ours_first = 0, plain_first = 0;
        size_t plain_hits = 0;
        bool same = false;
    };
    std::map<std::string, std::vector<Timed>> by_kind;
    std::vector<std::string> kinds;
    std::printf("\n%llu chunks: text questions, asked again (median of %d rounds) and asked first, ms (load average %s)\n",
                static_cast<unsigned long long>(n), rounds, load_average().c_str());
    std::printf("  %-10s %-45s %9s %9s %9s %9s %6s %5s\n", "kind", "question", "ours", "plain", "ours 1st", "plain 1st",
                "plain#", "same");
    for (const Asked& a : asked) {
        Timed t;
        {
            ds::SQLiteDataStore fresh(store_path, "chunks", 30.0, /*read_only=*/true);
            auto t0 = Clock::now();
            fresh.search(a.text, 10);
            t.ours_first = ms_since(t0);
            Db fresh_plain = open_db(plain_path, SQLITE_OPEN_READONLY);
            exec(fresh_plain.get(), "PRAGMA cache_size=-16384");
            t0 = Clock::now();
            plain_search(fresh_plain.get(), Question{a.kind, a.plain_words, a.must_answer});
            t.plain_first = ms_since(t0);
        }
        std::vector<ds::ScoredChunk> hits;
        t.ours = time_ours(store, a.text, rounds, hits);
        const Question q{a.kind, a.plain_words, a.must_answer};
        t.plain = time_plain(plain, q, rounds);
        const PlainHits ph = plain_search(plain, q);
        t.plain_hits = ph.rowids.size();
        t.same = ph.rowids.size() == 10 && hits.size() == 10;
        for (size_t i = 0; t.same && i < 10; ++i) t.same = hits[i].chunk.id == "chunk_" + std::to_string(ph.rowids[i] - 1);
        const std::string shown = a.text.size() > 45 ? a.text.substr(0, 36) + "... (" + std::to_string(a.text.size() / 1024) + " KB)" : a.text;
        std::printf("  %-10s %-45s %9.2f %9.2f %9.2f %9.2f %6zu %5s\n", a.kind.c_str(), shown.c_str(), t.ours, t.plain, t.ours_first,
                    t.plain_first, t.plain_hits, t.plain_hits == 10 ? (t.same ? "yes" : "no") : "-");
        std::fflush(stdout);
        if (!by_kind.count(a.kind)) kinds.push_back(a.kind);
        by_kind[a.kind].push_back(t);
    }
    std::printf("%llu chunks by kind: p50 and p95 of ours over the plain table's, asked again | asked first\n",
                static_cast<unsigned long long>(n));
    for (const auto& kind : kinds) {
        std::vector<double> o, p, of, pf;
        int same = 0, comparable = 0;
        for (const Timed& t : by_kind[kind]) {
            o.push_back(t.ours), p.push_back(t.plain), of.push_back(t.ours_first), pf.push_back(t.plain_first);
            comparable += t.plain_hits == 10;
            same += t.plain_hits == 10 && t.same;
        }
        std::printf("  %-10s %2zu questions: p50 %8.2f / %8.2f = %5.2f  p95 %8.2f / %8.2f = %5.2f | p50 %5.2f p95 %5.2f; "
                    "the same top ten on %d of %d\n",
                    kind.c_str(), o.size(), percentile(o, 0.5), percentile(p, 0.5), percentile(o, 0.5) / percentile(p, 0.5),
                    percentile(o, 0.95), percentile(p, 0.95), percentile(o, 0.95) / percentile(p, 0.95),
                    percentile(of, 0.5) / percentile(pf, 0.5), percentile(of, 0.95) / percentile(pf, 0.95), same, comparable);
    }
    std::printf("  (ours matches each word's stem as a prefix, the plain table the word: their top tens may differ)\n");
}

void run_size(const Prose& prose, uint64_t n, const std::string& dir, int rounds, size_t dim, const std::string& python) {
    const std::string tag = std::to_string(n) + (dim ? "_v" + std::to_string(dim) : "");
    const std::string store_path = dir + "/store_" + tag + ".db", plain_path = dir + "/plain_" + tag + ".db";
    // Each is built once (a run of the vector part alone builds no plain table).
    const std::string store_done = dir + "/built_" + tag, plain_done = dir + "/built_plain_" + tag;
    const bool need_store = !stdfs::exists(store_done), need_plain = text_parts() && !stdfs::exists(plain_done);
    if (need_store || need_plain) {
        for (const auto& [p, needed] : {std::pair{store_path, need_store}, std::pair{plain_path, need_plain}})
            if (needed)
                for (const char* end : {"", "-wal", "-shm"}) stdfs::remove(p + end);
        build(prose, n, need_store ? store_path : "", need_plain ? plain_path : "", dim);
        if (need_store) std::ofstream(store_done) << "built\n";
        if (need_plain) std::ofstream(plain_done) << "built\n";
    }
    std::printf("\n%llu chunks: the store %.1f MB", static_cast<unsigned long long>(n), static_cast<double>(stdfs::file_size(store_path)) / 1e6);
    if (stdfs::exists(plain_path)) std::printf(", the plain table %.1f MB", static_cast<double>(stdfs::file_size(plain_path)) / 1e6);
    std::printf("\n");
    const auto qs = questions(prose, n);
    ds::SQLiteDataStore store(store_path, "chunks", 30.0, /*read_only=*/true);
    Db plain;
    if (text_parts()) {
        plain = open_db(plain_path, SQLITE_OPEN_READONLY);
        exec(plain.get(), "PRAGMA cache_size=-16384");
    }

    // Every text question beside the plain table asked for every word it holds (for a question
    // beside a word no chunk holds, the words some chunk holds: the plain table asked for all of
    // them answers nothing, which is no answer to compare with), by kind.
    std::vector<Asked> asked;
    if (part("words"))
        for (const auto& q : qs) asked.push_back({q.kind, q.text(), q.words});
    if (part("articles")) {
        for (const char* text : {"Pasal 12 ayat 3", "pasal 7", "Pasal 27 ayat (1)", "Pasal 45 ayat (2) sanksi pidana"})
            asked.push_back({"article", text, split_words(text)});
        const char* regulation[] = {"UU 11/2008 Pasal 5", "UU 3/2000 Pasal 12 ayat (2)", "UU 45/2042 Pasal 33",
                                    "UU 20/2017 Pasal 8 kewajiban"};
        for (const char* text : regulation) asked.push_back({"regulation", text, split_words(text)});
        // The same beside the plain table asked for the words some chunk holds, as for the absent
        // kind: no chunk holds "uu", and asked for it the plain table answers nothing at once.
        for (const char* text : regulation) asked.push_back({"reg held", text, words_held(plain.get(), split_words(text))});
        // And beside the plain table asked for every word and, where that answers fewer than ten,
        // for any of them: an answer of ten, as ours gives (the article's records, then the
        // records holding the most of the other words).
        for (const char* text : regulation) asked.push_back({"reg any", text, split_words(text), true});
    }
    if (part("long")) {
        // Distinct words of the store's vocabulary, and words no chunk holds.
        std::vector<std::string> vocabulary;
        std::set<std::string> seen;
        for (uint64_t i = 0; vocabulary.size() < 4000 && i < n; i += 7)
            for (const auto& w : split_words(prose.chunk(i)))
                if (vocabulary.size() < 4000 && seen.insert(w).second) vocabulary.push_back(w);
        for (size_t words : {250, 1000, 4000}) {
            const std::vector<std::string> these(vocabulary.begin(), vocabulary.begin() + std::min(words, vocabulary.size()));
            std::string text;
            for (const auto& w : these) text += (text.empty() ? "" : " ") + w;
            asked.push_back({"long", text, these});
        }
        for (size_t kb : {256, 1024}) {
            std::string text;
            for (uint64_t k = 0; text.size() < kb * 1024; ++k) {
                std::string w = "zq";
                for (uint64_t v = k; v; v /= 26) w += static_cast<char>('a' + v % 26);
                text += (text.empty() ? "" : " ") + w + "xv";
            }
            asked.push_back({"long", text, split_words(text)});
        }
    }
    if (part("absent")) {
        const auto common = prose.common_words(40);
        for (const std::string& base : {common[20], common[30] + " " + common[35], qs[0].text()})
            for (const char* extra : {"zzqxv", "\u00f1xqz\u00e9", "\u0432xqz\u0434", "na\u00efvezz"})
                asked.push_back({"absent", base + " " + extra, split_words(base)});
    }
    if (!asked.empty()) compare_questions(store, plain.get(), store_path, plain_path, n, rounds, asked);

    if (dim && part("vectors")) {
        auto embedder = std::make_shared<PseudoEmbedder>(dim);
        std::vector<double> vt, first;
        // Bytes this process has had read from the disk (not from the system's page cache).
        auto from_disk = [] {
            std::ifstream in("/proc/self/io");
            std::string key;
            long long value = 0;
            while (in >> key >> value)
                if (key == "read_bytes:") return static_cast<double>(value);
            return 0.0;
        };
        const double disk_before = from_disk();
        double disk_first = 0;
        std::vector<std::vector<std::string>> tops;
        double bytes = 0, rescored = 0, scanned = 0, coded = 0;
        for (const auto& q : qs) {
            auto t0 = Clock::now();
            store.search(q.text(), 10, embedder);
            // The first question of the process, and the one after it (the readers' caches
            // filled then), each alone.
            if (first.size() < 2) {
                first.push_back(ms_since(t0));
                disk_first = from_disk() - disk_before;
            }
            if (first.size() < 2) {
                t0 = Clock::now();
                store.search(q.text(), 10, embedder);
                first.push_back(ms_since(t0));
            }
            std::vector<double> t;
            std::vector<ds::ScoredChunk> hits;
            for (int r = 0; r < rounds; ++r) {
                t0 = Clock::now();
                hits = store.search(q.text(), 10, embedder);
                t.push_back(ms_since(t0));
            }
            const auto counts = ds::sqlite_detail::last_vector_scan_counts();
            bytes += static_cast<double>(counts.bytes_read);
            coded += static_cast<double>(counts.codes_scored);
            rescored += static_cast<double>(counts.scored_exactly);
            scanned += static_cast<double>(counts.vectors);
            vt.push_back(median(t));
            tops.emplace_back();
            for (const auto& h : hits) tops.back().push_back(h.chunk.id);
        }
        const size_t cpus = qavo::support::cpus::usable_cpus();
        std::printf("\n%llu chunks  on %zu CPU%s (load average %s)\n", static_cast<unsigned long long>(n), cpus, cpus == 1 ? "" : "s",
                    load_average().c_str());
        std::printf("%llu chunks  vector search (%zu dimensions) p50 %.1f ms p95 %.1f ms; the process's first question %.1f ms "
                    "(%.1f MB read from the disk, beyond the system's cache), its second %.1f ms\n",
                    static_cast<unsigned long long>(n), dim, percentile(vt, 0.5), percentile(vt, 0.95), first[0], disk_first / 1e6,
                    first[1]);
        std::printf("%llu chunks  per question (the last round) %.2f MB read from the store and %.1f MB of codes scored (the vectors "
                    "whole take %.1f MB), %.3f%% of the vectors scored exactly (%.1f of %.0f)\n",
                    static_cast<unsigned long long>(n), bytes / static_cast<double>(qs.size()) / 1e6,
                    coded / static_cast<double>(qs.size()) / 1e6,
                    static_cast<double>(n) * static_cast<double>(dim * sizeof(float)) / 1e6, 100 * rescored / std::max(1.0, scanned),
                    rescored / static_cast<double>(qs.size()), scanned / static_cast<double>(qs.size()));
        // Against what the machine allows: the codes one question scores over its time, beside a
        // sum of a large array by as many threads as the search took.
        const double one_thread = read_bandwidth(1), all_threads = cpus > 1 ? read_bandwidth(cpus) : one_thread;
        const double scored = coded / static_cast<double>(qs.size()) / (percentile(vt, 0.5) * 1e6);
        std::printf("%llu chunks  codes scored at %.1f GB/s (%s), %.0f%% of the %.1f GB/s at which %zu thread%s of this machine "
                    "sum a 512 MB array (%.1f GB/s on one thread)\n",
                    static_cast<unsigned long long>(n), scored, ds::sqlite_detail::VectorScorer(pseudo_embedding("", dim)).code_kernel(),
                    100 * scored / all_threads, all_threads, cpus, cpus == 1 ? "" : "s", one_thread);
        // Every answer against the exact ranking in float64 of every vector.
        const auto exact = exact_tops(dir, tag, n, dim, qs);
        int same = 0;
        for (size_t k = 0; k < qs.size(); ++k) {
            if (tops[k] == exact[k]) {
                ++same;
                continue;
            }
            std::printf("  question %zu: the store's top ten", k);
            for (const auto& id : tops[k]) std::printf(" %s", id.c_str());
            std::printf("; the exact ranking's");
            for (const auto& id : exact[k]) std::printf(" %s", id.c_str());
            std::printf("\n");
        }
        std::printf("%llu chunks  the same top ten as the exact float64 ranking on %d of %zu questions\n",
                    static_cast<unsigned long long>(n), same, qs.size());
        if (!g_one_cpu) {
            Db db = open_db(store_path, SQLITE_OPEN_READONLY);
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db.get(), "SELECT sum(length(codes)) FROM chunks_fts_vector_codes", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                std::printf("%llu chunks  the vectors' codes take %.1f MB of the store's %.1f MB\n", static_cast<unsigned long long>(n),
                            static_cast<double>(sqlite3_column_int64(s, 0)) / 1e6,
                            static_cast<double>(stdfs::file_size(store_path)) / 1e6);
            sqlite3_finalize(s);
        }
        if (const double numpy = numpy_scan(dir, tag, n, dim, qs, tops, rounds, python))
            std::printf("%llu chunks  p50 of the vector search over numpy's: %.2f\n", static_cast<unsigned long long>(n),
                        percentile(vt, 0.5) / numpy);
        std::fflush(stdout);
        if (!g_one_cpu) {
            // The same pass again in a process of its own kept to one CPU, as the library reads
            // the CPUs it may use once.
            const std::string command = "'" + stdfs::read_symlink("/proc/self/exe").string() + "' --one-cpu --parts vectors --sizes " + std::to_string(n) + " --dir '" + dir +
                                        "' --rounds " + std::to_string(rounds) + " --vectors " + std::to_string(dim) + " --corpus '" +
                                        g_corpus + "' --python '" + python + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "search_bench: the pass on one CPU failed\n");
        }
    }
}

/// --hits: --ask also prints each question's answer, its ids and scores.
bool g_show_hits = false;

/// The questions `asks` put to the store and the plain table of `n` chunks built before in `dir`,
/// each timed as the parts above time theirs: for a closer look at one question (under a
/// profiler, say: its search runs `rounds` times after one warm-up, the plain table's too).
void ask(uint64_t n, const std::string& dir, int rounds, const std::vector<std::string>& asks) {
    const std::string store_path = dir + "/store_" + std::to_string(n) + ".db";
    const std::string plain_path = dir + "/plain_" + std::to_string(n) + ".db";
    if (!stdfs::exists(store_path) || !stdfs::exists(plain_path))
        throw std::runtime_error("no store of " + std::to_string(n) + " chunks in " + dir + ": run the bench there first");
    ds::SQLiteDataStore store(store_path, "chunks", 30.0, /*read_only=*/true);
    Db plain = open_db(plain_path, SQLITE_OPEN_READONLY);
    exec(plain.get(), "PRAGMA cache_size=-16384");
    std::printf("%llu chunks (load average %s)\n", static_cast<unsigned long long>(n), load_average().c_str());
    for (const auto& text : asks) {
        std::vector<ds::ScoredChunk> hits;
        double cpu = 0;
        const double ours = time_ours(store, text, rounds, hits, &cpu);
        const double plain_t = time_plain(plain.get(), Question{"ask", split_words(text)}, rounds);
        std::printf("  %-45s ours %9.3f ms (processor %.3f)  plain %9.3f ms  %6.2fx  %zu hits\n", text.c_str(), ours, cpu,
                    plain_t, ours / plain_t, hits.size());
        if (g_show_hits)
            for (const auto& h : hits) std::printf("    %s %.17g\n", h.chunk.id.c_str(), h.score);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> sizes{100000, 1000000};
    std::string dir, corpus = QAVO_CORPUS_DEFAULT, python = "python3";
    int rounds = 3;
    size_t dim = 0;
    std::vector<std::string> asks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--sizes") {
            sizes.clear();
            std::stringstream ss(value());
            for (std::string s; std::getline(ss, s, ',');) sizes.push_back(std::stoull(s));
        } else if (a == "--dir") dir = value();
        else if (a == "--rounds") rounds = std::max(1, std::stoi(value()));
        else if (a == "--vectors") dim = std::stoul(value());
        else if (a == "--corpus") corpus = value();
        else if (a == "--python") python = value();
        else if (a == "--one-cpu") g_one_cpu = true;
        else if (a == "--ask") asks.push_back(value());
        else if (a == "--hits") g_show_hits = true;
        else if (a == "--parts") {
            std::stringstream ss(value());
            for (std::string s; std::getline(ss, s, ',');) g_parts.insert(s);
        }
        else {
            std::fprintf(stderr, "usage: search_bench [--sizes N,...] [--dir DIR] [--rounds N] [--vectors DIM] [--corpus PATH] [--python PYTHON] [--parts words,articles,long,absent,vectors] [--one-cpu] [--ask QUESTION]... [--hits]\n");
            return 2;
        }
    }
    if (!asks.empty()) {
        try {
            for (uint64_t n : sizes) ask(n, dir, rounds, asks);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "search_bench: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (g_one_cpu) keep_to_one_cpu();
    g_corpus = corpus;
    const bool temporary = dir.empty();
    if (temporary) dir = qavo::support::fs::make_temp_dir("qavo_search_bench");
    stdfs::create_directories(dir);
    try {
        Prose prose(corpus);
        for (uint64_t n : sizes) run_size(prose, n, dir, rounds, dim, python);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "search_bench: %s\n", e.what());
        if (temporary) qavo::support::fs::remove_all(dir);
        return 1;
    }
    if (temporary) qavo::support::fs::remove_all(dir);
    return 0;
}
