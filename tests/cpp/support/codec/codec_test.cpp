// Text decoding by Python codec names (CPython's codecs and text files as oracle).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/codec/codec.hpp"
#include "support/codec/codec_utf8_check.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo::support::decode_stream;
using qavo::support::lookup_codec;

namespace {
/// Python's answer for each case: the decoded text, or "Type: message".
std::string python_result(const char* code, const Value& cases) { return qavo::testing::run_python(code, cases.dump()); }

using qavo::testing::hex_of;
}  // namespace

// Each name is resolved here and by Python's codecs.lookup. Python answers the codec's canonical
// name, 'not text' for a codec that is not a text encoding, or the LookupError message. Here a
// LookupError saying "is not a text encoding" becomes 'not text', so both sides give the same
// label.
TEST(PythonCodec, ResolvesNamesAsPythonDoes) {
    const std::vector<std::string> names = {
        "UTF8", "utf-8", "U8", "utf", "cp65001", " utf 8 ", "utf--8", "utf.8", "latin-1", "latin1", "iso-8859-1",
        "ISO_8859-1", "L1", "iso8859.1", "8859", "cp1252", "windows-1252", "ascii", "us-ascii", "US_ASCII", "646",
        "utf-16", "utf-16-le", "UTF16LE", "utf-32", "utf-8-sig", "utf_8_sig", "cp437", "IBM437", "shift_jis", "sjis",
        "gbk", "big5", "euc-kr", "koi8-r", "mac-roman", "macintosh", "latin", "hex", "base64", "nosuch", "", "mbcs",
        "aliases", "utf-8\xC3\xA9",
    };
    // Python receives the names as a JSON array on stdin and answers a list in the same order, so
    // want[i] belongs to names[i].
    Value cases = Value::array();
    for (const auto& n : names) cases.push_back(n);
    Value want = Value::parse(python_result(
        "import codecs,json,sys\n"
        "out=[]\n"
        "for n in json.load(sys.stdin):\n"
        "    try:\n"
        "        c=codecs.lookup(n)\n"
        "        out.append(c.name if c._is_text_encoding else 'not text')\n"
        "    except LookupError as e: out.append('LookupError: '+str(e))\n"
        "print(json.dumps(out))\n",
        cases));
    for (size_t i = 0; i < names.size(); ++i) {
        std::string got;
        try {
            got = lookup_codec(names[i]).name;
        } catch (const qavo::support::LookupError& e) {
            // Any other LookupError keeps its message behind the same "LookupError: " prefix that
            // Python's answer carries.
            got = std::string(e.what()).find("is not a text encoding") != std::string::npos ? "not text"
                                                                                           : std::string("LookupError: ") + e.what();
        }
        EXPECT_EQ(got, want[i].get<std::string>()) << "name: '" << names[i] << "'";
    }
}

