// Regular expressions against CPython's re module on a table of patterns.
#include <gtest/gtest.h>

#include <thread>

#include "support/json/pyjson.hpp"
#include "support/regex/pyre.hpp"
#include "support/regex/pyre_text.hpp"
#include "test_support.hpp"

namespace re = qavo::support::pyre;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

namespace {

// One row of the comparison table. `op` picks the call that `run` makes and that the Python script
// makes. `pos` and `endpos` count code points. `endpos` left at `kEnd` means the end of the text.
// `count` is `maxsplit` for split and `count` for sub, where 0 means no limit, as in Python.
struct Case {
    std::string op;  // search, match, fullmatch, finditer, findall, split, sub
    std::string pattern;
    std::string text;
    int flags = 0;
    std::string repl = "";
    long long pos = 0;
    // `kEnd` is sent to Python as JSON null, and the script turns it into `len(text)`, so both
    // sides search to the end.
    long long endpos = re::kEnd;
    long long count = 0;  // maxsplit / count
};

// Builds the same keys, in the same order, as the `describe` in `kPython`, so the two JSON dumps
// can be compared as strings; a group that did not take part must give null in `groups` and the
// span Python reports for it, (-1, -1).
Value describe(const std::optional<re::Match>& m) {
    // No match becomes null, matching Python's None.
    if (!m) return nullptr;
    Value spans = Value::array(), groups = Value::array();
    // Inclusive bound: group 0 is the whole match, then groups 1 through `groups()`, as Python's
    // `range(n + 1)`.
    for (size_t g = 0; g <= m->re().groups(); ++g) {
        spans.push_back({m->start(g), m->end(g)});
        groups.push_back(m->matched(g) ? Value(m->group(g)) : Value(nullptr));
    }
    // An absent `lastindex` or `lastgroup` becomes null, as Python returns None for them.
    auto last = m->lastindex();
    auto lastgroup = m->lastgroup();
    return {{"spans", spans}, {"groups", groups}, {"lastindex", last ? Value(*last) : Value(nullptr)},
            {"lastgroup", lastgroup ? Value(*lastgroup) : Value(nullptr)}, {"groupdict", m->groupdict()}};
}

// Runs one case through the C++ port. Any `op` not listed falls through to `subn`, so "sub" rows
// return [text, count], the same as the script's `else` branch.
Value run(const Case& c) {
    auto p = re::compile(c.pattern, c.flags);
    if (c.op == "search") return describe(p->search(c.text, c.pos, c.endpos));
    if (c.op == "match") return describe(p->match(c.text, c.pos, c.endpos));
    if (c.op == "fullmatch") return describe(p->fullmatch(c.text, c.pos, c.endpos));
    if (c.op == "finditer") {
        Value out = Value::array();
        for (const auto& m : p->finditer(c.text, c.pos, c.endpos)) out.push_back(describe(m));
        return out;
    }
    if (c.op == "findall") {
        // With at most one group, `findall` gives strings. With more, each match is a tuple, which
        // the script turns into a list: "(a)(b)?" on "ab a" gives [["a","b"],["a",""]], and
        // `findall_groups` must produce the same.
        if (p->groups() <= 1) return p->findall(c.text, c.pos, c.endpos);
        return p->findall_groups(c.text, c.pos, c.endpos);
    }
    if (c.op == "split") {
        Value out = Value::array();
        // An unmatched capturing group between pieces gives null: "(,)|(;)" on "a,b;c" gives ["a",
        // ",", null, "b", null, ";", "c"] in Python.
        for (const auto& piece : p->split(c.text, static_cast<size_t>(c.count))) out.push_back(piece ? Value(*piece) : Value(nullptr));
        return out;
    }
    // Returned as a two-element array to match `list(p.subn(...))`.
    auto [text, n] = p->subn(c.repl, c.text, static_cast<size_t>(c.count));
    return {text, n};
}

// Reads the whole case list as JSON from stdin and prints one result per case, in the same order.
// Field names must agree with the objects built in the test. `split` and `subn` receive `count`
// positionally, as `maxsplit` and `count`.
const char* kPython = R"(
import json, re, sys
def describe(m):
    if m is None: return None
    n = m.re.groups
    return {"spans": [list(m.span(g)) for g in range(n + 1)], "groups": [m.group(g) for g in range(n + 1)],
            "lastindex": m.lastindex, "lastgroup": m.lastgroup, "groupdict": m.groupdict()}
out = []
for c in json.loads(sys.stdin.read()):
    p = re.compile(c["pattern"], c["flags"])
    end = c["endpos"] if c["endpos"] is not None else len(c["text"])
    op = c["op"]
    if op in ("search", "match", "fullmatch"): r = describe(getattr(p, op)(c["text"], c["pos"], end))
    elif op == "finditer": r = [describe(m) for m in p.finditer(c["text"], c["pos"], end)]
    elif op == "findall": r = [list(x) if isinstance(x, tuple) else x for x in p.findall(c["text"], c["pos"], end)]
    elif op == "split": r = p.split(c["text"], c["count"])
    else: r = list(p.subn(c["repl"], c["text"], c["count"]))
    out.append(r)
print(json.dumps(out))
)";

}  // namespace

