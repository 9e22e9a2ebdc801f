// Table loader on tabula-java: one JVM per page, a few pages at a time, answers mapped to
// table elements.

#include "qavo_vodoziv/loader/pdf/tabula_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/parallel.hpp"
#include "support/system/process.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

namespace fs = std::filesystem;
using qavo::support::pyfmt::round_half_even;

// Caps the child JVMs that run at once. For example, with 10 pages and 8 CPU threads, min(10, 4,
// 8) gives 4.
constexpr int kMaxParallelJvms = 4;
// The limit for each page's run; a run that exceeds it makes `load` raise RuntimeError.
constexpr std::chrono::minutes kPageTimeout{5};

// Filesystem errors are swallowed through `ec`, so a path that cannot be checked counts as no
// file.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// `JAVA_HOME`/bin/java is used only when it is a regular file; otherwise `java` is looked up by
// name.
std::string find_java() {
    if (const char* home = std::getenv("JAVA_HOME")) {
        fs::path java = fs::path(home) / "bin" / "java";
        if (is_file(java)) return java.string();
    }
    return qavo::support::process::find_executable("java");
}

// A record that is not an object raises TypeError, and a missing key raises KeyError naming it.
const Value& member(const Value& record, const char* name) {
    if (!record.is_object()) throw qavo::support::TypeError("a tabula table record must be a mapping");
    auto it = record.find(name);
    if (it == record.end()) throw qavo::support::KeyError(name);
    return *it;
}

// Accepts any JSON number, integer or float, and returns it as a double.
double number(const Value& v, const char* name) {
    if (!v.is_number()) throw qavo::support::TypeError(std::string(name) + " must be a number");
    return v.get<double>();
}

}  // namespace

