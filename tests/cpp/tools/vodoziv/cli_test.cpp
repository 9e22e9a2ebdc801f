// The command-line host run as a user runs it, on temporary folders: what search finds first,
// what ingest reports and the exit status it answers.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "run_vodoziv.hpp"
#include "support/system/process.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using qavo::support::process::RunResult;

using vodoziv_test::vodoziv;

using qavo::testing::write_file;

/// The file name and score of each hit line ("1. name, page 2 - Title  (score 1.234)").
std::vector<std::pair<std::string, double>> hits_of(const std::string& out) {
    std::vector<std::pair<std::string, double>> hits;
    static const std::regex line(R"(^\d+\. ([^,\n]+?)(?:, pages? [0-9-]+)?(?: - [^\n]*?)?  \(score (-?[0-9.]+)\)$)");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) hits.emplace_back(m[1], std::stod(m[2]));
    }
    return hits;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sample_regulation() { return qavo::testing::source_dir() + "/samples/UU_11_2008_ITE.pdf"; }

}  // namespace

TEST(VodozivCli, SearchRanksChunksHoldingEveryWordFirst) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    // Each file stands for a trap the query words set: function words, "and", an inflection.
    write_file(docs + "/diverter.txt",
          "First-flush diverter\n\nA first-flush diverter sends the first rain off the roof away from the tank, so "
          "that dust and leaves never reach the stored water.\n");
    write_file(docs + "/slides.txt",
          "Why we do what we do\n\nWe do what we do because we care about what we do and what it does for you. "
          "What we do is what we do.\n");
    write_file(docs + "/pump.txt", "Pump placement\n\nKeep the pump indoors through the winter, away from frost.\n");
    write_file(docs + "/and.txt", "And so on\n\nAnd then and again and so on and on and on, and the pump hums.\n");
    write_file(docs + "/indoors.txt", "Storage\n\nHoses are kept indoors.\n");
    write_file(docs + "/drain.txt", "Autumn\n\nThe tank was drained in October before the first frost.\n");
    const std::string store = dir.file("index.db");
    RunResult ingest = vodoziv({"ingest", docs, "--store", store, "--jobs", "2"});
    ASSERT_EQ(ingest.exit_code, 0) << ingest.out << ingest.err;

    struct Case {
        std::vector<std::string> query;  // as the shell hands the words over
        std::string first;
    } cases[] = {
        {{"What does a first-flush diverter do"}, "diverter.txt"},
        {{"pump", "AND", "indoors"}, "pump.txt"},  // unquoted: the words after PATH are the query
        {{"draining"}, "drain.txt"},                // the stem finds "drained"
        {{"where", "are", "hoses", "kept"}, "indoors.txt"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"search", store};
        args.insert(args.end(), c.query.begin(), c.query.end());
        RunResult r = vodoziv(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto hits = hits_of(r.out);
        ASSERT_FALSE(hits.empty()) << r.out;
        EXPECT_EQ(hits[0].first, c.first) << r.out;
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_GT(hits[i].second, 0.0005) << r.out;  // printed scores are never 0.000
            if (i) {
                EXPECT_GE(hits[i - 1].second, hits[i].second) << r.out;
            }
        }
    }
    // The chunk holding both words outranks the one holding "pump" many times beside "and".
    auto both = hits_of(vodoziv({"search", store, "pump AND indoors", "--limit", "3"}).out);
    ASSERT_GE(both.size(), 2u);
    EXPECT_GE(both[0].second, both[1].second + 0.5);

    // A question of function words alone is asked as it stands; where no chunk holds them, the
    // answer says why, and a question with a word of its own is only told that nothing matched.
    EXPECT_EQ(hits_of(vodoziv({"search", store, "what", "the"}).out)[0].first, "slides.txt");
    struct Empty {
        std::vector<std::string> query;
        std::string out;
    } empties[] = {
        {{"yang", "dan", "Yang"}, "no matching chunks: yang, dan are words too common to search by; ask with a word "
                                  "of what you look for\n"},
        {{"itu?"}, "no matching chunks: itu is a word too common to search by; ask with a word of what you look for\n"},
        {{"snow", "yang"}, "no matching chunks\n"},
        {{"salju", "Ã©tÃ©"}, "no matching chunks\n"},
    };
    for (const auto& c : empties) {
        std::vector<std::string> args{"search", store};
        args.insert(args.end(), c.query.begin(), c.query.end());
        RunResult r = vodoziv(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(VodozivCli, SearchOpensTheStoreReadOnlyAndNamesItsIndexes) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    const std::string store = dir.file("index.db");
    ASSERT_EQ(vodoziv({"ingest", dir.file("a.txt"), "--store", store, "--index", "notes"}).exit_code, 0);
    RunResult r = vodoziv({"search", store, "rainwater", "--index", "nonexistent"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no index 'nonexistent' in " + store + " (its indexes: notes)"), std::string::npos) << r.err;
    // Nothing was created by the failed search.
    r = vodoziv({"search", store, "rainwater", "--index", "nonexistent"});
    EXPECT_NE(r.err.find("(its indexes: notes)"), std::string::npos) << r.err;
    r = vodoziv({"search", dir.file("none.db"), "rainwater"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(stdfs::exists(dir.file("none.db")));
}

TEST(VodozivCli, IngestSkipsHiddenAndUnreadableKindsAndFailsOnlyForBrokenFiles) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    write_file(docs + "/a/guide.txt", "Guide A\n\nFill the tank from the north gutter.\n");
    write_file(docs + "/b/guide.txt", "Guide B\n\nFill the tank from the south gutter.\n");
    write_file(docs + "/.git/config", "[core]\n\trepositoryformatversion = 0\n");
    write_file(docs + "/.notes.txt", "hidden notes about the tank\n");
    // A 1x1 PNG.
    write_file(docs + "/photo.png",
          std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
                      "IDATx\x9c\x63\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42\x60\x82",
                      67));
    std::filesystem::copy_file(docs + "/photo.png", docs + "/a/scan.png");
    write_file(docs + "/backup.tar.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(64, '\0'));
    write_file(docs + "/broken.pdf", "%PDF-1.4 this is not a PDF at all");
    const std::string store = dir.file("index.db");

    RunResult r = vodoziv({"ingest", docs, "--store", store});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the broken PDF, nothing else
    EXPECT_NE(r.out.find("a/guide.txt: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b/guide.txt: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("broken.pdf: error: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(".git"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("photo.png"), std::string::npos) << r.out;  // counted, not listed
    EXPECT_NE(r.out.find("indexed 2 of 3 file(s), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 1 failed; skipped 3: 2 images, 1 archive"), std::string::npos) << r.out;
    // One line per file: the library's own log records are not printed beside the host's line.
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // Files are stored and shown by their path inside the folder: two guides stay apart.
    auto hits = hits_of(vodoziv({"search", store, "fill the tank"}).out);
    ASSERT_EQ(hits.size(), 2u);
    std::set<std::string> names{hits[0].first, hits[1].first};
    EXPECT_EQ(names, (std::set<std::string>{"a/guide.txt", "b/guide.txt"}));

    // -v lists the skipped files too; an image named on its own is reported as skipped, and,
    // named, it was not what was asked for: the status says so.
    r = vodoziv({"ingest", docs, "--store", store, "-v"});
    EXPECT_NE(r.out.find("photo.png: skipped: an image gives text only through a captioning converter"),
              std::string::npos)
        << r.out;
    r = vodoziv({"ingest", docs + "/photo.png", "--store", store});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("photo.png: skipped: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no file to index; nothing was written to " + store + "; skipped 1: 1 image"),
              std::string::npos)
        << r.out;
}

TEST(VodozivCli, HelpVersionAndUsageErrorsAnswerAsUsersExpect) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    const std::string store = dir.file("index.db");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of what goes to stdout ("" for nothing)
        std::string err;  // all that goes to stderr
    } cases[] = {
        {{"ingest", "--help"}, 0, "usage:\n  vodoziv ingest FILE|FOLDER...", ""},
        {{"search", "-h"}, 0, "usage:\n  vodoziv search PATH QUERY...", ""},
        // Asked for, help wins over what else is wrong on the line.
        {{"ingest", "--jobs", "0", "--help"}, 0, "usage:\n  vodoziv ingest FILE|FOLDER...", ""},
        {{"--help"}, 0, "usage:\n  vodoziv ingest FILE|FOLDER...", ""},
        {{"--version"}, 0, "vodoziv " VODOZIV_VERSION "\n", ""},
        // "help" is taken as other tools of many commands take it.
        {{"help"}, 0, "usage:\n  vodoziv ingest FILE|FOLDER...", ""},
        {{"help", "search"}, 0, "usage:\n  vodoziv search PATH QUERY...", ""},
        {{"help", "serach"}, 2, "",
         "vodoziv: no help on 'serach': the commands are ingest and search; did you mean search?\nTry 'vodoziv --help'.\n"},
        // A usage error is its reason and where the help is, not the help itself.
        {{"ingest", dir.file("a.txt"), "--store", store, "--jobs", "0"}, 2, "",
         "vodoziv: --jobs must be between 1 and 1024\nTry 'vodoziv ingest --help'.\n"},
        {{"ingest", dir.file("a.txt"), "--store", store, "--verbatim"}, 2, "",
         "vodoziv: unknown option --verbatim\nTry 'vodoziv ingest --help'.\n"},
        // A mistyped option is told with the one it comes nearest to, among the command's own.
        {{"ingest", dir.file("a.txt"), "--stor", store}, 2, "",
         "vodoziv: unknown option --stor; did you mean --store?\nTry 'vodoziv ingest --help'.\n"},
        {{"search", store, "tank", "--limt", "3"}, 2, "",
         "vodoziv: unknown option --limt; did you mean --limit?\nTry 'vodoziv search --help'.\n"},
        {{"--verison"}, 2, "", "vodoziv: unknown option --verison; did you mean --version?\nTry 'vodoziv --help'.\n"},
        {{"ingest", dir.file("a.txt")}, 2, "", "vodoziv: ingest needs --store PATH\nTry 'vodoziv ingest --help'.\n"},
        // An option that takes one value takes it once: neither of two stores wins unsaid.
        {{"ingest", dir.file("a.txt"), "--store", store, "--store=" + store + "2"}, 2, "",
         "vodoziv: --store is given twice; it takes one value\nTry 'vodoziv ingest --help'.\n"},
        {{"search", store, "tank", "--limit", "3", "--limit", "3"}, 2, "",
         "vodoziv: --limit is given twice; it takes one value\nTry 'vodoziv search --help'.\n"},
        // Endpoints are web addresses only; the scheme's case does not matter.
        {{"ingest", dir.file("a.txt"), "--store", store, "--embeddings", "file:///etc/passwd"}, 2, "",
         "vodoziv: --embeddings needs an http:// or https:// URL, not 'file:///etc/passwd'\nTry 'vodoziv ingest --help'.\n"},
        {{"ingest", dir.file("a.txt"), "--store", store, "--regulation", "--graph", "HTTP://"}, 2, "",
         "vodoziv: --graph needs an http:// or https:// URL, not 'HTTP://'\nTry 'vodoziv ingest --help'.\n"},
        {{"ingest", dir.file("a.txt"), "--store", store, "--embeddings", "HTTP://127.0.0.1:9/v1", "--graph", "http://x"}, 2,
         "", "vodoziv: --graph goes with ingest --regulation\nTry 'vodoziv ingest --help'.\n"},
        {{"search", store}, 2, "", "vodoziv: search needs PATH and QUERY\nTry 'vodoziv search --help'.\n"},
        {{"search", store, "tank", "--limit", "none"}, 2, "",
         "vodoziv: --limit needs a number\nTry 'vodoziv search --help'.\n"},
        {{"index", dir.file("a.txt")}, 2, "", "vodoziv: unknown command 'index'\nTry 'vodoziv --help'.\n"},
        // A mistyped command is told with the one it comes nearest to.
        {{"serach", store, "tank"}, 2, "", "vodoziv: unknown command 'serach'; did you mean search?\nTry 'vodoziv --help'.\n"},
        // An index name that no store can take is a usage error, said of the option.
        {{"ingest", dir.file("a.txt"), "--store", store, "--index", "two words"}, 2, "",
         "vodoziv: --index 'two words' is no plain name: it must start with a letter or '_' and hold only letters, digits "
         "and '_' (at most 64 of them)\nTry 'vodoziv ingest --help'.\n"},
        {{"search", store, "tank", "--index", "notes_fts"}, 2, "",
         "vodoziv: --index 'notes_fts' is a name the store gives its own tables (\"sqlite_...\", \"..._fts\", "
         "\"..._fts_...\"); choose another\nTry 'vodoziv search --help'.\n"},
        {{"-x"}, 2, "", "vodoziv: unknown option -x\nTry 'vodoziv --help'.\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("vodoziv" + line);
        RunResult r = vodoziv(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.out.empty()) EXPECT_EQ(r.out, "");
        else EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    }
    EXPECT_FALSE(stdfs::exists(store));
    // Each command's help is its own; the program's help holds both.
    const std::string ingest = vodoziv({"ingest", "--help"}).out, search = vodoziv({"search", "--help"}).out,
                      both = vodoziv({"--help"}).out;
    EXPECT_NE(ingest.find("\ningest  reads each FILE"), std::string::npos) << ingest;
    EXPECT_EQ(ingest.find("\nsearch  prints"), std::string::npos) << ingest;
    EXPECT_NE(search.find("\nsearch  prints"), std::string::npos) << search;
    EXPECT_EQ(search.find("\ningest  reads"), std::string::npos) << search;
    EXPECT_NE(both.find("\ningest  reads"), std::string::npos);
    EXPECT_NE(both.find("\nsearch  prints"), std::string::npos);
    EXPECT_NE(both.find("vodoziv --version"), std::string::npos);
    EXPECT_EQ(vodoziv({"help"}).out, both);
    EXPECT_EQ(vodoziv({"help", "ingest"}).out, ingest);
    EXPECT_EQ(vodoziv({"help", "search"}).out, search);
    // A command's help is a line for each of its options, and fits a terminal; the rest is in
    // docs/host.md.
    const std::pair<std::string, std::vector<std::string>> options[] = {
        {ingest,
         {"--store PATH ", "--jobs N ", "--index NAME ", "--embeddings URL ", "--embedding-model NAME ", "--prune ",
          "--regulation ", "--graph URL ", "--azure-endpoint URL ", "-v, --verbose ", "-h, --help "}},
        {search, {"--limit N ", "--index NAME ", "--embeddings URL ", "--embedding-model NAME ", "-h, --help "}},
    };
    for (const auto& [help, names] : options) {
        for (const std::string& name : names) EXPECT_NE(help.find("\n  " + name), std::string::npos) << name << "\n" << help;
        EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 24) << help;
        EXPECT_NE(help.find("docs/host.md"), std::string::npos) << help;
    }
    // Without arguments: the help, on stderr, and status 2.
    RunResult bare = vodoziv({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.err, both);
}

// Command lines as people type them: "--name=value" as well as "--name value"; a word that
// starts with '-' and is no option of the command (a short option it lacks, an option of the
// other command, a combination that would do nothing) refused in one line with status 2, before
// any file is read or store made; "--" ends the options.
TEST(VodozivCli, CommandLinesAreReadAsPeopleTypeThem) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    const std::string a = dir.file("a.txt"), store = dir.file("index.db");
    const std::string try_ingest = "\nTry 'vodoziv ingest --help'.\n", try_search = "\nTry 'vodoziv search --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // all that goes to stderr, with status 2
    } refused[] = {
        {{"ingest", a, "--store", store, "-j", "4"}, "vodoziv: unknown option -j; did you mean --jobs?" + try_ingest},
        {{"ingest", a, "-store", store}, "vodoziv: unknown option -store; did you mean --store?" + try_ingest},
        {{"ingest", a, "--store", store, "--jobz=2"}, "vodoziv: unknown option --jobz=2; did you mean --jobs?" + try_ingest},
        {{"ingest", "-notes.txt", "--store", store},
         "vodoziv: unknown option -notes.txt (a FILE or FOLDER whose name starts with '-' goes after '--')" + try_ingest},
        {{"search", store, "-x"}, "vodoziv: unknown option -x (a word of QUERY that starts with '-' goes after '--')" + try_search},
        // An option of the other command.
        {{"search", store, "tank", "-v"}, "vodoziv: search takes no -v (an option of ingest)" + try_search},
        {{"search", store, "tank", "--jobs=2"}, "vodoziv: search takes no --jobs (an option of ingest)" + try_search},
        // The store a search reads is its first word; a short option another tool gives a meaning
        // is told as the option that has it here.
        {{"search", "--store", store, "tank"},
         "vodoziv: search takes the store as its first word, not --store: vodoziv search PATH QUERY..." + try_search},
        {{"search", "-s", store, "tank"},
         "vodoziv: search takes the store as its first word, not -s: vodoziv search PATH QUERY..." + try_search},
        {{"search", store, "tank", "-n", "2"}, "vodoziv: unknown option -n; did you mean --limit?" + try_search},
        {{"ingest", a, "--store", store, "-s"}, "vodoziv: unknown option -s; did you mean --store?" + try_ingest},
        {{"ingest", a, "--store", store, "--limit", "3"}, "vodoziv: ingest takes no --limit (an option of search)" + try_ingest},
        // A combination that would do nothing.
        {{"ingest", a, "--store", store, "--embedding-model", "foo"},
         "vodoziv: --embedding-model goes with --embeddings" + try_ingest},
        {{"search", store, "tank", "--embedding-model=foo"}, "vodoziv: --embedding-model goes with --embeddings" + try_search},
        // Values: present, whole, and only where an option takes one.
        {{"ingest", a, "--store="}, "vodoziv: --store needs a value" + try_ingest},
        {{"ingest", a, "--store", "--jobs", "2"}, "vodoziv: --store needs a value" + try_ingest},
        {{"ingest", a, "--store=" + store, "--jobs=2x"}, "vodoziv: --jobs needs a number" + try_ingest},
        {{"ingest", a, "--store=" + store, "--jobs=0"}, "vodoziv: --jobs must be between 1 and 1024" + try_ingest},
        {{"search", store, "tank", "--limit=2.5"}, "vodoziv: --limit needs a number" + try_search},
        {{"ingest", a, "--store", store, "--regulation=yes"}, "vodoziv: --regulation takes no value" + try_ingest},
        {{"ingest", a, "--store", store, "--verbose=1"}, "vodoziv: --verbose takes no value" + try_ingest},
    };
    for (const auto& c : refused) {
        std::string line;
        for (const auto& word : c.args) line += " " + word;
        SCOPED_TRACE("vodoziv" + line);
        RunResult r = vodoziv(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(stdfs::exists(store));

    // The "=" form, of each option that takes a value, does what the spaced form does.
    RunResult r = vodoziv({"ingest", a, "--store=" + store, "--jobs=2", "--index=notes"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("indexed 1 of 1 file(s), 1 chunk, into " + store + " (index notes)"), std::string::npos) << r.out;
    r = vodoziv({"search", store, "rainwater", "--limit=1", "--index=notes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(hits_of(r.out).size(), 1u) << r.out;
    // An endpoint given so is checked as given spaced.
    r = vodoziv({"ingest", a, "--store=" + store, "--embeddings=ftp://x", "--embedding-model=m"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "vodoziv: --embeddings needs an http:// or https:// URL, not 'ftp://x'" + try_ingest);

    // "--" ends the options: a file whose name starts with '-' follows it, or is written ./-name;
    // a query word that starts with '-' too. "-" alone is a name.
    write_file(dir.file("-notes.txt"), "Gutters\n\nThe gutter feeds the tank.\n");
    for (const std::vector<std::string>& files : {std::vector<std::string>{"--", "-notes.txt"}, {"./-notes.txt"}}) {
        std::vector<std::string> args{"ingest", "--store", files.size() == 2 ? "dash.db" : "dot.db"};
        args.insert(args.end(), files.begin(), files.end());
        r = vodoziv(args, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("-notes.txt: 2 elements, 1 chunk, "), std::string::npos) << r.out;
    }
    r = vodoziv({"search", "dash.db", "--", "-gutter"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = vodoziv({"ingest", "-", "--store", "dash.db"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("-: error: no such file"), std::string::npos) << r.err;
    // After "--" even "--help" is a name.
    r = vodoziv({"ingest", "--store", "dash.db", "--", "--help"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("--help: error: no such file"), std::string::npos) << r.err;
    // The help says all of this.
    const std::string help = vodoziv({"ingest", "--help"}).out;
    EXPECT_NE(help.find("a value after a space or '=' (--store=my.db); '--'\nends them (a FILE or word of QUERY that "
                        "starts with '-' goes after it)"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("Exit status 1 when a file failed or a FILE named here was skipped"), std::string::npos) << help;
}

// A file named on the command line that is not ingested (no text in it, an image) makes the
// status 1, beside the files that were; the same file met in a folder walk is only counted.
TEST(VodozivCli, ANamedFileThatIsNotIngestedMakesTheStatusOne) {
    qavo::testing::TempDir dir;
    std::string noise;
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>(rng() & 0xff);
    write_file(dir.file("docs/rand.txt"), noise);
    write_file(dir.file("docs/a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    const std::string store = dir.file("index.db");
    RunResult r = vodoziv({"ingest", dir.file("docs/rand.txt"), "--store", store});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("rand.txt: skipped: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no file to index; nothing was written (no store was made at " + store +
                         "); skipped 1: 1 other file\n"),
              std::string::npos)
        << r.out;
    r = vodoziv({"ingest", dir.file("docs/a.txt"), dir.file("docs/rand.txt"), "--store", store});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("indexed 1 of 1 file(s), 1 chunk, into " + store + "; skipped 1: 1 other file\n"),
              std::string::npos)
        << r.out;
    r = vodoziv({"ingest", dir.file("docs"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("; skipped 1: 1 other file\n"), std::string::npos) << r.out;
}

// A file's line counts pages only for a file that has them; a large ingest's running count tells
// the time left only once the pace after the first file has been seen, never from the first
// file's time, which holds the start-up.
TEST(VodozivCli, ProgressLinesSayOnlyWhatTheyKnow) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs);
    for (int i = 0; i < 24; ++i) write_file(docs + "/n" + std::to_string(10 + i) + ".txt", "Rainwater\n\nThe tank holds rainwater.\n");
    RunResult r = vodoziv({"ingest", docs, "--store", dir.file("s.db"), "--jobs", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first.rfind("[1/24] n10.txt: 2 elements, 1 chunk, ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(" pages, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0 page"), std::string::npos) << r.out;
}

TEST(VodozivCli, ASummaryWithNothingIndexedSaysNothingWasWritten) {
    qavo::testing::TempDir dir;
    const std::string store = dir.file("x.db");
    RunResult r = vodoziv({"ingest", dir.file("missing"), "--store", store});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("missing: error: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "indexed 0 of 1 file(s); nothing was written (no store was made at " + store + "); 1 failed\n");
    EXPECT_FALSE(stdfs::exists(store));
    // An existing store is named as the place nothing went into.
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    ASSERT_EQ(vodoziv({"ingest", dir.file("a.txt"), "--store", store}).exit_code, 0);
    r = vodoziv({"ingest", dir.file("missing"), "--store", store, "--index", "notes"});
    EXPECT_EQ(r.out, "indexed 0 of 1 file(s); nothing was written to " + store + " (index notes); 1 failed\n");
}

TEST(VodozivCli, IngestChecksTheStoreBeforeReadingAnything) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    write_file(dir.file("not_a_store.db"), "plain text, not a database file, long enough to be read as one........");
    stdfs::create_directories(dir.file("folder"));
    // Another application's database, in WAL mode: refused, and left byte for byte as it was.
    sqlite3* app = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("app.db").c_str(), &app), SQLITE_OK);
    sqlite3_exec(app, "PRAGMA journal_mode=WAL; CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('ann')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(app);
    const std::string app_bytes = read(dir.file("app.db"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string store;
        std::string message;
    } cases[] = {
        {dir.file("folder"), " is a folder; a store is a file (for example " + dir.file("folder") + "/index.db)"},
        {dir.file("missing/index.db"), "the folder " + dir.file("missing") + " of the store does not exist"},
        {dir.file("not_a_store.db"), "cannot use " + dir.file("not_a_store.db") + " as a store: "},
        {dir.file("app.db"), dir.file("app.db") + " is not a qavo store (a SQLite database with tables of its own: "
                                                  "people); it was left as it was"},
        {dir.file("fifo"), dir.file("fifo") + " is not a regular file"},
    };
    for (const auto& c : cases) {
        RunResult r = vodoziv({"ingest", dir.file("a.txt"), dir.file("a.txt"), "--store", c.store});
        EXPECT_EQ(r.exit_code, 1) << c.store;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << r.err;  // said once, before any file
        EXPECT_EQ(r.out, "") << r.out;
    }
    EXPECT_EQ(read(dir.file("app.db")), app_bytes);
    EXPECT_EQ(stdfs::directory_entry(dir.file("app.db-wal")).exists(), false);
    // Index names the store cannot take, said of the option: one that clashes with a table of
    // this store (in any case) fails as the store's problem; one no store can take (a name the
    // store gives its own tables, no plain name) is a usage error.
    ASSERT_EQ(vodoziv({"ingest", dir.file("a.txt"), "--store", dir.file("s.db")}).exit_code, 0);
    for (const auto& [index, status] : {std::pair{"CHUNKS", 1}, {"chunks_fts_data", 2}, {"bad-name", 2}}) {
        RunResult r = vodoziv({"ingest", dir.file("a.txt"), "--store", dir.file("s.db"), "--index", index});
        EXPECT_EQ(r.exit_code, status) << index;
        EXPECT_NE(r.err.find("--index '" + std::string(index) + "' "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("index_name"), std::string::npos) << r.err;
    }
    if (::geteuid() != 0) {  // root writes anywhere
        stdfs::create_directories(dir.file("locked"));
        ::chmod(dir.file("locked").c_str(), 0555);
        RunResult r = vodoziv({"ingest", dir.file("a.txt"), "--store", dir.file("locked/index.db")});
        EXPECT_NE(r.err.find("cannot write in the folder " + dir.file("locked")), std::string::npos) << r.err;
        ::chmod(dir.file("locked").c_str(), 0755);
    }
}

TEST(VodozivCli, WarningsOfTheLibraryStayOnTheFileLine) {
    // A PDF whose cross-reference offset is wrong: MuPDF repairs it and warns (from both the
    // text and the table loader).
    qavo::testing::TempDir dir;
    std::ifstream in(qavo::testing::source_dir() + "/samples/vodoziv_sample.pdf", std::ios::binary);
    std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = pdf.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    size_t end = pdf.find("%%EOF", at);
    pdf.replace(at, end - at, "startxref\n17\n");
    write_file(dir.file("repaired.pdf"), pdf);
    RunResult r = vodoziv({"ingest", dir.file("repaired.pdf"), "--store", dir.file("index.db")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string line = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(line.find("repaired.pdf: 2 pages, "), std::string::npos) << r.out;
    EXPECT_NE(line.find("; warning: MuPDF warning while reading "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(VodozivCli, HtmlPagesGetTheirHeadings) {
    qavo::testing::TempDir dir;
    write_file(dir.file("page.html"),
          "<html><head><title>Rain barrels</title></head><body><h1>Rain barrels</h1><p>Intro text.</p>"
          "<h2>Winter care</h2><p>Empty the barrel before the first frost and store the lid indoors.</p></body></html>");
    ASSERT_EQ(vodoziv({"ingest", dir.file("page.html"), "--store", dir.file("index.db")}).exit_code, 0);
    RunResult r = vodoziv({"search", dir.file("index.db"), "barrel frost"});
    EXPECT_NE(r.out.find("Winter care"), std::string::npos) << r.out;
}

TEST(VodozivCli, ArticleReferencesPutThatArticleFirst) {
    qavo::testing::TempDir dir;
    const std::string store = dir.file("reg.db");
    RunResult r = vodoziv({"ingest", "--regulation", sample_regulation(), "--store", store});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    struct Case {
        std::string query;
        std::string first;  // the first hit's citation (its head, for a query naming no clause)
    } cases[] = {
        {"Pasal 27", "UU 11/2008, Pasal 27  (score"},
        {"Pasal 27 ayat (3)", "UU 11/2008, Pasal 27 ayat (3)  (score"},
        {"UU 11/2008 Pasal 27 ayat (1)", "UU 11/2008, Pasal 27 ayat (1)  (score"},
        {"pasal 45 pidana penjara", "UU 11/2008, Pasal 45 ayat ("},
    };
    for (const auto& c : cases) {
        r = vodoziv({"search", store, c.query, "--limit", "8"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string first = r.out.substr(0, r.out.find('\n'));
        EXPECT_NE(first.find(" - " + c.first), std::string::npos) << c.query << "\n" << r.out;
        EXPECT_GE(hits_of(r.out).size(), 3u) << r.out;  // the articles that cite it follow
    }
}

namespace {

// A documented example of the host: its commands, run as written from the checkout, print what
// the page shows under them ("# " lines), the time taken aside; a shown line ending in " ..." is
// the start of the printed one. The example is the block of `page` that begins with `first`, and
// its store, named `store_name` there, goes into a temporary folder.
void expect_example_prints_what_it_shows(const std::string& page, const std::string& first, const std::string& store_name) {
    std::ifstream text(qavo::testing::source_dir() + "/" + page);
    std::vector<std::string> block;
    for (std::string line; std::getline(text, line);) {
        if (block.empty() && line != "    " + first) continue;
        if (line.empty()) break;
        block.push_back(line.substr(4));
    }
    ASSERT_GE(block.size(), 4u) << "the example is gone from " << page;
    qavo::testing::TempDir dir;
    const std::string store = dir.file(store_name);
    std::vector<std::string> shown, printed;
    for (const auto& line : block) {
        if (line.rfind("# ", 0) == 0) {
            shown.push_back(line.substr(2));
            continue;
        }
        std::vector<std::string> argv;
        std::istringstream words(line);
        for (std::string w; words >> w;) argv.push_back(w == store_name ? store : w);
        argv[0] = VODOZIV_PROGRAM;
        qavo::support::process::RunOptions options;
        options.working_directory = qavo::testing::source_dir();
        options.timeout = std::chrono::minutes(2);
        RunResult r = qavo::support::process::run(argv, options);
        ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.out << r.err;
        std::istringstream out(r.out + r.err);
        for (std::string l; std::getline(out, l);) {
            if (auto at = l.find(store); at != std::string::npos) l.replace(at, store.size(), store_name);
            printed.push_back(l);
        }
    }
    auto timeless = [](const std::string& s) { return std::regex_replace(s, std::regex(R"(\b[0-9]+\.[0-9]+ s\b)"), "T s"); };
    ASSERT_EQ(shown.size(), printed.size()) << "printed:\n" << qavo::support::text::join(printed, "\n");
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string want = timeless(shown[i]), got = timeless(printed[i]);
        if (want.ends_with(" ..."))
            EXPECT_EQ(got.substr(0, want.size() - 4), want.substr(0, want.size() - 4)) << printed[i];
        else
            EXPECT_EQ(got, want);
    }
}

}  // namespace

TEST(VodozivCli, TheReadmesFirstSearchPrintsWhatItShows) {
    expect_example_prints_what_it_shows("README.md", "build/tools/vodoziv/vodoziv ingest samples/vodoziv_sample.pdf --store my.db",
                                        "my.db");
}

TEST(VodozivCli, TheRegulationExamplePrintsWhatItShows) {
    expect_example_prints_what_it_shows(
        "docs/regulations.md", "build/tools/vodoziv/vodoziv ingest --regulation samples/UU_11_2008_ITE.pdf --store reg.db",
        "reg.db");
}

TEST(VodozivCli, RegulationRoadReportsLocalReadsAndTheGraphTruthfully) {
    QAVO_REQUIRE_CORPUS();
    qavo::testing::TempDir dir;
    const std::string store = dir.file("reg.db");
    // A text PDF of no recognised legislation type: the router would send it to the cloud,
    // it is read locally, and no graph is written for it.
    write_file(dir.file("notes.txt"), "not a regulation");
    std::filesystem::copy_file(qavo::testing::source_dir() + "/samples/vodoziv_sample.pdf", dir.file("guide.pdf"));
    // Nothing listens on this port: the graph write fails, the store write stands.
    const std::string graph = "http://127.0.0.1:9/";
    RunResult r = vodoziv({"ingest", "--regulation", dir.file("guide.pdf"), sample_regulation(), dir.file("notes.txt"),
                           "--store", store, "--graph", graph});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("guide.pdf: 2 pages, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; read locally; the router would use the cloud loader: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; no graph: legislation type not recognised"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("UU_11_2008_ITE.pdf: 38 pages, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; graph not written: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("notes.txt: skipped: not a regulation PDF (routed to txt_loader)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("indexed 2 of 2 file(s), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; skipped 1: 1 file that is not a PDF; graph: 0 of 2 file(s) written, 1 without a "
                         "recognised legislation type, 1 failed"),
              std::string::npos)
        << r.out;
    // The chunks are in the store all the same.
    EXPECT_FALSE(hits_of(vodoziv({"search", store, "Pasal 27"}).out).empty());

    // An amending law goes to the cloud loader by the router; without one it is read locally.
    const std::string amending = qavo::testing::corpus_file("regulation_pdf/UU_19_2016_Perubahan_UU_ITE.pdf");
    ASSERT_FALSE(amending.empty());
    r = vodoziv({"ingest", "--regulation", amending, "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("; read locally; the router would use the cloud loader: is_amendment"), std::string::npos)
        << r.out;
}

TEST(VodozivCli, ARegionalRegulationSaysItsTypeIsNotOneTheLibraryReads) {
    QAVO_REQUIRE_CORPUS();
    qavo::testing::TempDir dir;
    const std::string pergub = qavo::testing::corpus_file("regulation_pdf/Pergub_Bali_Perubahan.pdf");
    ASSERT_FALSE(pergub.empty());
    RunResult r = vodoziv({"ingest", "--regulation", pergub, "--store", dir.file("reg.db"), "-v"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("warning: No regulation id for Pergub_Bali_Perubahan.pdf: legislation type not recognised: "
                         "PERATURAN GUBERNUR (Pergub, a regional regulation) is not a type the library reads"),
              std::string::npos)
        << r.out;
}

TEST(VodozivCli, AFileTooLargeForTheMemoryFailsAloneWithItsOwnLine) {
    // Under an address-space limit, a text of one 96 MB line read whole (the whole-file road
    // holds the line several times) cannot be read; the small file beside it is still stored
    // and the exit status is 1.
    qavo::testing::TempDir dir;
    {
        std::ofstream out(dir.file("big.txt"), std::ios::binary);
        const std::string words(1 << 20, 'w');
        for (int i = 0; i < 96; ++i) out << words << ' ';
    }
    write_file(dir.file("small.txt"), "The tank holds rainwater.\n");
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "ulimit -v 450560 && VODOZIV_STREAM_FROM_BYTES=18446744073709551615 exec \"$0\" \"$@\"",
                                  VODOZIV_PROGRAM, "ingest", dir.file("big.txt"), dir.file("small.txt"), "--store", dir.file("index.db"),
                                  "--jobs", "1"};
    qavo::support::process::RunOptions options;
    options.timeout = std::chrono::minutes(2);
    RunResult r = qavo::support::process::run(argv, options);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("big.txt: error: out of memory reading " + dir.file("big.txt") + " (a file of 100.7 MB)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("small.txt: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("indexed 1 of 2 file(s), 1 chunk,"), std::string::npos) << r.out;
}

TEST(VodozivCli, TheStreamedRoadReadsUnderAnAddressSpaceLimitWhatTheWholeFileRoadCannot) {
    // The streamed road holds neither a long line nor a delimited text's grid. Under an
    // address-space limit it reads a text of one 96 MB line and a delimited text of 19.5 million
    // short cells, each of which the whole-file road cannot read there (it holds the line several
    // times and the grid as values). Each limit lies well clear of both roads' needs as
    // measured: the line streamed needs some 340 MB and whole some 560; the cells streamed some
    // 330 MB, and over 480 when their grid is held as JSON text.
    qavo::testing::TempDir dir;
    {
        std::ofstream out(dir.file("line.txt"), std::ios::binary);
        const std::string words(1 << 20, 'w');
        for (int i = 0; i < 96; ++i) out << words << ' ';
    }
    {
        std::ofstream out(dir.file("cells.csv"), std::ios::binary);
        for (int c = 0; c < 50; ++c) out << (c ? ",c" : "c") << c;
        const std::string empty_cells(49, ',');
        for (int r = 0; r < 390'000; ++r) out << '\n' << r % 10 << empty_cells;
        out << '\n';
    }
    struct Case {
        std::string file;
        int megabytes;
    } cases[] = {{"line.txt", 440}, {"cells.csv", 400}};
    for (const auto& c : cases) {
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(c.file + (whole ? " read whole" : " streamed") + " under " + std::to_string(c.megabytes) + " MB");
            stdfs::remove(dir.file("index.db"));
            const std::string road = whole ? "VODOZIV_STREAM_FROM_BYTES=18446744073709551615 " : "";
            std::vector<std::string> argv{"/bin/sh", "-c",
                                          "ulimit -v " + std::to_string(c.megabytes * 1024) + " && " + road +
                                              "exec \"$0\" \"$@\"",
                                          VODOZIV_PROGRAM, "ingest", dir.file(c.file), "--store", dir.file("index.db"),
                                          "--jobs", "1"};
            qavo::support::process::RunOptions options;
            options.timeout = std::chrono::minutes(3);
            RunResult r = qavo::support::process::run(argv, options);
            if (whole) {
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                EXPECT_NE(r.err.find(c.file + ": error: out of memory reading "), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                EXPECT_NE(r.out.find("indexed 1 of 1 file(s)"), std::string::npos) << r.out;
            }
        }
    }
}

TEST(VodozivCli, ASmallTextIsReadUnderEveryAddressSpaceLimitThatLetsTheHostStart) {
    // Under an address-space limit the host either refuses in one line, when the room left after
    // its start-up is less than it needs to read a small file, or reads the file. The room left
    // is what counts, so the limits are set from the room the start-up takes, read from the
    // refusal under a low limit. Each case names the faults it fails for.
    qavo::testing::TempDir dir;
    write_file(dir.file("small.txt"), "The tank holds rainwater.\n");
    auto ingest = [&](long long megabytes, int jobs) {
        stdfs::remove(dir.file("index.db"));
        const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024);
        return qavo::support::process::run({"/bin/sh", "-c", limit + " && exec \"$0\" \"$@\"", VODOZIV_PROGRAM, "ingest",
                                            dir.file("small.txt"), "--store", dir.file("index.db"), "--jobs",
                                            std::to_string(jobs)});
    };
    const std::regex refusal(R"(^vodoziv: out of memory: the address-space limit \(ulimit -v\) leaves ([0-9]+) MB after )"
                             R"(start-up, and the host needs at least [0-9]+ MB\n$)");
    // The room the start-up takes: below it the program is not even loaded; a step smaller than
    // the room the host needs meets a refusal.
    long long start_up = 0;
    for (long long megabytes = 96; megabytes <= 512 && start_up == 0; megabytes += 24) {
        RunResult r = ingest(megabytes, 1);
        std::smatch m;
        if (std::regex_match(r.err, m, refusal)) start_up = megabytes - std::stoll(m[1]);
    }
    ASSERT_GT(start_up, 0) << "no limit up to 512 MB was refused";
    struct Case {
        long long left;  // MB of address space past the start-up's
        int jobs;
        bool read;  // read, else refused
        const char* fails_for;
    } cases[] = {
        {68, 1, false, "a least room below what a small file needs (32 MB, the unwinding reserve alone, failed every file "
                       "as out of memory from 32 to 68 MB left)"},
        {100, 1, true, "a start-up that needs more than the least room it asks for"},
        {100, 8, true, "the same with the stacks of eight workers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " MB left, --jobs " + std::to_string(c.jobs) + "; fails for " + c.fails_for);
        RunResult r = ingest(start_up + c.left, c.jobs);
        if (c.read) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("indexed 1 of 1 file(s), 1 chunk,"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_TRUE(std::regex_match(r.err, refusal)) << r.out << r.err;
        }
    }
}

TEST(VodozivCli, UnderAnyAddressSpaceLimitTheHostEndsWithAnOutOfMemoryLineNeverACrash) {
    // From a limit too low for the program to be loaded at all up to one that reads a text and
    // a PDF, on one worker and on several: every run ends with status 0, or 1 and an
    // out-of-memory line (the start-up's own, or a file's); never a signal, never a library's
    // misleading error ("digest failed") or a MIME check's warning in its place, on the file's
    // line or between the lines.
    qavo::testing::TempDir dir;
    write_file(dir.file("small.txt"), "The tank holds rainwater.\n\nThe diverter sends the first flush away.\n");
    const std::string sample = qavo::testing::source_dir() + "/samples/UU_11_2008_ITE.pdf";
    bool started = false, refused = false, stored = false;
    for (int megabytes = 100; megabytes <= 330; megabytes += 12) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB, --jobs " + jobs);
            const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024);
            std::vector<std::string> argv{"/bin/sh", "-c", limit + " && exec \"$0\" \"$@\"", VODOZIV_PROGRAM,
                                          "ingest", dir.file("small.txt"), sample, "--store", dir.file("index.db"),
                                          "--jobs", jobs};
            qavo::support::process::RunOptions options;
            options.timeout = std::chrono::minutes(1);
            RunResult r = qavo::support::process::run(argv, options);
            ASSERT_FALSE(r.timed_out);
            if (r.exit_code == 127 && r.err.find("error while loading shared libraries") != std::string::npos)
                continue;  // the system's loader could not map the program: nothing of it ran
            started = true;
            ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.out << r.err;
            EXPECT_EQ(r.err.find("digest failed"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("valid image file"), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find("magic file"), std::string::npos) << r.err;  // libmagic's own text database
            EXPECT_EQ(r.err.find("MuPDF error"), std::string::npos) << r.err;
            if (r.exit_code == 1) {
                EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.out << r.err;
            }
            refused = refused || r.err.find("vodoziv: out of memory: the address-space limit (ulimit -v) leaves ") !=
                                     std::string::npos;
            stored = stored || r.exit_code == 0;
        }
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stored);
}

// An empty file holds nothing to read: it is skipped as empty, named or found in a folder, and
// fails nothing. A file emptied since it was stored holds nothing now: its chunks go (its line
// and the summary say so), also when a folder walk meets it; emptied again, it is skipped.
TEST(VodozivCli, EmptyFilesAreSkippedAndAFileEmptiedSinceItWasStoredLosesItsChunks) {
    qavo::testing::TempDir dir;
    write_file(dir.file("docs/a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    write_file(dir.file("docs/b.txt"), "Gutters\n\nThe gutter feeds the tank.\n");
    write_file(dir.file("docs/empty.txt"), "");
    write_file(dir.file("docs/empty.pdf"), "");
    const std::string store = dir.file("index.db");
    RunResult r = vodoziv({"ingest", dir.file("docs"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("indexed 2 of 2 file(s), 2 chunks, into " + store + "; skipped 2: 2 empty files\n"),
              std::string::npos)
        << r.out;
    r = vodoziv({"ingest", dir.file("docs/empty.txt"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(dir.file("docs/empty.txt") + ": skipped: empty file\n"), std::string::npos) << r.out;
    auto stored_names = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT DISTINCT json_extract(metadata, '$.source_path') FROM chunks ORDER BY 1", -1, &s,
                           nullptr);
        std::vector<std::string> names;
        while (s && sqlite3_step(s) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    };
    ASSERT_EQ(stored_names(), (std::vector<std::string>{"a.txt", "b.txt"}));

    write_file(dir.file("docs/a.txt"), "");
    write_file(dir.file("docs/b.txt"), "");
    r = vodoziv({"ingest", dir.file("docs/a.txt"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, dir.file("docs/a.txt") + ": empty now; its chunks were removed from the store\n"
                     "no file to index; the chunks of 1 emptied file removed from " + store + "\n");
    EXPECT_EQ(stored_names(), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(hits_of(vodoziv({"search", store, "rainwater"}).out).empty());
    r = vodoziv({"ingest", dir.file("docs"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("b.txt: empty now; its chunks were removed from the store\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no file to index; the chunks of 1 emptied file removed from " + store + "; skipped 3: 3 empty files\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(stored_names(), std::vector<std::string>{});
    r = vodoziv({"ingest", dir.file("docs/a.txt"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(dir.file("docs/a.txt") + ": skipped: empty file\n"), std::string::npos) << r.out;
}

/// A PDF of `objects` (numbered from 1, the first the catalogue) with its cross-reference table.
std::string pdf_of(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj" + object + "endobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        const std::string digits = std::to_string(at);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    return pdf + "trailer<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

// A file that fails is named on its error line as on every other line (by its path inside the
// folder given), in the loader's words too; a PDF locked by a password and one of pages without
// a text layer (scanned pages) say what the user can do, and a damaged one the first thing MuPDF
// found wrong with it (the rest with -v), also where its chunks of before are kept.
TEST(VodozivCli, AFailedFilesLineNamesItAsTheOthersAndSaysWhatCanBeDone) {
    qavo::testing::TempDir dir;
    const std::string locked = qavo::testing::corpus_file("pdf/pdfplumber_password-example.pdf");
    ASSERT_FALSE(locked.empty());
    stdfs::create_directories(dir.file("docs/reports"));
    stdfs::copy_file(locked, dir.file("docs/reports/locked.pdf"));
    // One page and nothing on it, as a scan's page is to a reader of text layers.
    write_file(dir.file("docs/reports/scan.pdf"), pdf_of({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>"}));
    // A page of text, and the same file cut short inside the object of its text.
    const std::string sound = pdf_of({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 400 200]/Contents 4 0 R"
                                      "/Resources<</Font<</F1 5 0 R>>>>>>",
                                      "<</Length 56>>stream\nBT /F1 12 Tf 20 100 Td (The tank holds rainwater.) Tj ET\nendstream\n",
                                      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"});
    const std::string damaged = sound.substr(0, sound.find("4 0 obj")) + "4 0 obj<</Length 56>>stream\nBT /F1 12 Tf 20 100";
    write_file(dir.file("docs/reports/damaged.pdf"), damaged);
    write_file(dir.file("docs/notes.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    RunResult r = vodoziv({"ingest", dir.file("docs"), "--store", dir.file("s.db")});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("notes.txt: 2 elements, 1 chunk"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(dir.file("docs")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reports/locked.pdf: error: Cannot open 'reports/locked.pdf': the PDF is encrypted and needs a "
                         "password; vodoziv takes no password: ingest a copy saved without it (for example: qpdf "
                         "--decrypt --password=PASSWORD in.pdf out.pdf)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("reports/scan.pdf: error: no text could be read from it: its pages hold no text layer (scanned "
                         "pages?), and vodoziv reads no text from pictures; give it one with an OCR tool (for example: "
                         "ocrmypdf in.pdf out.pdf), or read an Indonesian regulation through Azure AI Document "
                         "Intelligence (ingest --regulation --azure-endpoint URL)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("reports/damaged.pdf: error: no text could be read from it, and MuPDF found it damaged: trying to "
                         "repair broken xref\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("; 3 failed\n"), std::string::npos) << r.out;

    // Stored sound, then damaged: its chunks stay, and its line says why it gave none.
    const std::string tank = dir.file("tank.pdf"), store = dir.file("tank.db");
    write_file(tank, sound);
    r = vodoziv({"ingest", tank, "--store", store});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    write_file(tank, damaged);
    for (const bool verbose : {false, true}) {
        r = vodoziv(verbose ? std::vector<std::string>{"ingest", tank, "--store", store, "-v"}
                            : std::vector<std::string>{"ingest", tank, "--store", store});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const std::string line = tank + ": error: no chunks from this file (MuPDF found it damaged: trying to repair broken "
                                        "xref); its chunks already in the store are kept\n";
        EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
        // The rest of what MuPDF found is listed with -v alone.
        EXPECT_EQ(r.err.find("    warning: MuPDF warning while reading '" + tank + "': object missing 'endobj' token\n") !=
                      std::string::npos,
                  verbose)
            << r.err;
        EXPECT_EQ(vodoziv({"search", store, "rainwater"}).out.rfind("1. " + tank + ", page 1  (score ", 0), 0u);
    }
}

// Files of one name in several folders are listed and found by the shortest end of their paths
// that tells them apart; one named on the command line keeps the name it was given by.
TEST(VodozivCli, FilesOfOneNameInTwoFoldersAreToldApartByTheirPaths) {
    qavo::testing::TempDir dir;
    write_file(dir.file("left/notes.txt"), "Left\n\nThe tank holds rainwater.\n");
    write_file(dir.file("right/notes.txt"), "Right\n\nThe pump lifts rainwater.\n");
    write_file(dir.file("left/sub/other.txt"), "Other\n\nThe roof gathers rainwater.\n");
    write_file(dir.file("a/docs/x.txt"), "A\n\nThe gutter carries rainwater.\n");
    write_file(dir.file("b/docs/x.txt"), "B\n\nThe filter cleans rainwater.\n");
    write_file(dir.file("x.txt"), "Named\n\nThe valve holds back rainwater.\n");
    RunResult r = vodoziv({"ingest", "left", "right/", "a/docs", "b/docs", "x.txt", "--store", "s.db"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* line : {"left/notes.txt: ", "sub/other.txt: ", "right/notes.txt: ", "a/docs/x.txt: ",
                             "b/docs/x.txt: ", "\nx.txt: "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    r = vodoziv({"search", "s.db", "rainwater", "--limit", "10"}, dir.path());
    std::vector<std::string> found;
    for (const auto& [name, score] : hits_of(r.out)) found.push_back(name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a/docs/x.txt", "b/docs/x.txt", "left/notes.txt", "right/notes.txt",
                                               "sub/other.txt", "x.txt"}))
        << r.out;
}

// -v before the command is taken as after it; alone, it says where it goes.
TEST(VodozivCli, VerboseBeforeTheCommandIsTaken) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    RunResult r = vodoziv({"-v", "ingest", dir.file("a.txt"), "--store", dir.file("s.db")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("; read as utf-8\n"), std::string::npos) << r.out;
    r = vodoziv({"-v", dir.file("a.txt")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "vodoziv: -v goes with a command: vodoziv ingest FILE... --store PATH -v\nTry 'vodoziv --help'.\n");
    r = vodoziv({"--verbose", "search", dir.file("s.db"), "tank"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("search takes no --verbose"), std::string::npos) << r.err;
}
