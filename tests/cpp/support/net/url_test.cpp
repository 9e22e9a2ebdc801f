// Address splitting and joining against CPython's urllib.parse, and decoding with replacement.
#include <gtest/gtest.h>

#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/url.hpp"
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
    // Every base is paired with every reference, and each pair is one case for all four functions.
    Value cases = Value::array();
    for (const auto& b : bases)
        for (const auto& u : urls) cases.push_back(Value::array({b, u}));
    // For each case Python gives urlsplit as a list, urljoin, the urlsplit/urlunsplit round trip
    // and urlparse as a list. A ValueError becomes "ValueError: " plus its message, so the C++
    // code has to fail on the same inputs with the same text.
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys,urllib.parse as p\n"
        "out=[]\n"
        "for b,u in json.load(sys.stdin):\n"
        "    r=[]\n"
        "    for f in (lambda: list(p.urlsplit(u)), lambda: p.urljoin(b,u), lambda: p.urlunsplit(p.urlsplit(u)),\n"
        "              lambda: list(p.urlparse(u))):\n"
        "        try: r.append(f())\n"
        "        except ValueError as e: r.append('ValueError: '+str(e))\n"
        "    out.append(r)\n"
        "print(json.dumps(out))\n",
        cases.dump()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string b = cases[i][0], u = cases[i][1];
        // Mirrors the Python try/except, so a failure compares as a string against the oracle.
        auto guarded = [](auto fn) -> Value {
            try {
                return fn();
            } catch (const qavo::support::ValueError& e) {
                return std::string("ValueError: ") + e.what();
            }
        };
        Value split = guarded([&]() -> Value {
            auto s = url::urlsplit(u);
            return Value::array({s.scheme, s.netloc, s.path, s.query, s.fragment});
        });
        EXPECT_EQ(split, want[i][0]) << "urlsplit(" << u << ")";
        EXPECT_EQ(guarded([&]() -> Value { return url::urljoin(b, u); }), want[i][1]) << "urljoin(" << b << ", " << u << ")";
        EXPECT_EQ(guarded([&]() -> Value { return url::urlunsplit(url::urlsplit(u)); }), want[i][2]) << "urlunsplit(" << u << ")";
        Value parsed = guarded([&]() -> Value {
            auto p = url::urlparse(u);
            // urlparse also splits ";params" off the path, in the same field order as Python's
            // six-tuple.
            return Value::array({p.split.scheme, p.split.netloc, p.split.path, p.params, p.split.query, p.split.fragment});
        });
        EXPECT_EQ(parsed, want[i][3]) << "urlparse(" << u << ")";
    }
}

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
    // The scheme matches case-insensitively, but it must be http or https followed by "//" and a
    // host; leading blanks are not trimmed.
    for (const auto& c : cases) EXPECT_EQ(url::is_http_url(c.address), c.http) << c.address;
}

// Percent-decoded bytes that are not UTF-8 become U+FFFD the way urllib's unquote replaces them:
// one for each maximal invalid subsequence ("\xe2\x82A" is one and an "A"); a "%" without two hex
// digits stays. A query's values are those parse_qs gives, "+" read as a blank.
TEST(Url, UnquotesAndReadsQueriesAsCPythonDoes) {
    const std::vector<std::string> inputs = {
        "ok \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "a\xff", "\x80", "\xc0\x80", "\xc2", "ab\xe2\x82",
        "\xe2\x82x", "\xe2\x82" "A", "\xe2x", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x9f\x98", "\xf0\x9f\x98x",
        "\xf0\x8f\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80", "abcdefgh\xe9ijk", "\xe2\x82\xe2\x82\xac"};
    Value quoted = Value::array();
    for (const auto& s : inputs) {
        std::string q;
        // Every byte becomes an upper-case escape, for example 0xC3 as "%C3", so unquote sees
        // nothing but escapes and the invalid UTF-8 only appears after decoding.
        for (unsigned char c : s) {
            const char* hex = "0123456789ABCDEF";
            q += {'%', hex[c >> 4], hex[c & 15]};
        }
        quoted.push_back(q);
    }
    // Escapes broken by a non-hex digit or a missing digit are appended as they stand.
    for (const char* q : {"%E2%82%AC%zz%", "100%", "%4", "a+b%20c"}) quoted.push_back(q);
    // Python's parse_qs drops blank values such as "url=" and a bare "url", decodes "u%72l" to the
    // key "url", and with separator '&' keeps ";url=3" inside the value "2".
    const Value queries = Value::array({"url=a+b&url=&url&url=%2Fc&x=1", "x=1&url=%68ttp%3A%2F%2Fh%2Fa.svg",
                                        "&&url=1&&", "u%72l=2;url=3", "url==4", ""});
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys,urllib.parse as p\n"
        "quoted,queries=json.load(sys.stdin)\n"
        "print(json.dumps([[p.unquote(q) for q in quoted],\n"
        "                  [p.parse_qs(q, separator='&').get('url', []) for q in queries]]))\n",
        Value::array({quoted, queries}).dump()));
    for (size_t i = 0; i < quoted.size(); ++i)
        EXPECT_EQ(url::unquote(quoted[i].get<std::string>()), want[0][i].get<std::string>()) << quoted[i];
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(Value(url::parse_qs_values(queries[i].get<std::string>(), "url")), want[1][i]) << queries[i];
}

