#!/usr/bin/env python3
"""Makes a labelled set of text files in legacy encodings from real sentences.

The sentences are the translated messages of the message catalogues that Debian packages
install (share/locale/<language>/LC_MESSAGES/*.mo, read with gettext). For each language, its
messages are drawn (in a fixed pseudo-random order) into texts of several lengths, and each text
is written in each code page its language is written in, and in the Unicode encodings. A
message a code page cannot hold is left out of that code page's texts, so every file holds only
what its encoding writes. The manifest names each file's encoding; its text is the file decoded
in it.

    python3 bench/encodings/make_labelled_set.py OUT [--locale-dir /usr/share/locale]
        [--per-length 2] [--lengths 48,160,600,3000] [--markup] [--upper] [--unmodelled]
    python3 bench/encodings/make_labelled_set.py OUT --paragraphs bench/encodings/paragraphs.json

Writes OUT/<language>/<encoding>-<length>-<n>.txt and OUT/manifest.tsv (file, language,
encoding, length). With --markup, each text is written as web content instead, in turn a feed
that declares its encoding (<?xml ... encoding=...?>, .xml), a page that declares it in a meta
tag (.html) and a page that declares nothing (.html), each encoding named by the label the web
uses for it. With --upper, each message is written in capitals (as headings, notices and forms
are), where its code page holds them. With --unmodelled, the languages are those no model of
chardet 7.7 knows (Basque, Catalan, Occitan, Albanian, Wolof, Kurdish, Bosnian, Yiddish, ...,
from the translations of Debian's iso-codes and the other catalogues), each in the code pages
it is published in. With --paragraphs, the texts are the everyday paragraphs of a JSON list
({"language", "encodings", "text"}: notices, letters, announcements, some in capitals), each
written whole in each of its encodings as OUT/<language>/<encoding>-<n>.txt. The same
catalogues give the same files.
"""

import argparse
import codecs
import gettext
import glob
import json
import os
import random
import sys
import unicodedata

