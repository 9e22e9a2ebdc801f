// The unoserver converter against a scripted XML-RPC service: file names, both transfer
// modes, and failures that leave neither a temporary file nor a changed final file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/qavo_core/logger.hpp"
#include "loopback_http_server.hpp"
#include "qavo_vodoziv/converter/exceptions.hpp"
#include "qavo_vodoziv/converter/unoserver_doc_to_docx_converter.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace cv = qavo_vodoziv::converter;
namespace stdfs = std::filesystem;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;
using qavo::testing::TempDir;

namespace {

using qavo::testing::write_file;

// Binary mode keeps the bytes exactly as written, so the tests compare byte for byte and no
// newline translation gets in the way.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists only the direct entries of the folder and sorts them, so comparing against an expected
// vector does not depend on the directory's iteration order; a missing folder makes
// directory_iterator throw.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// value_xml is spliced in unescaped, so callers pass already-typed XML such as "<nil/>",
// "<base64>…</base64>" or a "<struct>".
std::string response(const std::string& value_xml) {
    return "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value>" + value_xml +
           "</value>\n</param>\n</params>\n</methodResponse>\n";
}

// The fault code is always 1, which is where the "(fault 1)" in the expected failure message comes
// from; text goes in unescaped, so callers must pass entity-escaped text such as "&lt;class
// …&gt;".
std::string fault(const std::string& text) {
    return "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n<member>\n<name>faultCode</name>\n"
           "<value><int>1</int></value>\n</member>\n<member>\n<name>faultString</name>\n<value><string>" +
           text + "</string></value>\n</member>\n</struct></value>\n</fault>\n</methodResponse>\n";
}

// The api member is what the client checks before converting; passing "2" instead of the default
// "3" triggers the version mismatch in the failure test.
std::string info(const std::string& api = "3") {
    return response("<struct><member><name>unoserver</name><value><string>3.7</string></value></member>"
                    "<member><name>api</name><value><string>" + api + "</string></value></member>"
                    "<member><name>import_filters</name><value><struct><member><name>writer_pdf_import</name>"
                    "<value><string>writer_pdf_import</string></value></member></struct></value></member></struct>");
}

/// The parameters of a method call as texts: a string's content, "nil", "base64:<bytes>", or
/// the raw XML of any other value.
std::vector<std::string> call_params(const std::string& body) {
    // Each match yields one text in argument order, so index i of the result is the i-th
    // positional argument of the call.
    std::vector<std::string> out;
    // The lazy ".*?" stops each match at the first "</value></param>", keeping neighbouring
    // parameters apart; the pattern relies on no whitespace between the tags.
    static const std::regex param("<param><value>(.*?)</value></param>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), param); it != std::sregex_iterator(); ++it) {
        std::string v = (*it)[1];
        // Both prefixed branches strip the 8-character opening tag and the 9-character closing
        // tag, 17 in all: "<string>abc</string>" has 20 characters and substr(8, 3) gives "abc".
        if (v == "<nil/>") out.push_back("nil");
        else if (v.rfind("<string>", 0) == 0) out.push_back(v.substr(8, v.size() - 17));
        else if (v.rfind("<base64>", 0) == 0) out.push_back("base64:" + qavo::support::ids::base64_decode(v.substr(8, v.size() - 17)));
        else out.push_back(v);
    }
    return out;
}

/// A service answering `info` with API 3 and `convert` through `on_convert`.
LoopbackHttpServer service(std::function<HttpReply(const std::vector<std::string>&)> on_convert) {
    // on_convert is captured by value because the returned server keeps this lambda after
    // service() returns; a reference capture would dangle.
    return LoopbackHttpServer([on_convert](const HttpExchange& ex) {
        // The method name alone routes the request; every call that is not info is treated as a
        // convert call and handed its decoded parameters.
        if (ex.body.find("<methodName>info</methodName>") != std::string::npos) return HttpReply(200, info(), "text/xml");
        return on_convert(call_params(ex.body));
    });
}

// "$&" puts the whole match back after a backslash, so a temporary path containing dots or
// brackets matches literally once spliced into a pattern.
std::string regex_escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A nil convert answer carries no bytes, and the failure test expects the client to report that as
// "produced no output".
HttpReply nil_reply() { return HttpReply(200, response("<nil/>"), "text/xml"); }
// An empty string encodes to an empty base64 body, which is how the Empty failure case is
// produced.
HttpReply bytes_reply(const std::string& bytes) {
    return HttpReply(200, response("<base64>\n" + qavo::support::ids::base64_encode(bytes) + "\n</base64>"), "text/xml");
}

}  // namespace