// Each case is written to a file and read back by Python through open(..., newline='') and joined
// line by line, as pandas reads it. Here decode_stream gets the same bytes whole. Errors on both
// sides compare as "Type: message".
TEST(PythonCodec, DecodesAsPythonTextFilesDo) {
    using namespace std::string_literals;
    // 8191 bytes leave one byte of Python's first 8192-byte read, so a multi-byte sequence written
    // next starts at the last position of that read and ends in the next one.
    const std::string chunk_of_x(8191, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xE9,b\n", "utf-8"},
        {std::string(10000, 'x') + ",\xE9\n", "utf-8"},  // positions count within Python's 8192-byte reads
        {chunk_of_x + "\xC3\xA9,ok", "utf-8"},             // a sequence across two reads
        {chunk_of_x + "\xC3" + "a", "utf-8"},
        {"a,b\n1,\xC3", "utf-8"},
        {"\xED\xA0\x80", "utf-8"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "a,b\n", "utf-8-sig"},
        {"a,b\n", "utf-8-sig"},
        {"\xEF\xBB\xBF" "a,\xFF", "utf-8-sig"},
        {"\xFF\xFE" "a\0,\0b\0\n\0"s, "utf-16"},
        {"\xFE\xFF\0a\0,\0b\0\n"s, "utf-16"},
        {"a\0,\0b\0\n\0"s, "utf-16"},
        {"\xFF\xFE" "a\0b"s, "utf-16"},
        {"\xFF\xFE" "a\0\x00\xDC"s, "utf-16"},
        {"\xFF\xFE" "a\0\x00\xD8" "b\0"s, "utf-16"},
        {"\x3D\xD8\x00\xDE" "a\0"s, "utf-16-le"},
        {"\xFF\xFE\0\0" "a\0\0\0,\0\0\0"s, "utf-32"},
        {"\0\0\xFE\xFF\0\0\0a"s, "utf-32"},
        {"a\0\0\0"s, "utf-32"},
        {"\0\0\x11\0"s, "utf-32-le"},
        {"caf\xE9 \x80\x81", "cp1252"},
        {"\x80\x9F\xA0\xFF", "cp437"},
        {"\xC1\xD2\xE9", "koi8-r"},
        {"a\x80", "ascii"},
        {"\x01\x7F\x80\xFF", "latin-1"},
        {"\x83\x65\x83\x58\x83\x67,C:\\dir~\x81\x60\n", "shift_jis"},
        {"\x81\x20", "shift_jis"},
        {"a\x81", "sjis"},
        {chunk_of_x + "\x83\x65", "shift_jis"},  // a character across two reads
        {"\x80\xA0\x87\x40\xFD", "cp932"},
        {"\x5C\x88\x61", "johab"},
        {"\xA1\x45\xA1\xC2", "big5"},
        {"\xF9\xF9", "cp950"},
        {"\x80\x81\x40", "gbk"},
        {"\xB0\xA1\xB0\x20", "euc_kr"},
        {"\xB0\xA1", "cp949"},
        {"\xB0\xA1\xB0", "gb2312"},
        {"\xA4\xA2\x8E\xA1\x8F\xA2\xB7\x8F\xA2", "euc_jp"},
        {"\x8F\xA1\xA1", "euc_jp"},
        {"a\x80", "euc_jp"},
        {"\x80\x41", "shift_jis"},
        {"\x81\x40\x81\x30\x81\x30\x84\x31\xA4\x39\x90\x30\x81\x30\xE3\x32\x9A\x35\x81\x30", "gb18030"},
        {"\xA6\xD9\x85\x30\x81\x30", "gb18030"},
        {"a~~~\n~{VP~}b~{V", "hz"},
        {"~{~~", "hz"},
        {"\xD6\xD0\xCE\xC4", "gbk"},
        {"\xA4\xA4\xA4\xE5", "big5"},
        {"\xC7\xD1\xB1\xB9", "euc-kr"},
    };
    // Each case gets its own file, written in binary mode so its bytes reach the disk unchanged.
    qavo::testing::TempDir dir;
    Value arr = Value::array();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::ofstream(dir.file("c" + std::to_string(i)), std::ios::binary) << cases[i].first;
        // Python gets [path, codec] pairs and answers in the same order as cases.
        arr.push_back(Value::array({dir.file("c" + std::to_string(i)), cases[i].second}));
    }
    Value want = Value::parse(python_result(
        "import json,sys\n"
        "out=[]\n"
        "for p,e in json.load(sys.stdin):\n"
        "    try:\n"
        "        with open(p, encoding=e, newline='') as f: out.append(''.join(f))  # line by line, as pandas reads\n"
        "    except Exception as x: out.append(type(x).__name__+': '+str(x))\n"
        "print(json.dumps(out))\n",
        arr));
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string got;
        try {
            // The whole input is decoded at once; agreement shows that Python's read boundaries do
            // not change the result.
            got = decode_stream(cases[i].first,
                                                          lookup_codec(cases[i].second));
        } catch (const qavo::support::Error& e) {
            // kind_name gives the Python exception type name, matching type(x).__name__ in the
            // script.
            got = std::string(e.kind_name()) + ": " + e.what();
        }
        EXPECT_EQ(got, want[i].get<std::string>()) << cases[i].second << " " << hex_of(cases[i].first.substr(0, 40));
    }
}