// quote over bytes (every byte value, UTF-8 and bytes that are none) with the safe sets the
// library passes and some it does not ("%" itself, non-ASCII characters, which Python ignores),
// and unquote_to_bytes over escapes broken in each way, against urllib.parse.
TEST(Url, QuotesAndUnquotesBytesAsCPythonDoes) {
    std::string every_byte;
    for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
    const std::vector<std::string> texts = {
        every_byte, "", "a b/c?d=e&f#g", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "\xff\xfe%41%zz",
        "100%", "~user/_x.y-z", "!$&'()*+,;=:@"};
    const std::vector<std::string> safes = {"/", "", "!$&'()*+,;=:@/", "!$'()*,;:@/?=", "%", "\xc3\xa9/", "abc~"};
    const std::vector<std::string> quoted = {
        "%41%42", "%4", "%", "%%41", "a%2", "%e2%82%ac%E2%82%AC", "%E9x", "+%2B", "%0g%g0", "%\xc3\xa9",
        "plain", "%2", "%41%", "%ff%Fe%fF%af%0A%9f"};
    // Texts and safe sets travel as hex so that bytes which are not UTF-8 survive JSON; Python
    // decodes each safe set as UTF-8.
    Value cases = Value::array();
    for (const auto& t : texts)
        for (const auto& safe : safes) cases.push_back(Value::array({qavo::testing::hex_of(t), qavo::testing::hex_of(safe)}));
    Value hex_quoted = Value::array();
    for (const auto& q : quoted) hex_quoted.push_back(qavo::testing::hex_of(q));
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys,urllib.parse as p\n"
        "cases,quoted=json.load(sys.stdin)\n"
        "q=[p.quote_from_bytes(bytes.fromhex(t), bytes.fromhex(s).decode('utf-8')) for t,s in cases]\n"
        "u=[p.unquote_to_bytes(bytes.fromhex(x)).hex() for x in quoted]\n"
        "print(json.dumps([q,u]))\n",
        Value::array({cases, hex_quoted}).dump()));
    size_t i = 0;
    for (const auto& t : texts)
        for (const auto& safe : safes) {
            EXPECT_EQ(url::quote(t, safe), want[0][i].get<std::string>()) << qavo::testing::hex_of(t) << " safe " << safe;
            ++i;
        }
    for (size_t k = 0; k < quoted.size(); ++k)
        EXPECT_EQ(qavo::testing::hex_of(url::unquote_to_bytes(quoted[k])), want[1][k].get<std::string>()) << quoted[k];
}

// The encoding a canonical address keeps its escapes with: a "%" before two hex digits stays,
// digits upper-cased, whether or not "%" is escaped; any other "%" is escaped when it is.
TEST(Url, PercentEncodingKeepsEscapesWhenAsked) {
    // In this set the blank and "%" are escaped and "/" is not, as the expected strings show.
    const url::EscapedBytes quoted = url::quoted_bytes("/");
    url::EscapedBytes only_percent;
    only_percent.set('%');
    struct Case {
        const char* text;
        const url::EscapedBytes& escaped;
        bool keep;
        const char* want;
    } cases[] = {
        {"a%7eb %zz%4", quoted, true, "a%7Eb%20%25zz%254"},
        {"a%7eb %zz%4", quoted, false, "a%257eb%20%25zz%254"},
        {"%7e%%41", only_percent, true, "%7E%25%41"},
        {"%7e%%41", only_percent, false, "%257e%25%2541"},
        {"%2f/%", quoted, true, "%2F/%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(url::percent_encode(c.text, c.escaped, c.keep), c.want) << c.text;
}

TEST(CodecReplace, ReplacesUndecodableBytesAsCPythonDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xE9 ok", "utf-8"},       {"a\xF0\x9F\x98", "utf-8"},     {"\xED\xA0\x80z", "utf-8"},
        {"caf\xE9 \x81\x8D", "cp1252"}, {"\x83\x65\xFF\x83\x58", "shift_jis"}, {"\xB0\xA1\xB0", "euc-kr"},
        {"plain", "koi8-r"},           {"\xA4\xA4\x80\xA4\xE5", "big5"},
    };
    Value arr = Value::array();
    for (const auto& [bytes, codec] : cases) arr.push_back(Value::array({qavo::testing::hex_of(bytes), codec}));
    // Bytes travel as hex, and Python decodes them with the named codec and its 'replace' handler
    // as the expected text.
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys\nprint(json.dumps([bytes.fromhex(h).decode(c,'replace') for h,c in json.load(sys.stdin)]))\n",
        arr.dump()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(qavo::support::decode_replace(cases[i].first, qavo::support::lookup_codec(cases[i].second)),
                  want[i].get<std::string>())
            << cases[i].second;
}