# The legacy encodings each language's text is written in (Python codec names).
WESTERN = ["cp1252", "iso8859-1", "iso8859-15", "cp850", "cp437", "mac-roman", "cp858"]
CENTRAL = ["cp1250", "iso8859-2", "cp852", "mac-latin2"]
BALTIC = ["cp1257", "iso8859-13", "iso8859-4", "cp775"]
CODE_PAGES = {
    "ru": ["koi8-r", "cp1251", "iso8859-5", "cp866", "mac-cyrillic", "cp855"],
    "uk": ["koi8-u", "cp1251", "iso8859-5", "cp866", "mac-cyrillic", "cp1125"],
    "be": ["cp1251", "iso8859-5", "cp866", "mac-cyrillic"],
    "bg": ["cp1251", "iso8859-5", "cp866", "mac-cyrillic", "cp855"],
    "mk": ["cp1251", "iso8859-5", "cp855"],
    "sr": ["cp1251", "iso8859-5", "cp855"],
    "el": ["cp1253", "iso8859-7", "cp737", "mac-greek", "cp869"],
    "he": ["cp1255", "iso8859-8", "cp862"],
    "ar": ["cp1256", "iso8859-6", "cp720"],
    "fa": ["cp1256"],
    "tr": ["cp1254", "iso8859-9", "cp857", "mac-turkish"],
    "pl": CENTRAL + ["iso8859-16"],
    "cs": CENTRAL,
    "sk": CENTRAL,
    "hu": CENTRAL + ["iso8859-16"],
    "sl": CENTRAL + ["iso8859-16"],
    "hr": CENTRAL + ["iso8859-16"],
    "ro": ["cp1250", "iso8859-2", "iso8859-16"],
    "de": WESTERN,
    "fr": WESTERN + ["cp863"],
    "es": WESTERN,
    "it": WESTERN,
    "pt": WESTERN + ["cp860"],
    "pt_BR": WESTERN,
    "nl": WESTERN,
    "ca": WESTERN,
    "gl": WESTERN,
    "eu": WESTERN,
    "af": WESTERN,
    "ga": WESTERN + ["iso8859-14"],
    "cy": ["iso8859-14"],
    "sv": WESTERN,
    "da": WESTERN + ["cp865"],
    "nb": WESTERN + ["cp865"],
    "nn": WESTERN + ["cp865"],
    "fi": WESTERN + ["iso8859-10"],
    "is": ["cp1252", "iso8859-1", "cp861", "mac-iceland", "iso8859-10"],
    "et": BALTIC + ["iso8859-15"],
    "lv": BALTIC,
    "lt": BALTIC,
    "mt": ["iso8859-3"],
    "eo": ["iso8859-3"],
    "vi": ["cp1258"],
    "th": ["cp874", "tis-620", "iso8859-11"],
    "ja": ["cp932", "shift_jis", "euc_jp", "iso2022_jp"],
    "zh_CN": ["gb2312", "gbk", "gb18030", "hz"],
    "zh_TW": ["big5", "cp950"],
    "ko": ["euc_kr", "cp949", "johab", "iso2022_kr"],
}
# Unicode encodings, written for a few languages of each kind of script.
UNICODE = ["utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be"]
# The labels web content names the encodings by, where they are not the codec's own name.
WEB_LABELS = {
    "cp1250": "windows-1250", "cp1251": "windows-1251", "cp1252": "windows-1252", "cp1253": "windows-1253",
    "cp1254": "windows-1254", "cp1255": "windows-1255", "cp1256": "windows-1256", "cp1257": "windows-1257",
    "cp1258": "windows-1258", "cp874": "windows-874", "cp932": "Windows-31J", "shift_jis": "Shift_JIS",
    "euc_jp": "EUC-JP", "iso2022_jp": "ISO-2022-JP", "gb2312": "GB2312", "gbk": "GBK", "hz": "HZ-GB-2312",
    "big5": "Big5", "cp950": "Big5", "euc_kr": "EUC-KR", "cp949": "ks_c_5601-1987", "iso2022_kr": "ISO-2022-KR",
    "mac-cyrillic": "x-mac-cyrillic", "mac-roman": "macintosh", "cp852": "IBM852", "cp866": "IBM866",
    "cp437": "IBM437", "cp850": "IBM850", "utf-8-sig": "UTF-8",
}
# Languages no model of chardet 7.7 knows, each in the code pages it is published in: most in
# the Western ones, a few in the Celtic, Romanian-Albanian, Central European, Turkish, Baltic
# or Hebrew one their letters need.
LATIN1 = ["cp1252", "iso8859-1", "iso8859-15"]
UNMODELLED = {
    "af": LATIN1, "an": LATIN1, "ast": LATIN1, "ca": LATIN1, "eu": LATIN1, "fo": LATIN1, "fur": LATIN1,
    "fy": LATIN1, "gl": LATIN1, "ht": LATIN1, "kg": LATIN1, "nds": LATIN1, "oc": LATIN1, "sc": LATIN1,
    "wa": LATIN1, "wo": LATIN1, "yo": LATIN1, "nso": ["cp1252"], "gv": LATIN1 + ["iso8859-14"],
    "sq": LATIN1 + ["iso8859-16"], "bs": ["cp1250", "iso8859-2"], "tk": ["cp1250"],
    "ku": ["cp1254", "iso8859-9"], "crh": ["cp1254", "iso8859-9"], "mi": ["iso8859-13", "iso8859-4"],
    "yi": ["cp1255", "iso8859-8"],
}
UNICODE_LANGUAGES = ["ru", "el", "he", "ar", "tr", "pl", "de", "fr", "vi", "th", "ja", "zh_CN", "ko"]


def messages(locale_dir, language):
    """The language's translated messages, each once, in the catalogues' order."""
    seen, out = set(), []
    for path in sorted(glob.glob(os.path.join(locale_dir, language, "LC_MESSAGES", "*.mo"))):
        try:
            with open(path, "rb") as f:
                catalogue = gettext.GNUTranslations(f)
        except Exception:
            continue
        for key, value in catalogue._catalog.items():
            msgid = key[0] if isinstance(key, tuple) else key
            if not msgid or not isinstance(value, str):
                continue
            text = unicodedata.normalize("NFC", value.strip())
            if not text or text == msgid or text in seen:
                continue
            seen.add(text)
            out.append(text)
    return out


def encoded(text, encoding):
    """`text` in `encoding`, or None when it cannot hold it. Vietnamese in cp1258 is written as
    that code page writes it: a letter with its tone mark apart where the letter with both is
    not in it."""
    try:
        return text.encode(encoding)
    except UnicodeEncodeError:
        if encoding != "cp1258":
            return None
    out = []
    for ch in text:
        try:
            out.append(ch.encode(encoding))
            continue
        except UnicodeEncodeError:
            pass
        parts = unicodedata.normalize("NFD", ch)
        base, marks = parts[0], parts[1:]
        # The longest composition of the base with its first marks that the code page holds.
        for keep in range(len(marks), -1, -1):
            head = unicodedata.normalize("NFC", base + marks[:keep])
            try:
                piece = head.encode(encoding) + "".join(marks[keep:]).encode(encoding)
                out.append(piece)
                break
            except UnicodeEncodeError:
                continue
        else:
            return None
    return b"".join(out)