namespace {
/// Random inputs made of `tokens`, some of them placed across the first 8192-byte read, decoded
/// here and by CPython's text reading; answers the inputs that differ (empty when all agree).
std::vector<std::string> codec_differences(const std::string& codec, const std::vector<std::string>& tokens,
                                           const std::vector<std::string>& crafted, size_t random_count, unsigned seed) {
    // The crafted inputs come first, then random_count random ones, so a crafted input's index in
    // `differ` reports never shifts.
    std::vector<std::string> inputs = crafted;
    // The generator is seeded only from `seed`, so a run's random inputs, and any difference
    // found, repeat from run to run.
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    // An xorshift step (shifts 13, 7, 17) over 64 bits.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (size_t i = 0; i < random_count; ++i) {
        std::string s;
        // Between 0 and 11 tokens, so empty inputs occur too.
        const size_t pieces = next() % 12;
        for (size_t p = 0; p < pieces; ++p) s += tokens[next() % tokens.size()];
        // Every eighth input gets a run of 'a' before its tokens. The run is min(8192 - r1, 8191 -
        // r2) long, with r1 < 6 and r2 < 5, so it is 8187 to 8191 bytes: with r1 = 3 and r2 = 2
        // both terms are 8189, and the tokens start at 8189, across the first read boundary.
        if (i % 8 == 7) s = std::string(8192 - next() % 6, 'a').substr(0, 8192 - 1 - next() % 5) + s;
        inputs.push_back(s);
    }
    Value arr = Value::array();
    // Inputs travel as hex so that any bytes survive the JSON on stdin.
    for (const auto& s : inputs) arr.push_back(hex_of(s));
    // Python reads through TextIOWrapper over BytesIO, which decodes in the same chunked way as a
    // text file. Text holding a surrogate code point is reported as 'SURROGATE' rather than sent
    // back as JSON.
    Value want = Value::parse(qavo::testing::run_python(
        "import io,json,sys\n"
        "e=sys.argv[1] if len(sys.argv)>1 else None\n"
        "req=json.load(sys.stdin)\n"
        "out=[]\n"
        "for h in req['inputs']:\n"
        "    try:\n"
        "        t=''.join(io.TextIOWrapper(io.BytesIO(bytes.fromhex(h)), encoding=req['codec'], newline=''))\n"
        "        if req['codec']=='idna':  # reading repeats leading empty labels at read boundaries\n"
        "            try: t=bytes.fromhex(h).decode('idna')\n"
        "            except UnicodeError: pass\n"
        "        out.append('SURROGATE' if any(0xD800<=ord(c)<0xE000 for c in t) else t)\n"
        "    except Exception as x: out.append(type(x).__name__+': '+str(x))\n"
        "print(json.dumps(out))\n",
        Value::object({{"codec", codec}, {"inputs", arr}}).dump()));
    std::vector<std::string> differ;
    // The codec is looked up once and used for every input.
    const auto decoder = lookup_codec(codec);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string got;
        try {
            got = decode_stream(inputs[i], decoder);
        } catch (const qavo::support::Error& e) {
            got = std::string(e.kind_name()) + ": " + e.what();
        }
        const std::string& expected = want[i].get<std::string>();
        // Python fails internally on ESC N with a set other than ISO-8859-1/7 in G2; here that
        // is an illegal sequence (checked on its own).
        if (expected == "RuntimeError: internal codec error" && got.find("illegal multibyte sequence") != std::string::npos) continue;
        // Where Python yields surrogates, this decoder must fail with a "lone surrogate" error.
        // Anything else must match Python's text or "Type: message" exactly.
        const bool same = expected == "SURROGATE" ? got.find("lone surrogate") != std::string::npos : got == expected;
        // For an input over 8000 bytes, the 60 bytes shown in hex start at 8170 and so cover the
        // first read boundary; the two answers are cut to 200 characters.
        if (!same) differ.push_back(hex_of(inputs[i].substr(inputs[i].size() > 8000 ? 8170 : 0, 60)) + " got: " + got.substr(0, 200) + " want: " + expected.substr(0, 200));
    }
    return differ;
}

// At most 8 differences go into a failure message.
std::string first_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 8; ++i) out += lines[i] + "\n";
    return out;
}
}  // namespace

