// vodoziv: ingest files and folders into a searchable SQLite index, and search it.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host.hpp"
#include "platform/qavo_datastore/errors.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "walk.hpp"
#include "warnings.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "support/system/cpus.hpp"
#include "support/ids/ids.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/memory.hpp"
#include "support/json/pyfmt.hpp"
#include "support/net/url.hpp"

namespace {

// The help: each command's synopsis, a few lines of what it does and a line per option; the
// rest is in docs/host.md. Plain `vodoziv --help` gives both commands'.
constexpr const char* kIngestSynopsis = "  vodoziv ingest FILE|FOLDER... --store PATH [options]\n";
constexpr const char* kSearchSynopsis = "  vodoziv search PATH QUERY... [options]\n";
constexpr const char* kOtherSynopsis =
    "  vodoziv [ingest | search] --help\n"
    "  vodoziv help [ingest | search]\n"
    "  vodoziv --version\n";
constexpr const char* kIngestText =
    "ingest  reads each FILE (PDF, DOCX, PPTX, XLSX, CSV/TSV, HTML, JSON, text) and each FOLDER\n"
    "        (walked recursively, hidden entries left out), cuts them into chunks and writes them\n"
    "        into the SQLite store at PATH; a file unchanged since the store read it is not read\n"
    "        again. Exit status 1 when a file failed or a FILE named here was skipped, 2 for a\n"
    "        wrong command line, 128 + the signal when Ctrl-C or SIGTERM stopped it.\n"
    "  --store PATH            the store to write (made when absent)\n"
    "  --jobs N                prepare files on N workers (default: the cores)\n"
    "  --index NAME            the index to write in the store (default: chunks)\n"
    "  --embeddings URL        store vectors too, from this OpenAI-compatible endpoint\n"
    "  --embedding-model NAME  the endpoint's model (default: text-embedding-3-small)\n"
    "  --prune                 remove the chunks of files gone from a FOLDER since it was ingested\n"
    "  --regulation            read each file as an Indonesian regulation PDF, a chunk an article\n"
    "  --graph URL             with --regulation: write the regulation graph into Neo4j at URL\n"
    "  --azure-endpoint URL    with --regulation: read scans through Azure AI Document Intelligence\n"
    "  -v, --verbose           list every warning, every skipped file and each text's encoding\n";
constexpr const char* kSearchText =
    "search  prints the chunks of the store at PATH that best answer QUERY (the words after PATH),\n"
    "        with file, page and heading context: chunks holding all of its words first, an\n"
    "        article it names (\"Pasal 27 ayat (1)\") before them.\n"
    "  --limit N               print at most N chunks (default: 5)\n"
    "  --index NAME            the index to search (default: chunks)\n"
    "  --embeddings URL        rank by the vectors of this OpenAI-compatible endpoint instead\n"
    "  --embedding-model NAME  the endpoint's model (default: text-embedding-3-small)\n";

constexpr const char* kOptionsText =
    "  -h, --help              this help\n"
    "\nOptions go anywhere after the command, a value after a space or '=' (--store=my.db); '--'\n"
    "ends them (a FILE or word of QUERY that starts with '-' goes after it). Keys come from\n"
    "VODOZIV_EMBEDDINGS_API_KEY and VODOZIV_AZURE_KEY. docs/host.md tells the rest.\n";

/// The help of `command` ("ingest", "search"), or of both for any other.
std::string usage(const std::string& command) {
    if (command == "ingest") return std::string("usage:\n") + kIngestSynopsis + "\n" + kIngestText + kOptionsText;
    if (command == "search") return std::string("usage:\n") + kSearchSynopsis + "\n" + kSearchText + kOptionsText;
    return std::string("usage:\n") + kIngestSynopsis + kSearchSynopsis + kOtherSynopsis + "\n" + kIngestText + "\n" +
           kSearchText + kOptionsText;
}

/// The signal that first asked the host to stop (SIGINT, SIGTERM), or 0; and how many did.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_stops{0};

/// Said on standard error when the first and the second signal come (from the signal handler:
/// one write each), so that a stop is seen to be taken while the files in hand are finished.
constexpr char kStopping[] =
    "vodoziv: stopping once the files in hand are written; a second Ctrl-C stops now\n";
constexpr char kStoppingNow[] =
    "vodoziv: stopping now: the write under way is finished and nothing further is written; "
    "a third Ctrl-C ends the process at once\n";

/// Writes `text` (a constant) to standard error from a signal handler.
template <size_t N>
void say_from_handler(const char (&text)[N]) {
#ifdef _WIN32
    (void)_write(2, text, N - 1);
#else
    const ssize_t written = ::write(STDERR_FILENO, text, N - 1);
    (void)written;
#endif
}

/// The first SIGINT or SIGTERM asks the ingest to stop after the files in hand; a second stops
/// it now, after the write under way, and leaves the store closed; a third ends the process at
/// once (the store stays whole: a file's write is one transaction).
extern "C" void on_stop_signal(int sig) {
    int expected = 0;
    g_stop_signal.compare_exchange_strong(expected, sig);
    const int stops = g_stops.fetch_add(1) + 1;
    if (stops == 1) {
        say_from_handler(kStopping);
    } else if (stops == 2) {
        say_from_handler(kStoppingNow);
    } else {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

bool stop_requested() { return g_stops.load() != 0; }
bool stop_now() { return g_stops.load() >= 2; }

/// A usage error: the reason, and where the help is (not the help itself, which would push the
/// reason off the screen). Answers the exit status 2.
int usage_error(const std::string& message, const std::string& command = "") {
    const std::string help =
        command == "ingest" || command == "search" ? "vodoziv " + command + " --help" : "vodoziv --help";
    std::cerr << "vodoziv: " << message << "\nTry '" << help << "'." << std::endl;
    return 2;
}

/// An option of the commands: its name, whether a value goes with it, and which commands take it.
struct OptionSpec {
    const char* name;
    bool takes_value;
    bool ingest;
    bool search;
};

constexpr OptionSpec kCommandOptions[] = {
    {"--store", true, true, false},          {"--jobs", true, true, false},
    {"--embeddings", true, true, true},      {"--embedding-model", true, true, true},
    {"--index", true, true, true},           {"--limit", true, false, true},
    {"--regulation", false, true, false},    {"--graph", true, true, false},
    {"--azure-endpoint", true, true, false}, {"--verbose", false, true, false},
    {"--prune", false, true, false},
};

/// The option `name` stands for ("-v" is "--verbose"), or null for none of either command's.
const OptionSpec* option_named(const std::string& name) {
    const std::string full = name == "-v" ? "--verbose" : name;
    for (const OptionSpec& option : kCommandOptions)
        if (full == option.name) return &option;
    return nullptr;
}

/// True for a word that is an option of either command as written ("--jobs", "--jobs=2", "-v",
/// "--help", "--").
bool is_option_word(const std::string& word) {
    if (word == "--" || word == "-h" || word == "--help") return true;
    return option_named(word.rfind("--", 0) == 0 ? word.substr(0, word.find('=')) : word) != nullptr;
}

bool takes(const OptionSpec& option, const std::string& command) {
    return command == "ingest" ? option.ingest : command == "search" ? option.search : false;
}

/// The options a command takes, for the nearest one a mistyped option is told.
std::vector<std::string> known_options(const std::string& command) {
    if (command != "ingest" && command != "search") return {"--help", "--version"};
    std::vector<std::string> names;
    for (const OptionSpec& option : kCommandOptions)
        if (takes(option, command)) names.emplace_back(option.name);
    names.emplace_back("--help");
    return names;
}

/// Short options that other tools give a meaning this host gives a long option: `-n` and `-k`
/// for how many answers (head -n, a search's top k), `-m` for a model.
constexpr std::pair<char, const char*> kShortMeanings[] = {{'n', "--limit"}, {'k', "--limit"}, {'m', "--embedding-model"}};

/// The option of `command` that `name` most likely meant: for a short option, the one other
/// tools mean by it (`-n`: --limit) or the one whose name starts with its letter (`-j`: --jobs);
/// the one named with a dash too few ("-store"), or the nearest in spelling ("--stor"); "" for
/// none.
std::string nearest_option(const std::string& name, const std::string& command) {
    const std::vector<std::string> options = known_options(command);
    auto known = [&](const std::string& option) { return std::find(options.begin(), options.end(), option) != options.end(); };
    if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
        for (const auto& [letter, meant] : kShortMeanings)
            if (letter == name[1] && known(meant)) return meant;
        for (const std::string& option : options)
            if (option[2] == name[1]) return option;
    }
    const std::string spelled = name.rfind("--", 0) == 0 ? name : "-" + name;
    if (known(spelled)) return spelled;
    return qavo::support::nearest_name(spelled, options);
}

/// "unknown option --stor; did you mean --store?"; for a word with one '-' and no option near
/// it ("-notes.txt"), how a file or word that starts with '-' is given instead.
std::string unknown_option(const std::string& option, const std::string& command) {
    std::string text = "unknown option " + option;
    // Only the name before an "=" counts ("--stor=x.db").
    const std::string nearest = nearest_option(option.substr(0, option.find('=')), command);
    if (!nearest.empty()) return text + "; did you mean " + nearest + "?";
    if (option.rfind("--", 0) == 0) return text;
    if (command == "ingest") text += " (a FILE or FOLDER whose name starts with '-' goes after '--')";
    if (command == "search") text += " (a word of QUERY that starts with '-' goes after '--')";
    return text;
}

/// `text` as a whole number in decimal ("2", "-1"; not "2x", " 2", "+2" or "2.5"), if it is one.
std::optional<long long> whole_number(const std::string& text) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
    return n;
}

/// `text` about the word `spelled` where a command was expected, with the command it most likely
/// meant ("unknown command 'serach'; did you mean search?").
std::string with_nearest_command(std::string text, const std::string& spelled) {
    const std::string nearest = qavo::support::nearest_name(spelled, {"ingest", "search"});
    if (!nearest.empty()) text += "; did you mean " + nearest + "?";
    return text;
}

/// What the command line asks for.
struct Options {
    std::string command;
    std::vector<std::string> positional;  // files and folders to ingest; the store and query to search
    vodoziv::StoreOptions store;
    vodoziv::CloudLoaderOptions cloud;
    long long limit = 5;
    bool regulation = false;
    bool prune = false;
    bool verbose = false;
    unsigned jobs = static_cast<unsigned>(qavo::support::cpus::usable_cpus());
};

/// Reads the command line (without the program's name) into `out`. Answers the exit status when
/// the program ends here (help asked for, or a usage error told), nothing when it goes on.
std::optional<int> parse_options(const std::vector<std::string>& args, Options& out) {
    if (args.empty()) {
        std::cerr << usage("");
        return 2;
    }
    if (args[0] == "-h" || args[0] == "--help") {
        std::cout << usage("");
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::cout << "vodoziv " << VODOZIV_VERSION << std::endl;
        return 0;
    }
    // "-v" before the command is taken as after it ("vodoziv -v ingest ...").
    if ((args[0] == "-v" || args[0] == "--verbose") && args.size() > 1 && (args[1] == "ingest" || args[1] == "search")) {
        std::vector<std::string> moved{args[1], args[0]};
        moved.insert(moved.end(), args.begin() + 2, args.end());
        return parse_options(moved, out);
    }
    // "help" and "help COMMAND" are the help, as other tools of many commands take them.
    if (args[0] == "help") {
        if (args.size() == 1 || args[1] == "-h" || args[1] == "--help") {
            std::cout << usage("");
            return 0;
        }
        if (args[1] == "ingest" || args[1] == "search") {
            std::cout << usage(args[1]);
            return 0;
        }
        if (args.size() > 2) return usage_error("help takes one command: vodoziv help [ingest | search]");
        return usage_error(with_nearest_command("no help on '" + args[1] + "': the commands are ingest and search", args[1]));
    }
    out.command = args[0];
    if (out.command == "-v" || out.command == "--verbose")
        return usage_error(out.command + " goes with a command: vodoziv ingest FILE... --store PATH " + out.command);
    if (out.command != "ingest" && out.command != "search") {
        if (out.command.rfind("-", 0) == 0) return usage_error(unknown_option(out.command, ""));
        return usage_error(with_nearest_command("unknown command '" + out.command + "'", out.command));
    }
    // Asked for, the command's help goes before anything else on the line is checked.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << usage(out.command);
            return 0;
        }
    auto fail = [&](const std::string& message) { return usage_error(message, out.command); };
    vodoziv::StoreOptions& store = out.store;
    std::string embeddings_url, model, graph_url, azure_endpoint;
    bool options_ended = false;
    std::set<std::string> given;  // an option that takes one value takes it once
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An operand: anything after "--", and "-" itself, as on other command lines.
        if (options_ended || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" or "--name value"; a short option takes no "=".
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, equals);
        // The store a search reads is its first word, not an option as for ingest.
        if (out.command == "search" && (name == "--store" || name == "-s"))
            return fail("search takes the store as its first word, not " + name + ": vodoziv search PATH QUERY...");
        const OptionSpec* option = option_named(name);
        if (option == nullptr) return fail(unknown_option(a, out.command));
        if (!takes(*option, out.command))
            return fail(out.command + " takes no " + name + " (an option of " +
                        (out.command == "ingest" ? "search" : "ingest") + ")");
        if (!option->takes_value) {
            if (equals != std::string::npos) return fail(name + " takes no value");
            if (name == "--regulation") out.regulation = true;
            else if (name == "--prune") out.prune = true;
            else out.verbose = true;
            continue;
        }
        std::string v;
        if (equals != std::string::npos) {
            v = a.substr(equals + 1);
        } else {
            // An option where its value should be is a value forgotten, not a path that looks so.
            if (i + 1 >= args.size() || is_option_word(args[i + 1])) return fail(name + " needs a value");
            v = args[++i];
        }
        if (v.empty()) return fail(name + " needs a value");
        if (!given.insert(name).second) return fail(name + " is given twice; it takes one value");
        if (name == "--store") store.path = v;
        else if (name == "--embeddings") embeddings_url = v;
        else if (name == "--embedding-model") model = v;
        else if (name == "--index") store.index_name = v;
        else if (name == "--graph") graph_url = v;
        else if (name == "--azure-endpoint") azure_endpoint = v;
        else if (name == "--jobs") {
            const std::optional<long long> n = whole_number(v);
            if (!n) return fail("--jobs needs a number");
            if (*n <= 0 || *n > 1024) return fail("--jobs must be between 1 and 1024");
            out.jobs = static_cast<unsigned>(*n);
        } else {  // --limit
            const std::optional<long long> n = whole_number(v);
            if (!n) return fail("--limit needs a number");
            if (*n <= 0) return fail("--limit must be greater than 0");
            out.limit = *n;
        }
    }
    if (std::string problem = vodoziv::index_name_problem(store.index_name); !problem.empty()) return fail(problem);
    // A model without an endpoint would be ignored: the chunks would go without vectors.
    if (!model.empty() && embeddings_url.empty()) return fail("--embedding-model goes with --embeddings");
    if (!embeddings_url.empty()) {
        if (!qavo::support::url::is_http_url(embeddings_url))
            return fail("--embeddings needs an http:// or https:// URL, not '" +
                        vodoziv::cut_error_text(embeddings_url, 200) + "'");
        vodoziv::EmbeddingOptions e;
        e.url = embeddings_url;
        if (!model.empty()) e.model = model;
        if (const char* key = std::getenv("VODOZIV_EMBEDDINGS_API_KEY")) e.api_key = key;
        store.embeddings = e;
    }

    if (!graph_url.empty() || !azure_endpoint.empty()) {
        const char* name = graph_url.empty() ? "--azure-endpoint" : "--graph";
        if (!out.regulation) return fail(std::string(name) + " goes with ingest --regulation");
        for (const auto& [option, url] : {std::pair<const char*, std::string>{"--graph", graph_url},
                                          std::pair<const char*, std::string>{"--azure-endpoint", azure_endpoint}})
            if (!url.empty() && !qavo::support::url::is_http_url(url))
                return fail(std::string(option) + " needs an http:// or https:// URL, not '" +
                            vodoziv::cut_error_text(url, 200) + "'");
        if (!graph_url.empty()) store.graph = vodoziv::GraphOptions{graph_url};
    }
    if (!azure_endpoint.empty()) {
        const char* key = std::getenv("VODOZIV_AZURE_KEY");
        if (!key || !*key) return fail("--azure-endpoint needs the key in VODOZIV_AZURE_KEY");
        out.cloud.azure_endpoint = azure_endpoint;
        out.cloud.azure_key = key;
    }
    return std::nullopt;
}