// Runs the whole table through one Python process and through the port, then compares the
// serialized results case by case.
TEST(PyRe, MatchesCPythonOnATableOfPatterns) {
    const int I = re::IGNORECASE, M = re::MULTILINE, S = re::DOTALL, X = re::VERBOSE, A = re::ASCII;
    // Braced rows fill `Case` in field order: op, pattern, text, flags, repl, pos, endpos, count;
    // omitted fields keep their defaults. For example, {"search", "a$", "ab", 0, "", 0, 1} sets
    // `endpos` to 1, so `$` sees only "a".
    std::vector<Case> cases = {
        // offsets in code points, Unicode classes
        {"search", R"(\w+)", "—  naïve café"},
        {"finditer", R"(\d+)", "a١٢b 34 ５"},
        {"finditer", R"(\d+)", "a١٢b 34 ５", A},
        {"findall", R"(\s+)", "a\x1c\x1d b\u0085c\u00a0d\u2028e\u200bf"},
        {"findall", R"([\s,]+)", "a\x1f,b\u3000c"},
        {"findall", R"(\S+)", "a\x1f" "b\u0085c d"},
        {"findall", R"([^\S\n]+)", "a \x1c\u0085\nb\t\u3000c"},
        {"findall", R"([\S\n]+)", "a b\x1f\nc\u2028d"},
        {"findall", R"([^\S]+|[\S^]+)", "a^b \x1e c"},
        {"findall", R"(\w+)", "ab_1 ñ ⅷ x²", A},
        {"findall", R"(\bcat\b)", "cat concat café·cat"},
        // anchors, multiline and the end of the text
        {"finditer", "(?m)^", "a\nb\n"},
        {"findall", "^\\w", "ab\ncd", M},
        {"findall", "\\w$", "ab\ncd\n"},
        {"search", "a\\Z", "a\n"},
        {"search", "a\\Z", "ba"},
        {"search", "a.b", "a\nb"},
        {"search", "a.b", "a\nb", S},
        {"search", "\\Aab", "xab"},
        // case folding, scoped and global inline flags
        {"findall", "straße", "STRASSE Straße STRAßE", I},
        {"findall", "(?i)ÉTÉ", "été Été"},
        {"findall", "a(?i:b)c", "abc aBc aBC"},
        {"findall", "(?i)a(?-i:b)c", "ABC AbC"},
        {"search", "(?s).+", "a\nb"},
        {"search", "(?a)\\w+", "éa_1"},
        {"search", "(?x) a b # comment (\n c", "abc"},
        {"search", " a [ ] b ", "a b", X},
        {"search", "a  \\  b", "a b", X},
        // groups, names, lastindex
        {"search", "(?P<year>\\d{4})-(?P<month>\\d\\d)?(x)?", "on 2024- and"},
        {"search", "((a)b)", "ab"},
        {"search", "(a)(b*)", "a"},
        {"search", "(a(b*))", "a"},
        {"search", "(?P<w>\\w)(?P=w)", "abccd"},
        {"search", "(a)|(b)", "b"},
        {"search", "(?:(a)|b)+", "ab"},
        {"search", "(?(1)x|y)(a)?", "ya"},
        // escapes that differ between the two engines
        {"findall", "\\u00e9|\\U0001F600|\\x41", "éA😀"},
        {"findall", "\\N{EM DASH}+", "a——b"},
        {"findall", "x{,2}", "xxxxx"},
        {"findall", "x{2,}", "x xx xxx"},
        {"findall", "a{b", "a{b"},
        {"findall", "[]a]+", "]a]b"},
        {"findall", "[^]a]+", "]a]bc"},
        {"findall", "[\\]\\\\-]+", "a]\\-b"},
        {"findall", "(?#comment [)x", "x"},
        // look-around, possessive and atomic forms
        {"findall", "(?<=\\$)\\d+(?=\\.)", "$12. $3 $45."},
        {"findall", "(?<!a)b", "ab cb b"},
        {"search", "a++b", "aaab"},
        {"search", "(?>a+)ab", "aaab"},
        // patterns of the regulation and HTML parsers
        {"finditer", R"((?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*mengubah\s+(?=Pasal)))",
         "Beberapa  ketentuan dalam X\n  MENGUBAH Pasal 1\nx mengubah Pasal", I},
        {"findall", R"((?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+)", "a. satu; b) dua:\nc. tiga", I},
        {"findall", R"(BAB\s+[IVXLCDM]+(?-i:[A-Z])?)", "bab iv BAB XA bab IIa", I},
        {"search", R"(^(?:SALINAN\s+)?LAMPIRAN\b(?:\s+(?P<rest>.+))?)", "salinan\nlampiran\nI dan II", I | S},
        {"findall", R"(Pasal\s+\d+(?:\s+ayat\s+\(\d+\))?+(?!\s+huruf))", "Pasal 5 ayat (2) huruf a; Pasal 6 ayat (1)"},
        {"findall", R"re(filename\*?=(?:UTF-8\'\')?(?:"([^"]*)"|\'([^\']*)\'|([^;,\s]+)))re",
         "attachment; filename*=UTF-8''na%C3%AFve.pdf; filename=\"a b.pdf\""},
        {"findall", R"(^(#{1,7}) ([^\s].*)$)", "# Title\n## Sub\n#no\n########  x", M},
        {"sub", R"re(<a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>)re", "see <a class=\"x\" href=\"http://e.org\">the site</a>.", 0, "[\\2](\\1)"},
        {"findall", R"([\w\s-]{0,12}?\s+Nomor\s+(?P<number>\d+))", "Undang-Undang Nomor 12 dan PP Nomor 3"},
        // pos and endpos
        {"search", "^b", "ab", 0, "", 1},
        {"search", "(?<=a)b", "ab", 0, "", 1},
        {"search", "a$", "ab", 0, "", 0, 1},
        {"match", "é.", "aébc", 0, "", 1},
        {"match", "b", "ab"},
        {"fullmatch", "a|ab", "ab"},
        {"fullmatch", "a.", "abc", 0, "", 0, 2},
        {"search", "a", "ba", 0, "", 5, 1},
        {"finditer", "\\w", "äbcd", 0, "", -3, 3},
        // empty matches in iteration, split and sub
        {"finditer", "x*", "abxd"},
        {"findall", "\\b", "ab cd"},
        {"findall", "(a)|(b)", "abc"},
        {"findall", "(a)(b)?", "ab a"},
        {"split", "x*", "axbc"},
        {"split", "(,)|(;)", "a,b;c"},
        {"split", "\\s+", "  a b  c ", 0, "", 0, re::kEnd, 2},
        {"split", "z", "abc"},
        {"split", "", "abc"},
        {"sub", "x*", "abxd", 0, "-"},
        {"sub", "(\\w)(\\d)", "a1 b2 c3", 0, "\\2\\1", 0, re::kEnd, 2},
        {"sub", "(?P<n>\\d+)", "a12b3", 0, "<\\g<n>|\\g<1>|\\g<0>>"},
        {"sub", "(a)|b", "ab", 0, "[\\1]"},
        {"sub", "a", "aaa", 0, "\\n\\t\\\\\\.\\0\\101"},
        {"sub", "é", "éxé", 0, "ü"},
        {"sub", "^", "a\nb", M, ">"},
        {"sub", "$", "a\nb\n", M, "<"},
        {"sub", "(?m)^\\s*$\\n?", "a\n\n  \nb\n"},
        // case-insensitive i and I also match the dotted and dotless i, in sets and scopes
        {"findall", "pasal [ivx]+|i", "PASAL İV ı Iİ k \u212a", I},
        {"findall", "(?i)(?P<ii>[^a-h])(?-i:i)", "İi ıI ii", 0},
        {"findall", "[A-Z]+", "Bİı\u017fK", I},
        {"findall", "\\s+", "a\x1c\u0085\u2028\u3000b\u200bc"},
    };
    // All cases go in one JSON array, so the interpreter starts once for the table.
    Value input = Value::array();
    for (const auto& c : cases) {
        input.push_back({{"op", c.op}, {"pattern", c.pattern}, {"text", c.text}, {"flags", c.flags}, {"repl", c.repl},
                         {"pos", c.pos}, {"endpos", c.endpos == re::kEnd ? Value(nullptr) : Value(c.endpos)},
                         {"count", c.count}});
    }
    // `expected` holds one entry per case, in input order.
    Value expected = pyjson::loads(qavo::testing::run_python(kPython, pyjson::dumps(input)));
    // A fatal assertion, so a short reply stops the test before `expected[i]` is indexed out of
    // range.
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        Value got;
        // An exception from the port becomes an "error: ..." string. It then shows as a mismatch
        // for that case alone instead of ending the whole loop.
        try {
            got = run(cases[i]);
        } catch (const std::exception& e) {
            got = std::string("error: ") + e.what();
        }
        // Comparing dumps compares key order and number formatting too. The message quotes the
        // text as JSON so control and invisible characters stay readable.
        EXPECT_EQ(pyjson::dumps(got), pyjson::dumps(expected[i]))
            << "case " << i << ": " << cases[i].op << " /" << cases[i].pattern << "/ on " << pyjson::dumps(cases[i].text);
    }
}

// Checks that bad patterns fail at compile time and bad templates at substitution, with Python's
// exception kinds.
TEST(PyRe, TemplatesAndPatternsThatDoNotCompileRaise) {
    EXPECT_THROW(re::compile("(a"), re::PatternError);
    EXPECT_THROW(re::compile("[a"), re::PatternError);
    EXPECT_THROW(re::compile("a\\"), re::PatternError);
    EXPECT_THROW(re::compile("\\N{NO SUCH NAME}"), re::PatternError);
    auto p = re::compile("(a)(?P<n>b)");
    EXPECT_THROW(p->sub("\\3", "ab"), re::PatternError);
    EXPECT_THROW(p->sub("\\q", "ab"), re::PatternError);
    // An unknown group name in a template raises `IndexError`, not `PatternError`, as in Python.
    EXPECT_THROW(p->sub("\\g<x>", "ab"), qavo::support::IndexError);
    EXPECT_THROW(p->sub("\\", "ab"), re::PatternError);
    // A bad template fails even where nothing matches, as in Python.
    EXPECT_THROW(p->sub("\\9", "zzz"), re::PatternError);
    // The pattern has two groups, so group 3 and the unknown name "m" both raise `IndexError`.
    EXPECT_THROW(p->search("ab")->group(3), qavo::support::IndexError);
    EXPECT_THROW(p->search("ab")->group("m"), qavo::support::IndexError);
}

TEST(PyRe, FlagsAndCacheBehaveAsInPython) {
    // Without `ASCII`, `UNICODE` is added to the flags; inline flags such as `(?im)` show up in
    // `flags()`.
    EXPECT_EQ(re::compile("x")->flags(), re::UNICODE);
    EXPECT_EQ(re::compile("x", re::ASCII)->flags(), re::ASCII);
    EXPECT_EQ(re::compile("(?im)x")->flags(), re::UNICODE | re::IGNORECASE | re::MULTILINE);
    // Compiling the same pattern with the same flags twice gives the same pointer; different flags
    // give a different one.
    EXPECT_EQ(re::compile("a(b)"), re::compile("a(b)"));
    EXPECT_NE(re::compile("a(b)"), re::compile("a(b)", re::IGNORECASE));
    // Letters, digits, underscore and non-ASCII characters stay as they are; other characters,
    // including space and hyphen, get a backslash.
    EXPECT_EQ(re::escape("a.b*c d-e_é"), "a\\.b\\*c\\ d\\-e_é");
    auto m = re::search("(?P<a>x)(?P<b>y)?", "x");
    ASSERT_TRUE(m);
    EXPECT_EQ(pyjson::dumps(m->groupdict()), R"({"a": "x", "b": null})");
    // The unmatched group `b` expands to an empty string.
    EXPECT_EQ(m->expand("[\\g<a>\\g<b>]"), "[x]");
    // The C++ literal holds two backslashes, which the template reads as one literal backslash.
    EXPECT_EQ(re::sub("b", "\\\\", "abc"), "a\\c");
}

// A pattern kept at namespace scope compiles on first use: a bad one raises there, each time,
// and a good one is the process's shared compiled pattern.
TEST(PyRe, LazyPatternsCompileOnFirstUse) {
    // `pattern()` works without compiling. The two searches check that a failed compile raises
    // each time it is used.
    const re::LazyPattern bad("(a");
    EXPECT_EQ(bad.pattern(), "(a");
    EXPECT_THROW(bad->search("a"), re::PatternError);
    EXPECT_THROW(bad->search("a"), re::PatternError);
    const re::LazyPattern good("(?P<w>b+)", re::IGNORECASE);
    EXPECT_EQ(good->search("aBBc")->group("w"), "BB");
    // The lazily compiled pattern is the same object that `compile` returns for those arguments.
    EXPECT_EQ(good.compiled(), re::compile("(?P<w>b+)", re::IGNORECASE));
    // A `LazyPattern` binds to `const PatternPtr&`, so code that takes a compiled pattern can be
    // passed one.
    const re::PatternPtr& held = good;
    EXPECT_EQ(held->groups(), 1u);
}

TEST(PyRe, ReadsTextThatIsNotUtf8WithReplacementCharacters) {
    // Bytes: 'a', an invalid 0xFF, 'b', and a lead byte 0xC3 with nothing after it. Each bad byte
    // reads as one U+FFFD, giving four code points.
    std::string bad = "a\xff" "b\xc3";
    auto m = re::search("b", bad);
    ASSERT_TRUE(m);
    // 'b' is code point 2, after 'a' and the first replacement character.
    EXPECT_EQ(m->start(), 2);
    EXPECT_EQ(re::findall(".", bad).size(), 4u);
    // Output re-encodes each U+FFFD as its UTF-8 bytes EF BF BD.
    EXPECT_EQ(re::sub("a", "x", bad), "x\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Four threads share one compiled pattern. Each thread writes only its own slot of `counts`.
TEST(PyRe, SharedPatternIsSafeAcrossThreads) {
    auto p = re::compile("(\\w+)@(\\w+)\\.com");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "user" + std::to_string(i) + "@host.com, ";
    std::vector<size_t> counts(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) counts[t] += p->findall_groups(text).size();
        });
    for (auto& th : threads) th.join();
    // 20 passes times 200 addresses gives 4000 matches per thread.
    for (size_t c : counts) EXPECT_EQ(c, 4000u);
}

TEST(PyRe, PreparedTextServesRepeatedMatchesAtPositions) {
    // A tokenizer walk: match at each position of one prepared text, forwards and back.
    std::string s = "naïve 😀 x\xff" "yz";
    // The text is prepared once and reused for every `match` and `search` below.
    re::Text text(s);
    // Each match is one whitespace run or one non-space character, never empty, so the loop always
    // advances.
    auto token = re::compile(R"(\s+|\S)");
    std::vector<std::pair<long long, long long>> spans;
    // `length()` counts code points: n a ï v e, space, emoji, space, x, U+FFFD, y z makes 12.
    for (long long pos = 0; pos < text.length();) {
        auto m = token->match(text, pos);
        ASSERT_TRUE(m);
        spans.emplace_back(m->start(), m->end());
        pos = m->end();
    }
    ASSERT_EQ(spans.size(), 12u);
    EXPECT_EQ(spans[6], std::make_pair(6LL, 7LL));  // the emoji is one code point
    EXPECT_EQ(token->match(text, 9)->group(), "\xEF\xBF\xBD");  // the bad byte reads as U+FFFD
    EXPECT_EQ(token->match(text, 2)->group(), "ï");
    // Searching code points 3 to 6 finds "v" at 3.
    EXPECT_EQ(token->search(text, 3, 6)->span(), std::make_pair(3LL, 4LL));
}

TEST(PyRe, MatchOutlivesTheSearchedText) {
    std::optional<re::Match> m;
    {
        // The text is destroyed at the closing brace, before any group is read, so the `Match`
        // must stay readable without it.
        std::string text = "key = " + std::string(64, 'v') + " (tail)";
        // The search starts at 0, where only the second alternative can match ("key = vvv..."), so
        // group 1 takes no part.
        m = re::search(R"((?<=\()(\w+)(?=\))|(\w+) = (\w+))", text);
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(2), "key");
    EXPECT_EQ(m->group(3), std::string(64, 'v'));
    EXPECT_FALSE(m->matched(1));
    // The lookahead captures "bc" past the match's end at 2.
    auto look = re::search(R"(a(?=(bc)))", std::string("xabc"));
    EXPECT_EQ(look->group(0), "a");
    EXPECT_EQ(look->group(1), "bc");  // a group beyond the match itself, as Python allows
}

TEST(PyRe, ResourceLimitsAreRaisedNeverReadAsNoMatch) {
    // Exponential backtracking runs into the match limit: an error, not "no match".
    EXPECT_THROW(re::compile("(a+)+$")->search(std::string(40, 'a') + "b"), re::MatchLimitError);
    // A repeated group over a whole law's worth of text (1.5 million characters) fits the JIT stack.
    std::string text = "TENTANG ";
    while (text.size() < 1500000) text += "ketentuan yang panjang sekali;\n";
    // No stop phrase occurs, so the group runs to the end. The text is ASCII, so `end()` in code
    // points equals `size()` in bytes.
    auto m = re::search(R"((?i)TENTANG\s+((?:(?!DENGAN RAHMAT|MENIMBANG)[\s\S])+))", text);
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<size_t>(m->end()), text.size());
}