TEST(PythonCodec, Utf7AgreesWithCPython) {
    // Random inputs (400, seed 7) are built from these UTF-7 fragments. The crafted ones with 8190
    // and 8191 bytes of 'a' put a shifted sequence across the first read.
    const auto differ = codec_differences(
        "utf-7", {"+", "-", "+-", "A", "AGE", "AGEA", "AAA", "2D", "D3", "/", "+2D3/3gA-", "+AOk", "+AOkA", " ", ",", "\n", "\x80", "~", "+ZeVnLIqe-"},
        {"", "a+-b", "+AOk-,x", "+AOk,x", "+AOkA-", "+AOkB-", "+A-", "+2D3cAA-", "+2D3cAA", "+2D3cAA-x", "+2D3-", "+2D3-x",
         "+\x80", "a\x80", "+AOk", "+AG", std::string(8190, 'a') + "+AOkA6Q-", std::string(8191, 'a') + "+-"},
        400, 7);
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ:\n" << first_lines(differ);
}

TEST(PythonCodec, EscapeCodecsAgreeWithCPython) {
    // The same tokens, crafted inputs and seed serve both escape codecs, so they are checked on
    // identical inputs.
    const std::vector<std::string> tokens = {"\\", "\\\\", "u", "U", "x", "N", "{", "}", "0", "7", "9", "a", "F", "g", "00e9",
                                             "0001f600", "\\u00e9", "\\x4", "\\N{", "'", "\"", "\n", "\xE9", " ", "\\d83d", "\\ud83d"};
    const std::vector<std::string> crafted = {"", "a\\", "caf\\xe9,\\u00e9\n", "\\U00110000", "\\U0010ffff", "\\777", "\\1x", "\\q",
                                              "\\N", "\\N{}", "\\N{", "\\ud800", "\\x", "\\u12", "\\\\u0041", "\\\\\\u0041",
                                              std::string(8191, 'a') + "\\u0041", std::string(8190, 'a') + "\\\\u0041",
                                              std::string(8191, 'a') + "\\\\", std::string(8189, 'a') + "\\U0001f600"};
    // Each name goes in as "x\N{name},", including names in lower or mixed case, with a doubled
    // space or an unknown word, and names formed from a code point, so name lookup is compared
    // with Python's as well.
    std::vector<std::string> named = crafted;
    for (const char* name : {"LATIN SMALL LETTER A", "lf", "Latin Capital Letter Gha", "BYTE ORDER MARK", "NULL",
                             "CJK UNIFIED IDEOGRAPH-4E00", "cjk unified ideograph-4e00", "CJK UNIFIED IDEOGRAPH-4e00",
                             "CJK UNIFIED IDEOGRAPH-2A6DF", "CJK UNIFIED IDEOGRAPH-31350", "CJK COMPATIBILITY IDEOGRAPH-F900",
                             "HANGUL SYLLABLE GA", "hangul syllable ga", "HANGUL SYLLABLE GAX", "TANGUT IDEOGRAPH-17000",
                             "NUSHU CHARACTER-1B170", "KHITAN SMALL SCRIPT CHARACTER-18B00", "EGYPTIAN HIEROGLYPH A001",
                             "ARABIC LETTER FARSI YEH WITH INVERTED V ABOVE", "LATIN  SMALL LETTER A", "<control-0000>",
                             "LATIN SMALL LETTER \xC3\xA9", "LATIN CAPITAL LETTER A WITH MACRON AND GRAVE"})
        named.push_back(std::string("x\\N{") + name + "},");
    for (const char* codec : {"unicode_escape", "raw_unicode_escape"}) {
        // Seed 11 with 400 random inputs for each codec.
        const auto differ = codec_differences(codec, tokens, named, 400, 11);
        EXPECT_TRUE(differ.empty()) << codec << ": " << differ.size() << " differ:\n" << first_lines(differ);
    }
}