/// The address space the host needs, past what it takes when it starts, to read a small file:
/// the memory set aside for unwinding after an allocation fails (32 MB), its threads' stacks,
/// the libraries' first allocations, the store. A small text needs some 72 MB on one worker and
/// 80 MB on eight (measured); with less, every file would fail, and the host refuses instead.
constexpr size_t kLeastAddressSpace = size_t{96} << 20;

std::string megabytes(size_t bytes) {
    return qavo::support::pyfmt::format("%d MB", {static_cast<long long>(bytes >> 20)});
}

/// Under an address-space limit (`ulimit -v`), what keeps the host from starting, or "": too
/// little room left, or the libraries it readies on first use (libcrypto's digests, libmagic's
/// database) failing for want of memory. Found here, it is one clear line; found half way
/// through a library's start-up, it would be a misleading error on every file, or a crash.
std::string start_up_memory_problem() {
    const std::optional<size_t> left = qavo::support::address_space_left();
    if (!left) return "";
    const std::string limit = "the address-space limit (ulimit -v) leaves " + megabytes(*left) +
                              " after start-up, and the host needs at least " + megabytes(kLeastAddressSpace);
    if (*left < kLeastAddressSpace) return limit;
    try {
        (void)qavo::support::ids::sha256_hex("");
        (void)qavo_vodoziv::loader::image::mime_type_of_buffer("");
    } catch (const std::bad_alloc&) {
        return limit;
    }
    return "";
}