TEST(UnoserverConverter, LocalModeSendsThePathAndWritesTheAnswerUnderATemporaryNameFirst) {
    TempDir dir;
    // The source name has two dots, so the expected "report.final.docx" shows that only the last
    // extension is replaced.
    const std::string source = write_file(dir.file("in/report.final.doc"), "legacy bytes");
    // Neither "out" nor its sub-folders exist yet, so the converter has to create the whole chain
    // before writing.
    const std::string output = dir.file("out/a/b");
    std::vector<std::string> seen;
    // The override records every path handed to the cleanup hook and then calls the base, so the
    // deletion still happens; const_cast is needed because the hook is const.
    struct Watched : cv::UnoserverConverter {
        using UnoserverConverter::UnoserverConverter;
        std::vector<std::string> cleaned;
        void _cleanup_temporary_output(const std::string& path) const override {
            const_cast<Watched*>(this)->cleaned.push_back(path);
            UnoserverConverter::_cleanup_temporary_output(path);
        }
    };
    auto server = service([&](const std::vector<std::string>& p) {
        seen = p;
        return bytes_reply("converted");
    });
    // LOCAL means the service reads the source from the shared file system, so the path is sent
    // instead of the bytes.
    Watched converter("127.0.0.1", server.port(), "docx", cv::UnoserverHostLocation::LOCAL);

    EXPECT_EQ(converter.convert(source, output), output + "/report.final.docx");

    // The convert call always carries nine positional arguments; only indices 0 to 4 and 7 are
    // asserted here.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], source);
    // With the path in seen[0], seen[1] (the bytes) is nil.
    EXPECT_EQ(seen[1], "nil");
    EXPECT_EQ(seen[2], "nil");  // the service writes nothing into the caller's folder
    EXPECT_EQ(seen[3], "docx");
    EXPECT_EQ(seen[4], "nil");    // export filter: chosen by the service
    EXPECT_EQ(seen[7], "nil");    // import filter: chosen from the bytes
    EXPECT_EQ(read(output + "/report.final.docx"), "converted");
    EXPECT_EQ(names_in(output), std::vector<std::string>{"report.final.docx"});
    // A success never reaches the cleanup hook, yet only the final name is left in the folder, so
    // the temporary file becomes the final one instead of being deleted.
    EXPECT_TRUE(converter.cleaned.empty());

    // A failed conversion shows the temporary name it cleans up.
    auto empty = service([](const std::vector<std::string>&) { return bytes_reply(""); });
    // This service answers convert with zero bytes, so the conversion fails after the temporary
    // name has been chosen.
    Watched failing("127.0.0.1", empty.port(), "docx", cv::UnoserverHostLocation::LOCAL);
    EXPECT_THROW(failing.convert(source, output), cv::ConversionError);
    ASSERT_EQ(failing.cleaned.size(), 1u);
    // The name is "<output>/.tmp.<stem>.<32 lowercase hex digits>.<extension>": a hidden prefix
    // plus a unique part that cannot clash with the final "report.final.docx".
    EXPECT_TRUE(std::regex_match(failing.cleaned[0], std::regex(regex_escaped(output) +
                                                                "/\\.tmp\\.report\\.final\\.[0-9a-f]{32}\\.docx")))
        << failing.cleaned[0];
}

TEST(UnoserverConverter, RemoteModeSendsTheBytesAndNamesTheResultAfterTheStem) {
    struct Case {
        std::string source_name, convert_to, final_name;
    };
    // The result name is the stem before the last dot plus "." plus convert_to: "README" has no
    // dot and stays whole, ".profile" counts as all stem, and ".docx" is appended as given, which
    // yields "letter..docx".
    const std::vector<Case> cases = {
        {"report.final.doc", "docx", "report.final.docx"},
        {"README", "docx", "README.docx"},
        {".profile", "pdf", ".profile.pdf"},
        {"letter.docx", ".docx", "letter..docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source_name);
        // A fresh folder per case keeps names_in from seeing results left by earlier cases.
        TempDir dir;
        const std::string source = write_file(dir.file(c.source_name), "bytes of " + c.source_name);
        std::vector<std::string> seen;
        auto server = service([&](const std::vector<std::string>& p) {
            seen = p;
            return bytes_reply("result");
        });
        // The default location here must send bytes: under AUTO a loopback host counts as local
        // (see the settings test), and the path would be sent instead.
        cv::UnoserverConverter converter("127.0.0.1", server.port(), c.convert_to);
        EXPECT_EQ(converter.convert(source, dir.file("out")), dir.file("out") + "/" + c.final_name);
        ASSERT_EQ(seen.size(), 9u);
        // In remote mode the path slot is nil and the file content travels base64-encoded in
        // seen[1].
        EXPECT_EQ(seen[0], "nil");
        EXPECT_EQ(seen[1], "base64:bytes of " + c.source_name);
        EXPECT_EQ(seen[2], "nil");
        EXPECT_EQ(read(dir.file("out/" + c.final_name)), "result");
        EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{c.final_name});
    }
}