TEST(PythonCodec, IdnaAndPunycodeAgreeWithCPython) {
    const std::vector<std::string> tokens = {"a", "b", "z", "-", "--", "xn--", ".", "..", "0", "9", "A", "kva", "bcher", ",",
                                             "\n", "\xE9", "\\", "99999999", "xn--", "xn--", "xn--", "3ya", "dma", "ls8h"};
    // The crafted inputs mix plain labels, empty labels, labels over the 8190-byte boundary, xn--
    // labels that go through nameprep, and very long digit runs whose numbers overflow.
    const std::vector<std::string> crafted = {"", "a,b\n1,2\n", "bcher-kva", "xn--caf-dma,b\n", "xn--bcher-kva", "xn--", "xn--abc-",
                                              "a.b.", "a.xn--bcher-kva.c", "\xE9,\x80\n", "-", "abc-", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
                                              std::string(8190, 'a') + ".bc", std::string(8190, 'a') + "-kva",
                                              // labels through nameprep and back: case, bidi, prohibited and dropped characters
                                              "xn--BCHER-KVA", "xn--mnchen-3ya.de", "xn--80ak6aa92e", "xn--ls8h", "xn--4gbrim",
                                              "xn--a-ecp", "xn--1ug", "xn--9ca", "xn--tda", "xn--b-5gax", "xn--zca", "xn--nxa",
                                              "xn--ab-fsf", "xn--xn---ska", "xn--3e0b707e", "xn--mgbh0fb", "xn--a-bcd1234",
                                              "xn--" + std::string(70, 'a') + "-kva", "xn--fiqs8s", "xn--0ca", "xn--s8j",
                                              "xn--xn--bcheraa", "xn--xn--bcherls8hkvakva",  // later marks, reordered
                                              // numbers far beyond 128 bits: the error names the whole code point
                                              std::string(80, 'z'), "ab-" + std::string(200, '9') + "a", std::string(60, '9') + "a"};
    // Python's IDNA reading repeats leading empty labels at a read boundary ("..a.b" reads as
    // "..a.a.b"); this reader keeps the text as it is.
    EXPECT_EQ(decode_stream("..a.b", lookup_codec("idna")), "..a.b");
    for (const char* codec : {"punycode", "idna"}) {
        // Seed 13 and 300 random inputs, with the same inputs for both codecs.
        const auto differ = codec_differences(codec, tokens, crafted, 300, 13);
        EXPECT_TRUE(differ.empty()) << codec << ": " << differ.size() << " differ:\n" << first_lines(differ);
    }
}

TEST(PythonCodec, JisX0213AndHkscsAgreeWithCPython) {
    // Every character sequence of each codec in one stream (some give two characters or lie
    // beyond the BMP), then random bytes for the errors and the read boundary.
    const std::vector<std::string> codecs = {"big5hkscs", "euc_jis_2004", "euc_jisx0213", "shift_jis_2004", "shift_jisx0213"};
    Value names = Value::array();
    for (const auto& c : codecs) names.push_back(c);
    // For each codec, Python gathers every single byte and every byte pair that decodes on its
    // own, plus for the EUC codecs every 0x8F triple after a 0x8F lead that fails as a pair. It
    // answers the bytes in hex together with their decoding, giving one stream that covers each
    // character sequence.
    Value all = Value::parse(qavo::testing::run_python(
        "import json,sys\n"
        "out=[]\n"
        "for name in json.load(sys.stdin):\n"
        "    data=bytearray()\n"
        "    def ok(b):\n"
        "        try: b.decode(name); return True\n"
        "        except UnicodeDecodeError: return False\n"
        "    for l in range(256):\n"
        "        if ok(bytes([l])): data += bytes([l]); continue\n"
        "        for t in range(256):\n"
        "            if ok(bytes([l,t])): data += bytes([l,t])\n"
        "            elif l == 0x8F and name.startswith('euc') and 0xA1 <= t <= 0xFE:\n"
        "                data += b''.join(bytes([l,t,u]) for u in range(0xA1,0xFF) if ok(bytes([l,t,u])))\n"
        "    out.append([data.hex(), data.decode(name)])\n"
        "print(json.dumps(out))\n",
        names.dump()));
    std::vector<std::string> tokens;
    // All 256 single bytes reach the random inputs as tokens for errors and leads.
    for (int b = 0; b < 256; ++b) tokens.emplace_back(1, static_cast<char>(b));
    // Each of these tokens is added 20 times, so the generator draws them far more often than any
    // single byte.
    for (const char* t : {"\x88\x62", "\x88\x64", "\xA4\xF7", "\x82\xF5", "\x8F\xA1\xA1", "\x8F\xFE\xF6", "\xFC\xF4", "a,", "\n"})
        for (int k = 0; k < 20; ++k) tokens.emplace_back(t);
    for (size_t i = 0; i < codecs.size(); ++i) {
        std::string bytes;
        const std::string h = all[i][0].get<std::string>();
        // Two hex digits per byte; the hex from Python always has an even length.
        for (size_t k = 0; k + 1 < h.size(); k += 2) bytes.push_back(static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16)));
        EXPECT_EQ(decode_stream(bytes, lookup_codec(codecs[i])),
                  all[i][1].get<std::string>())
            << codecs[i];
        // The crafted inputs are lone or cut-off leads; the seed 17 + i differs per codec.
        const auto differ = codec_differences(codecs[i], tokens, {"\x8F", "\x8F\xA1", "\x81", "\x80\x40"}, 300, 17 + i);
        EXPECT_TRUE(differ.empty()) << codecs[i] << ": " << differ.size() << " differ:\n" << first_lines(differ);
    }
}