/// True for a failure to start a thread for want of memory or of room for its stack.
bool out_of_threads(const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
}

/// `vodoziv ingest`: every input into the store, one line a file and a summary; the exit status
/// says whether a file failed or a signal stopped the run.
int run_ingest(Options& options) {
    vodoziv::StoreOptions& store = options.store;
    if (store.path.empty()) return usage_error("ingest needs --store PATH", "ingest");
    if (options.positional.empty()) return usage_error("ingest needs at least one FILE or FOLDER", "ingest");
    const bool folder_given = std::any_of(options.positional.begin(), options.positional.end(), [](const std::string& input) {
        std::error_code ec;
        return std::filesystem::is_directory(input, ec);
    });
    if (options.prune && !folder_given)
        return usage_error("--prune goes with a FOLDER: it removes the chunks of files gone from the folders given",
                           "ingest");
    // The store is checked before any file is read: a wrong --store fails at once.
    if (std::string problem = vodoziv::store_problem(store); !problem.empty()) {
        std::cerr << "vodoziv: --store " << store.path << ": " << problem << std::endl;
        return 1;
    }
    if (std::string problem = start_up_memory_problem(); !problem.empty()) {
        std::cerr << "vodoziv: out of memory: " << problem << std::endl;
        return 1;
    }
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    qavo::support::set_interrupt_check(stop_requested);
    store.stop_now = stop_now;
    std::vector<vodoziv::InputFile> files = vodoziv::expand_inputs(options.positional, store.path);
    // A running count with the time left, for inputs too large to watch line by line.
    const bool counting = files.size() >= 20;
    const bool verbose = options.verbose;
    // The time left is told from the pace of the files written after the first, whose time
    // holds the start-up and the workers' head start, once that pace has been seen for a while.
    std::optional<std::chrono::steady_clock::time_point> first_written;
    std::mutex output;
    store.on_progress = [&](const std::string& message) {
        std::lock_guard lock(output);
        std::cerr << message << std::endl;
    };
    auto report = [&](const vodoziv::FileReport& r, size_t done) {
        // Skipped files of a folder walk only count, unless asked for.
        if (r.skipped() && r.walked && !verbose) return;
        std::string line = vodoziv::progress_line(r, verbose);
        std::lock_guard lock(output);
        if (counting) {
            const auto now = std::chrono::steady_clock::now();
            if (!first_written) first_written = now;
            const double paced = std::chrono::duration<double>(now - *first_written).count();
            std::string left;
            if (done >= 3 && paced >= 1.0) {
                const double seconds = paced / static_cast<double>(done - 1) * static_cast<double>(files.size() - done);
                left = ", " + std::to_string(static_cast<long long>(seconds + 0.5)) + " s left";
            }
            line = "[" + std::to_string(done) + "/" + std::to_string(files.size()) + left + "] " + line;
        }
        (r.failed() || r.graph_failed ? std::cerr : std::cout) << line << std::endl;
    };
    // What the store holds under the folders given that is gone from disk: told, and with
    // --prune removed along with the run's last write.
    const std::vector<vodoziv::GoneFolder> gone =
        folder_given ? vodoziv::gone_files(options.positional, vodoziv::kept_stamps(store)) : std::vector<vodoziv::GoneFolder>();
    vodoziv::Pruning pruning;
    if (options.prune)
        for (const vodoziv::GoneFolder& folder : gone)
            for (const vodoziv::GoneFile& file : folder.files) pruning.file_ids.push_back(file.file_id);
    size_t unwritten = 0;  // read, and not written for a stop
    std::vector<vodoziv::FileReport> reports =
        options.regulation
            ? vodoziv::ingest_regulation_files(files, store, options.jobs, report, options.cloud, &pruning, &unwritten)
            : vodoziv::ingest_files(files, store, options.jobs, report, &pruning, &unwritten);
    const int sig = g_stop_signal.load();
    for (const vodoziv::GoneFolder& folder : gone) {
        using vodoziv::GoneOutcome;
        const GoneOutcome outcome = !options.prune           ? GoneOutcome::kept
                                    : pruning.removed        ? GoneOutcome::removed
                                    : pruning.error.empty()  ? GoneOutcome::stopped
                                                             : GoneOutcome::failed;
        (outcome == GoneOutcome::failed ? std::cerr : std::cout)
            << vodoziv::gone_lines(folder, outcome, pruning.error) << std::endl;
    }
    if (!pruning.graph_error.empty())
        std::cerr << "vodoziv: the regulation graph of a file gone from disk could not be removed: "
                  << vodoziv::cut_error_text(pruning.graph_error, vodoziv::kMaxErrorBytes) << std::endl;
    std::cout << vodoziv::summary_line(reports, store, sig != 0, unwritten) << std::endl;
    if (sig != 0) {
        std::cerr << "vodoziv: " << vodoziv::stop_line(sig == SIGINT ? "SIGINT" : "SIGTERM", reports.size(), files.size(), unwritten)
                  << std::endl;
        return 128 + sig;
    }
    // A file that failed counts, and so does a file the caller named that was not read (an
    // image, no text, not a PDF on the regulation road), since the caller asked for it by name;
    // what a folder walk skips only counts in the summary, as does a file named twice and an
    // empty file, which holds nothing to read, and the store itself (`ingest * --store my.db`).
    bool failed = !pruning.error.empty() || !pruning.graph_error.empty() || std::any_of(reports.begin(), reports.end(), [](const vodoziv::FileReport& r) {
        return r.failed() || r.graph_failed ||
               (r.skipped() && !r.walked && r.skip_kind != "repeat" && r.skip_kind != "empty" && r.skip_kind != "store");
    });
    return failed ? 1 : 0;
}