def paragraphs(args):
    """The rows of a set of the paragraphs of `args.paragraphs`, each written in each of its
    encodings."""
    rows = []
    with open(args.paragraphs, encoding="utf-8") as f:
        entries = json.load(f)
    for n, entry in enumerate(entries):
        language, text = entry["language"], unicodedata.normalize("NFC", entry["text"])
        folder = os.path.join(args.out, language)
        os.makedirs(folder, exist_ok=True)
        for encoding in entry["encodings"]:
            data = encoded(text, encoding)
            if data is None:
                raise SystemExit(f"paragraph {n} ({language}) does not fit in {encoding}")
            name = f"{encoding}-{n}.txt"
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            rows.append((f"{language}/{name}", language, encoding, str(len(text))))
    return rows


def sample(pool, encoding, length, seed):
    """Messages drawn from `pool` into a text of at least `length` characters, each of them one
    that `encoding` holds, a line each, in that encoding; None when too few are."""
    rng = random.Random(seed)
    order = list(range(len(pool)))
    rng.shuffle(order)
    chosen, size = [], 0
    for i in order:
        if encoded(pool[i], encoding) is None:
            continue
        chosen.append(pool[i])
        size += len(pool[i]) + 1
        if size >= length:
            break
    text = "\n".join(chosen)
    if size < length or text.isascii():
        return None
    return encoded(text, encoding)


def as_markup(text, encoding, kind):
    """`text` (a line a message) as web content of `kind` (0: a feed declaring its encoding, 1: a
    page declaring it in a meta tag, 2: a page declaring nothing), and its file's extension."""
    label = WEB_LABELS.get(encoding, encoding.upper())
    items = "".join(f"<item><title>{line}</title></item>\n" for line in text.split("\n"))
    paragraphs = "".join(f"<p>{line}</p>\n" for line in text.split("\n"))
    if kind == 0:
        return f'<?xml version="1.0" encoding="{label}"?>\n<rss version="2.0"><channel>\n{items}</channel></rss>\n', ".xml"
    meta = f'<meta http-equiv="Content-Type" content="text/html; charset={label}">\n' if kind == 1 else ""
    return f"<!DOCTYPE html>\n<html><head>\n{meta}<title>messages</title></head>\n<body>\n{paragraphs}</body></html>\n", ".html"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--locale-dir", default="/usr/share/locale")
    ap.add_argument("--per-length", type=int, default=2)
    ap.add_argument("--lengths", default="48,160,600,3000")
    ap.add_argument("--markup", action="store_true")
    ap.add_argument("--upper", action="store_true", help="each message in capitals")
    ap.add_argument("--unmodelled", action="store_true", help="the languages no chardet model knows")
    ap.add_argument("--paragraphs", help="a JSON list of paragraphs to write instead of messages")
    args = ap.parse_args()
    lengths = [int(x) for x in args.lengths.split(",")]
    os.makedirs(args.out, exist_ok=True)
    rows = paragraphs(args) if args.paragraphs else []
    languages = {} if args.paragraphs else UNMODELLED if args.unmodelled else CODE_PAGES
    for language, pages in sorted(languages.items()):
        pool = messages(args.locale_dir, language)
        if args.upper:
            pool = [m.upper() for m in pool]
        if len(pool) < 50:
            print(f"{language}: {len(pool)} messages, left out", file=sys.stderr)
            continue
        encodings = pages + (UNICODE if language in UNICODE_LANGUAGES and not args.unmodelled else [])
        folder = os.path.join(args.out, language)
        os.makedirs(folder, exist_ok=True)
        for encoding in encodings:
            codecs.lookup(encoding)
            for length in lengths:
                for n in range(args.per_length):
                    data = sample(pool, encoding, length, f"{language}/{encoding}/{length}/{n}")
                    if data is None:
                        continue
                    extension = ".txt"
                    if args.markup:
                        kind = (lengths.index(length) + n) % 3
                        page, extension = as_markup(data.decode(encoding), encoding, kind)
                        data = encoded(page, encoding)
                        if data is None:
                            continue
                    name = f"{encoding}-{length}-{n}{extension}"
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                    rows.append((f"{language}/{name}", language, encoding, str(length)))
    with open(os.path.join(args.out, "manifest.tsv"), "w", encoding="utf-8") as f:
        f.write("file\tlanguage\tencoding\tlength\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    print(f"{len(rows)} files in {len({r[2] for r in rows})} encodings, {len({r[1] for r in rows})} languages")


if __name__ == "__main__":
    main()