TEST(PythonCodec, Iso2022AgreesWithCPython) {
    // Every character of every set each codec designates in one stream, then random escapes,
    // shifts and bytes (with escapes across the first read boundary) for the state machine.
    const std::vector<std::string> codecs = {"iso2022_jp",      "iso2022_jp_1", "iso2022_jp_2", "iso2022_jp_2004",
                                             "iso2022_jp_3",    "iso2022_jp_ext", "iso2022_kr"};
    Value names = Value::array();
    for (const auto& c : codecs) names.push_back(c);
    // For each final byte 0x40 to 0x5A, Python tries three designations: a one-byte set, a
    // two-byte set into G0, and a two-byte set into G1 followed by SO. Each accepted one is
    // preceded by ESC ( B and followed by every byte, or pair, that decodes after it, then SI and
    // a newline. Sets designated into G2 with ESC . are added with every ESC N single shift that
    // decodes.
    Value all = Value::parse(qavo::testing::run_python(
        "import json,sys\n"
        "E=b'\\x1b'\n"
        "out=[]\n"
        "for name in json.load(sys.stdin):\n"
        "    def ok(b):\n"
        "        try: b.decode(name); return True\n"
        "        except (UnicodeDecodeError, RuntimeError): return False\n"
        "    data=bytearray()\n"
        "    for m in range(0x40,0x5B):\n"
        "        for esc in (E+b'('+bytes([m]), E+b'$('+bytes([m]), E+b'$)'+bytes([m])+b'\\x0e'):\n"
        "            if not ok(esc): continue\n"
        "            data += E+b'(B'+esc\n"
        "            for a in range(0x21,0x7F):\n"
        "                if ok(esc+bytes([a])): data += bytes([a])\n"
        "                else: data += b''.join(bytes([a,b]) for b in range(0x21,0x7F) if ok(esc+bytes([a,b])))\n"
        "            data += b'\\x0f\\n'\n"
        "        esc=E+b'.'+bytes([m])\n"
        "        if ok(esc+E+b'N!'):\n"
        "            data += esc + b''.join(E+b'N'+bytes([c]) for c in range(256) if ok(esc+E+b'N'+bytes([c])))\n"
        "    out.append([data.hex(), data.decode(name)])\n"
        "print(json.dumps(out))\n",
        names.dump()));
    // The tokens are designations, cut-off and unknown escapes, SO/SI, line ends and plain bytes,
    // so the random inputs drive the escape state machine through valid and broken states.
    const std::vector<std::string> tokens = {
        "\x1b(B", "\x1b(J", "\x1b(I", "\x1b$@", "\x1b$B", "\x1b$A", "\x1b$(C", "\x1b$)C", "\x1b$(D", "\x1b$(O", "\x1b$(P",
        "\x1b$(Q", "\x1b.A", "\x1b.F", "\x1b.J", "\x1bN", "\x1b&@\x1b$B", "\x1b&@", "\x1b", "\x1b(", "\x1b$", "\x1b$(",
        "\x1b(Z", "\x1bx", "\x1b$)Z", "\x1b((((((((((((((((", "\x0e", "\x0f", "\n", "!", "0", "A", "~", " ", "\x7f", "\x80",
        "\xe9", "$B", "0!", "F|", "!!", "$\"", "t&", "O~", "\\", "\x01"};
    for (size_t i = 0; i < codecs.size(); ++i) {
        std::string bytes;
        const std::string h = all[i][0].get<std::string>();
        for (size_t k = 0; k + 1 < h.size(); k += 2) bytes.push_back(static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16)));
        EXPECT_EQ(decode_stream(bytes, lookup_codec(codecs[i])),
                  all[i][1].get<std::string>())
            << codecs[i];
        // Crafted prefixes of 8191, 8190 and 8189 bytes put an escape, or the character after it,
        // across the first read; the seed 31 + i differs per codec.
        const auto differ = codec_differences(codecs[i], tokens,
                                              {"\x1b$B$\"", "\x1b$B$", "\x1b$(Q.!", "\x1b.A\x1bNA", std::string(8191, 'a') + "\x1b$B0!",
                                               std::string(8190, 'a') + "\x1b$(Q!!", std::string(8189, 'a') + "\x1b$B0!0"},
                                              300, 31 + i);
        EXPECT_TRUE(differ.empty()) << codecs[i] << ": " << differ.size() << " differ:\n" << first_lines(differ);
    }
    try {
        // "ab" fills positions 0-1, ESC . J fills 2-4 and ESC N A fills 5-7, so the error covers
        // positions 5-7: the ESC N case that Python answers with an internal error.
        decode_stream("ab\x1b.J\x1bNA", lookup_codec("iso2022_jp_2"));
        ADD_FAILURE() << "ESC N without ISO-8859 in G2 decoded";
    } catch (const qavo::support::UnicodeDecodeError& e) {
        EXPECT_STREQ(e.what(), "'iso2022_jp_2' codec can't decode bytes in position 5-7: illegal multibyte sequence");
    }
}