/// `vodoziv search`: the best chunks for the query, or the reason there are none.
int run_search(Options& options) {
    if (options.positional.size() < 2) return usage_error("search needs PATH and QUERY", "search");
    vodoziv::StoreOptions& store = options.store;
    store.path = options.positional[0];
    // The words after PATH are the query, quoted or not.
    std::string query;
    for (size_t i = 1; i < options.positional.size(); ++i) query += (i > 1 ? " " : "") + options.positional[i];
    // A warning of the store's (a record it left out) goes to standard error as "warning: ...".
    vodoziv::WarningRouter router;
    try {
        auto hits = vodoziv::search(store, query, options.limit);
        if (hits.empty()) {
            std::cout << "no matching chunks";
            // A question of function words alone finds them anywhere or nowhere: say why.
            const std::vector<std::string> common =
                store.embeddings ? std::vector<std::string>()
                                 : qavo::platform::qavo_datastore::sqlite_detail::stop_words_only(query);
            for (size_t i = 0; i < common.size(); ++i) std::cout << (i ? ", " : ": ") << common[i];
            if (!common.empty())
                std::cout << (common.size() == 1 ? " is a word" : " are words")
                          << " too common to search by; ask with a word of what you look for";
            std::cout << std::endl;
        }
        for (size_t i = 0; i < hits.size(); ++i) std::cout << vodoziv::format_hit(i + 1, hits[i]);
        return 0;
    } catch (const qavo::platform::qavo_datastore::StoreDamagedError& e) {
        std::cerr << "vodoziv: " << e.what() << std::endl;  // whole: it ends with what to do
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vodoziv: " << vodoziv::cut_error_text(e.what(), vodoziv::kMaxErrorBytes) << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Each file's failures are its own lines; what fails outside any file (memory for the
    // list of files, a thread the run needs) ends the run with one line and status 1.
    try {
        qavo::support::fit_allocator_to_address_space_limit();
        Options options;
        if (std::optional<int> done = parse_options(std::vector<std::string>(argv + 1, argv + argc), options))
            return *done;
        return options.command == "ingest" ? run_ingest(options) : run_search(options);
    } catch (const std::bad_alloc&) {
        std::cerr << "vodoziv: out of memory" << std::endl;
    } catch (const std::system_error& e) {
        if (out_of_threads(e))
            std::cerr << "vodoziv: out of memory: cannot start a thread (" << e.what() << ")" << std::endl;
        else
            std::cerr << "vodoziv: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "vodoziv: " << e.what() << std::endl;
    }
    return 1;
}