TEST(UnoserverConverter, FailuresLeaveNoTemporaryFileAndTheOldResultUnchanged) {
    enum Kind { Fault, Empty, Nil, HttpError, OldApi, Slow, Unreachable };
    struct Case {
        Kind kind;
        std::string message_start;
    };
    // SRC and OUT are replaced by the real paths below; only a prefix is compared because the rest
    // (the random name part, the port, the service's text) varies.
    const std::vector<Case> cases = {
        {Fault, "Failed to convert SRC: The unoserver service refused convert (fault 1): <class 'RuntimeError'>:Could not load"},
        {Empty, "Conversion produced no output for SRC: OUT/.tmp.memo."},
        {Nil, "Conversion produced no output for SRC: OUT/.tmp.memo."},
        {HttpError, "Failed to convert SRC: The unoserver service at 127.0.0.1:"},
        {OldApi, "Failed to convert SRC: API version mismatch: this client speaks unoserver API 3"},
        {Slow, "Failed to convert SRC: "},
        {Unreachable, "Failed to convert SRC: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_start);
        TempDir dir;
        const std::string source = write_file(dir.file("memo.doc"), "memo");
        const std::string output = dir.file("out");
        // Each case starts with an older result in place, which the failure has to leave with its
        // name and content unchanged.
        write_file(output + "/memo.docx", "old result");
        LoopbackHttpServer server([&](const HttpExchange& ex) {
            const bool is_info = ex.body.find("<methodName>info</methodName>") != std::string::npos;
            switch (c.kind) {
                // OldApi and HttpError answer every request, info included, so these cases fail at
                // the first request and no convert is ever sent.
                case OldApi: return HttpReply(200, info("2"), "text/xml");
                case HttpError: return HttpReply(500, "oops", "text/plain");
                default: break;
            }
            if (is_info) return HttpReply(200, info(), "text/xml");
            switch (c.kind) {
                case Fault: return HttpReply(200, fault("&lt;class 'RuntimeError'&gt;:Could not load document"), "text/xml");
                case Empty: return bytes_reply("");
                // kNoAnswer keeps this reply from being sent, so only the convert request stalls;
                // info was still answered above.
                case Slow: return HttpReply(200, response("<nil/>"), "text/xml", {}, qavo::testing::kNoAnswer);
                // Nil, and any other kind that reaches this point, gets a convert answer with no
                // bytes.
                default: return nil_reply();
            }
        });
        // Nothing listens on the unused port, so the connection is refused; the server built above
        // simply goes unused in that case.
        const int port = c.kind == Unreachable ? qavo::testing::unused_loopback_port() : server.port();
        // Only the answer that never comes meets the time-out; every other case is answered (or
        // refused) at once, under a time-out it cannot reach however slow the machine.
        cv::UnoserverConverter converter("127.0.0.1", port, "docx", cv::UnoserverHostLocation::REMOTE,
                                         c.kind == Slow ? 0.5 : 120);
        // A new sink per case captures only this case's records; it exists before convert so the
        // Empty case's debug line is caught.
        CapturingSink logs;
        try {
            converter.convert(source, output);
            // ADD_FAILURE does not stop the test, so the file checks below still run for this
            // case.
            ADD_FAILURE() << "the conversion passed";
        } catch (const cv::ConversionError& e) {
            std::string expected = std::regex_replace(c.message_start, std::regex("SRC"), source);
            expected = std::regex_replace(expected, std::regex("OUT"), output);
            // rfind(expected, 0) == 0 is a starts-with test.
            EXPECT_EQ(e.message().rfind(expected, 0), 0u) << e.message();
            if (c.kind == Slow) {
                // cause() holds the underlying exception; rethrowing it is how its type is
                // checked.
                EXPECT_THROW(std::rethrow_exception(e.cause()), qavo::support::TimeoutError);
            }
            if (c.kind == Unreachable) {
                EXPECT_THROW(std::rethrow_exception(e.cause()), qavo::support::ConnectionError);
            }
        }
        // A single "memo.docx" means no ".tmp" file was left behind and no new file appeared.
        EXPECT_EQ(names_in(output), std::vector<std::string>{"memo.docx"});
        EXPECT_EQ(read(output + "/memo.docx"), "old result");
        if (c.kind == Empty) {
            const auto debug = logs.messages("UnoserverConverter", LogLevel::Debug);
            ASSERT_FALSE(debug.empty());
            // The last debug record names the deleted temporary file, identified by its
            // ".tmp.memo." prefix.
            EXPECT_EQ(debug.back().rfind("Deleted temporary conversion output: " + output + "/.tmp.memo.", 0), 0u) << debug.back();
        }
    }
}

TEST(UnoserverConverter, RefusesSourcesThatAreNoFileOrThatTheResultWouldReplace) {
    TempDir dir;
    auto server = service([](const std::vector<std::string>&) { return bytes_reply("result"); });
    cv::UnoserverConverter converter("127.0.0.1", server.port(), "docx");
    CapturingSink logs;

    // A missing file and a folder get the same message, and the output folder "never" is not
    // created, so the source check runs before any folder is made.
    for (const std::string& source : {dir.file("missing.doc"), dir.path()}) {
        try {
            converter.convert(source, dir.file("never"));
            ADD_FAILURE() << source;
        } catch (const cv::ConversionError& e) {
            EXPECT_EQ(e.message(), "Source file does not exist or is not readable: " + source);
        }
        EXPECT_FALSE(stdfs::exists(dir.file("never")));
    }
    // None of these refusals writes a log record.
    EXPECT_TRUE(logs.records().empty());

    // Converting a DOCX to DOCX into its own folder would replace the source with the result.
    const std::string own = write_file(dir.file("same/letter.docx"), "original");
    try {
        converter.convert(own, dir.file("same"));
        ADD_FAILURE() << "the source was overwritten";
    } catch (const cv::ConversionError& e) {
        EXPECT_EQ(e.message(), "Refusing to convert " + own + ": the converted file " + dir.file("same") +
                                   "/letter.docx would replace the source");
    }
    EXPECT_EQ(read(own), "original");
    // No request at all reached the service, so every refusal above is decided before the info
    // call.
    EXPECT_TRUE(server.requests().empty());

    // An output that is an existing file is the file system's error, not a conversion's.
    const std::string source = write_file(dir.file("a.doc"), "a");
    write_file(dir.file("taken"), "x");
    // The file system's OSError comes through as it is, not wrapped in a ConversionError.
    EXPECT_THROW(converter.convert(source, dir.file("taken")), qavo::support::OSError);
}

TEST(UnoserverConverter, SettingsAreCheckedAndTheDocxConverterIsFixedToDocx) {
    EXPECT_EQ(cv::host_location_from("auto"), cv::UnoserverHostLocation::AUTO);
    EXPECT_EQ(cv::host_location_from("remote"), cv::UnoserverHostLocation::REMOTE);
    EXPECT_EQ(cv::host_location_from("local"), cv::UnoserverHostLocation::LOCAL);
    // Only the exact lower-case names are accepted; other casings and the empty string throw.
    for (const char* bad : {"REMOTE", "Remote", "shared", ""})
        EXPECT_THROW(cv::host_location_from(bad), qavo::support::ValueError) << bad;
    // The time-out must be a positive number; zero, a negative value and NaN are rejected by the
    // constructor itself.
    for (double bad : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(cv::UnoserverConverter("h", 1, "pdf", cv::UnoserverHostLocation::REMOTE, bad), qavo::support::ValueError);

    // The docx converter fixes the target to docx, defaults to REMOTE and logs under its own name.
    const cv::UnoserverDocToDocxConverter docx("127.0.0.1", 2003);
    EXPECT_EQ(docx.convert_to, "docx");
    EXPECT_EQ(docx.host_location, cv::UnoserverHostLocation::REMOTE);
    EXPECT_EQ(docx.logger->name(), "UnoserverDocToDocxConverter");
    EXPECT_TRUE(docx._uno_client->remote());
    // AUTO decides from the host: the loopback host is treated as local and the other host here as
    // remote.
    EXPECT_FALSE(cv::UnoserverConverter("127.0.0.1", 1, "pdf", cv::UnoserverHostLocation::AUTO)._uno_client->remote());
    EXPECT_TRUE(cv::UnoserverConverter("10.0.0.5", 1, "pdf", cv::UnoserverHostLocation::AUTO)._uno_client->remote());
}