// A text checked for UTF-8 stops at the first bad byte wherever it stands among runs of ASCII
// (which are skipped several bytes at a time), and passes a good one of any length.
TEST(PythonCodec, Utf8CheckFindsABadByteAnywhereInAsciiRuns) {
    // Runs of 0 to 39 ASCII bytes, long enough to cover however many bytes are skipped at a time
    // and whatever is left over.
    for (size_t length = 0; length < 40; ++length) {
        const std::string ascii(length, 'a');
        EXPECT_FALSE(qavo::support::find_utf8_failure(ascii)) << length;
        // A good two-byte sequence between two runs must not be reported.
        EXPECT_FALSE(qavo::support::find_utf8_failure(ascii + "\xc3\xa9" + ascii)) << length;
        for (size_t at = 0; at < length; ++at) {
            std::string bad = ascii;
            // 0xFF can never start a UTF-8 sequence, so the failure must be at `at` exactly.
            bad[at] = '\xff';
            const auto failure = qavo::support::find_utf8_failure(bad + "\xc3\xa9");
            ASSERT_TRUE(failure) << length << " " << at;
            EXPECT_EQ(failure->position, at);
            EXPECT_EQ(failure->reason, "invalid start byte");
            // After a good sequence too.
            const auto later = qavo::support::find_utf8_failure("\xc3\xa9" + bad);
            ASSERT_TRUE(later);
            // The two-byte sequence in front moves the bad byte to at + 2.
            EXPECT_EQ(later->position, at + 2);
        }
        // A sequence cut at the end, after a run.
        const auto cut = qavo::support::find_utf8_failure(ascii + "\xc3");
        ASSERT_TRUE(cut);
        // The cut-off lead byte follows the run, so the failure is at `length`.
        EXPECT_EQ(cut->position, length);
        EXPECT_EQ(cut->reason, "unexpected end of data");
    }
}
