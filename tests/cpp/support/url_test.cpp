// Address splitting and joining against CPython's urllib.parse, and decoding with replacement.
#include <gtest/gtest.h>

#include "support/codec.hpp"
#include "support/codec_replace.hpp"
#include "support/errors.hpp"
#include "support/pyjson.hpp"
#include "support/url.hpp"
#include "test_support.hpp"

using qavo::support::Value;
namespace url = qavo::support::url;

TEST(Url, SplitsAndJoinsAsCPythonDoes) {
    const std::vector<std::string> bases = {
        "http://a/b/c/d;p?q", "https://example.com/articles/news/news_id", "http://example.com", "result",
        "file:///tmp/page.html", "HTTP://Example.COM/a/", "http://user:pw@[::1]:8080/x/y?z#f", "ftp://h/a/b/",
    };
    const std::vector<std::string> urls = {
        "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".", "./", "..",
        "../", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..",
        "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "http:g", "image.png", "folder/image.png",
        "../image.png", "/image.png", "data:image/png;base64,AAAA", "//cdn.example.com/x.js", "mailto:a@b.c",
        "  \t\nhttp://x/a\tb", "HTTP://X/Y", "a:b", "1a:b", "javascript:void(0)", "http://[::1", "http://[v1.x]/",
        "http://[1.2.3.4]/", "http://[fe80::1%eth0]/", "http://h]/", "http://\xE2\x84\x80.com/", "%2e%2e/g", "g?a=/../b",
    };
    // Each base is paired with each url, and all pairs go to Python as one JSON array so one run
    // of the interpreter answers them all.
    Value cases = Value::array();
    for (const auto& b : bases)
        for (const auto& u : urls) cases.push_back(Value::array({b, u}));
    // For each pair the script gives three results in order: urlsplit's fields as a list,
    // urljoin(base, url), and urlunsplit of the split; a ValueError is recorded as "ValueError: "
    // plus its message.
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys,urllib.parse as p\n"
        "out=[]\n"
        "for b,u in json.load(sys.stdin):\n"
        "    r=[]\n"
        "    for f in (lambda: list(p.urlsplit(u)), lambda: p.urljoin(b,u), lambda: p.urlunsplit(p.urlsplit(u))):\n"
        "        try: r.append(f())\n"
        "        except ValueError as e: r.append('ValueError: '+str(e))\n"
        "    out.append(r)\n"
        "print(json.dumps(out))\n",
        cases.dump()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string b = cases[i][0], u = cases[i][1];
        // guarded builds the same "ValueError: " string as the script, so a refused address
        // matches only when the message text is equal too.
        auto guarded = [](auto fn) -> Value {
            try {
                return fn();
            } catch (const qavo::support::ValueError& e) {
                return std::string("ValueError: ") + e.what();
            }
        };
        // The five fields follow the order of Python's SplitResult tuple: scheme, netloc, path,
        // query, fragment.
        Value split = guarded([&]() -> Value {
            auto s = url::urlsplit(u);
            return Value::array({s.scheme, s.netloc, s.path, s.query, s.fragment});
        });
        EXPECT_EQ(split, want[i][0]) << "urlsplit(" << u << ")";
        EXPECT_EQ(guarded([&]() -> Value { return url::urljoin(b, u); }), want[i][1]) << "urljoin(" << b << ", " << u << ")";
        EXPECT_EQ(guarded([&]() -> Value { return url::urlunsplit(url::urlsplit(u)); }), want[i][2]) << "urlunsplit(" << u << ")";
    }
}

// The expected answers are true only for http or https, in any mix of case, followed by "://" and
// something more; a leading space, a single slash or an empty rest gives false.
TEST(Url, TellsHttpAddressesInAnyCase) {
    struct Case {
        const char* address;
        bool http;
    } cases[] = {
        {"http://host/a", true},       {"https://host", true},         {"HTTP://HOST/A", true},
        {"hTtPs://h", true},           {"http://", false},             {"http:/host/a", false},
        {"httpx://h", false},          {"ftp://host/a", false},        {"file:///etc/passwd", false},
        {" http://host", false},       {"data:image/png;base64,AAAA", false}, {"iVBORw0KGgo=", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url::is_http_url(c.address), c.http) << c.address;
}

// Cases cover cut-short sequences, encoded surrogates, bytes cp1252 leaves undefined and bad bytes
// in Shift JIS, EUC-KR and Big5, all checked against bytes.decode(codec, 'replace').
TEST(CodecReplace, ReplacesUndecodableBytesAsCPythonDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xE9 ok", "utf-8"},       {"a\xF0\x9F\x98", "utf-8"},     {"\xED\xA0\x80z", "utf-8"},
        {"caf\xE9 \x81\x8D", "cp1252"}, {"\x83\x65\xFF\x83\x58", "shift_jis"}, {"\xB0\xA1\xB0", "euc-kr"},
        {"plain", "koi8-r"},           {"\xA4\xA4\x80\xA4\xE5", "big5"},
    };
    Value arr = Value::array();
    for (const auto& [bytes, codec] : cases) {
        // The bytes travel as hex because the JSON text sent to Python must be valid UTF-8, and
        // these bytes are not.
        std::string hex;
        for (unsigned char c : bytes) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex += buf;
        }
        arr.push_back(Value::array({hex, codec}));
    }
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys\nprint(json.dumps([bytes.fromhex(h).decode(c,'replace') for h,c in json.load(sys.stdin)]))\n",
        arr.dump()));
    // want[i] matches cases[i] because the list comprehension keeps input order.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(qavo::support::decode_replace(cases[i].first, qavo::support::lookup_codec(cases[i].second)),
                  want[i].get<std::string>())
            << cases[i].second;
}