std::string find_tabula_jar() {
    // A non-empty QAVO_TABULA_JAR decides alone: if it names no regular file, "" is returned and
    // the build tree is not searched.
    if (const char* env = std::getenv("QAVO_TABULA_JAR"); env != nullptr && *env) return is_file(env) ? env : "";
    // The build's tools folder, found upward from the binary that holds this code (a test
    // program or the Python extension module inside the build tree).
    Dl_info info{};
    // `dladdr` on this function's own address gives the path of the binary that holds it.
    if (dladdr(reinterpret_cast<void*>(&find_tabula_jar), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code ec;
        fs::path dir = fs::weakly_canonical(fs::path(info.dli_fname), ec).parent_path();
        // Checks the binary's folder and at most seven folders above it, stopping early at the
        // filesystem root, where a path is its own parent.
        for (int up = 0; up < 8 && !dir.empty(); ++up) {
            if (is_file(dir / "tools" / "tabula.jar")) return (dir / "tools" / "tabula.jar").string();
            if (dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
    }
    return "";
}

// `extraction_method` must be present, or `member` throws, even though values other than the two
// mapped ones are kept as they are. A missing edge is derived from the other fields: left 10 and
// width 50 give right 60.
Value TabulaLoader::normalise_table_record(const Value& record) {
    Value out = record;
    const Value& method = member(record, "extraction_method");
    if (method == "spreadsheet") out["extraction_method"] = "lattice";
    if (method == "basic") out["extraction_method"] = "stream";
    if (!record.contains("right"))
        out["right"] = number(member(record, "left"), "left") + number(member(record, "width"), "width");
    if (!record.contains("bottom"))
        out["bottom"] = number(member(record, "top"), "top") + number(member(record, "height"), "height");
    return out;
}

std::vector<std::vector<std::string>> TabulaLoader::_dict_to_table(const Value& table) const {
    std::vector<std::vector<std::string>> grid;
    // Each row is iterated as a list of cells, and every cell must carry a string "text";
    // otherwise TypeError or KeyError is raised.
    for (const Value& row : member(table, "data")) {
        std::vector<std::string> r;
        for (const Value& cell : row) {
            const Value& text = member(cell, "text");
            if (!text.is_string()) throw qavo::support::TypeError("a cell's text must be a string");
            r.push_back(text.get<std::string>());
        }
        grid.push_back(std::move(r));
    }
    return grid;
}

model::ElementList TabulaLoader::_extract_table_elements(const Value& json_tables, const model::ElementMetadata& base,
                                                          int page_number) const {
    model::ElementList out;
    for (const Value& table : json_tables) {
        Value coordinates = Value::array();
        // Coordinates are stored in the order left, right, bottom, top, each rounded half to even.
        for (const char* k : {"left", "right", "bottom", "top"}) coordinates.push_back(round_half_even(number(member(table, k), k)));
        // This call only checks that `extraction_method` is present, raising KeyError without it;
        // its value is not used.
        member(table, "extraction_method");
        // Stream tables hold zero-sized placeholder cells with empty text where a row has no
        // cell; reading every cell's text keeps them as "" in their own column, so later
        // cells never shift left.
        TableGrid trimmed = trim_table_empty_cells(_dict_to_table(table));
        // A table whose grid trims to nothing gives no element.
        if (trimmed.empty()) continue;
        // Each table gets fresh metadata carrying only the base's source, source type and load
        // time.
        model::ElementMetadata m(base.source, base.source_type, base.loaded_datetime);
        m.set("coordinates", std::move(coordinates));
        m.set("page_number", page_number);
        Value raw = Value::array();
        for (const auto& row : trimmed) raw.push_back(Value(row));
        m.set("raw_table", std::move(raw));
        out.emplace_back(qavo::support::markdown::to_markdown(trimmed), model::TABLE, std::move(m));
    }
    return out;
}

Value TabulaLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "Tabula Loader");
    const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    // With zero pages, Java and the jar are never looked for, so a document without pages loads
    // without raising ImportError.
    const int pages = detail::pdf_page_count(source, detail::load_options(source, "qavo_vodoziv.loader.pdf.tabula_loader", kwargs));

    ElementList tables;
    if (pages > 0) {
        const std::string java = find_java();
        const std::string jar = find_tabula_jar();
        if (java.empty() || jar.empty()) {
            // When both are missing, the message joins the two with " and ", naming the runtime
            // first and then the jar.
            std::string missing = java.empty() ? "a Java runtime (install the Debian package default-jre-headless)" : "";
            if (jar.empty())
                missing += std::string(missing.empty() ? "" : " and ") +
                           "the tabula-java jar (run scripts/fetch-tools <build>/tools, or set QAVO_TABULA_JAR to the jar's path)";
            throw qavo::support::ImportError("TabulaLoader needs " + missing);
        }

        // One slot per page, written only by the worker running that index, so the workers need no
        // lock.
        std::vector<qavo::support::process::RunResult> results(pages);
        std::vector<std::exception_ptr> errors(pages);
        // One JVM per page, as many at once as the CPUs allow (each keeps one busy).
        const size_t jvms = std::min<size_t>({static_cast<size_t>(pages), static_cast<size_t>(kMaxParallelJvms),
                                              qavo::support::parallel::cpu_threads()});
        // Index i runs page i + 1, since tabula's `--pages` counts from one; the results are read
        // only after this call returns.
        qavo::support::parallel::for_each_index_blocking(static_cast<size_t>(pages), jvms, [&](size_t i) {
            try {
                qavo::support::process::RunOptions options;
                options.timeout = kPageTimeout;
                results[i] = qavo::support::process::run(
                    {java, "-Dfile.encoding=UTF8", "-Djava.awt.headless=true", "-jar", jar, "--pages",
                     std::to_string(i + 1), "--guess", "--format", "JSON", "--silent", source},
                    options);
            } catch (...) {
                // Failures to run the process are kept per page rather than thrown from the
                // worker, and are raised in page order below.
                errors[i] = std::current_exception();
            }
        });

        for (int i = 0; i < pages; ++i) {
            // Pages are checked in order, so the lowest failing page's error is raised, whichever
            // thread failed first.
            if (errors[i]) std::rethrow_exception(errors[i]);
            const auto& r = results[i];
            if (r.timed_out || r.exit_code != 0) {
                std::string why = r.timed_out ? "timed out" : "exited with status " + std::to_string(r.exit_code);
                // Only the last 2000 characters of stderr go into the message.
                std::string err = r.err.size() > 2000 ? r.err.substr(r.err.size() - 2000) : r.err;
                throw qavo::support::RuntimeError("tabula-java " + why + " on page " + std::to_string(i + 1) + " of '" +
                                                  source + "'" + (err.empty() ? "" : ": " + err));
            }
            // Empty stdout is read as an empty list of records, so the page gives no tables.
            Value records = qavo::support::pyjson::loads(r.out.empty() ? "[]" : r.out);
            Value normalised = Value::array();
            for (const Value& record : records) normalised.push_back(normalise_table_record(record));
            for (Element& e : _extract_table_elements(normalised, base, i + 1)) tables.push_back(std::move(e));
        }
    }
    // Tables from every page, in page order, are merged into the elements already loaded.
    return merge_tables_into_loaded(std::move(tables), loaded_elements, kwargs);
}

}  // namespace qavo_vodoziv::loader::pdf