// Possessive repeats offered to Python as atomic groups: the same matches from PCRE, the other
// quantifiers, escapes and classes untouched.
TEST(PyRe, PossessiveRepeatsBecomeAtomicGroups) {
    // Each pair is an input and its expected rewrite. Lazy `+?`, plain counted repeats and a `+`
    // inside a class or after `{x}` are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {R"((?:\s+\w+\b)*+x)", R"((?>(?:\s+\w+\b)*)x)"},
        {R"(a++b?+[c+]{2,3}+)", R"((?>a+)(?>b?)(?>[c+]{2,3}))"},
        {R"(\d*+\+++|(?P<n>x)?+)", R"((?>\d*)(?>\++)|(?>(?P<n>x)?))"},
        {R"([*+]+?a{2}b{x}+)", R"([*+]+?a{2}b{x}+)"},
        {R"(^(?:a|b)*(?!c)$)", R"(^(?:a|b)*(?!c)$)"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(re::possessive_as_atomic(in), expected) << in;
    // `?+` makes the optional number group possessive. On "LAMPIRAN I FORMULIR" it takes " I",
    // then both lookaheads pass and `number` is "I".
    const std::string annex = R"(^LAMPIRAN\b(?:\s+(?P<number>(?:[IVXLCDM]+|\d+)(?:\.[A-Za-z0-9]+)?)\b)?+(?!\s+INI\b)(?!$))";
    for (const char* text : {"LAMPIRAN INI", "LAMPIRAN I.A", "LAMPIRAN I FORMULIR", "LAMPIRAN II PERATURAN"}) {
        // `a` uses the possessive pattern and `b` its atomic-group rewrite. The two must agree on
        // whether they match and, if so, on the groups.
        auto a = re::match(annex, text, re::IGNORECASE), b = re::match(re::possessive_as_atomic(annex), text, re::IGNORECASE);
        ASSERT_EQ(a.has_value(), b.has_value()) << text;
        if (a) {
            EXPECT_EQ(a->groupdict(), b->groupdict()) << text;
        }
    }
}
