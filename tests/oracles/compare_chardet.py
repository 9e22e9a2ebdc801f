"""The code-page detector against chardet 7.7, whose ranking it follows: texts of real sentences
in the code pages of their languages, at three lengths, each ranked first as chardet ranks it.

    compare_chardet.py <code_page_rank program> <sentences.json>

Exits 1 naming every text ranked otherwise. Texts chardet takes for a Unicode encoding (bytes of a
code page that happen to form UTF-8) are left out: the detector is asked of no such bytes.
"""

import json
import os
import subprocess
import sys
import tempfile

import chardet

WESTERN = ["cp1252", "iso8859-1", "iso8859-15", "cp850", "cp437", "mac-roman", "cp858"]
CENTRAL = ["cp1250", "iso8859-2", "cp852", "mac-latin2"]
CODE_PAGES = {
    "ru": ["koi8-r", "cp1251", "iso8859-5", "cp866", "mac-cyrillic", "cp855"],
    "uk": ["koi8-u", "cp1251", "cp1125"], "bg": ["cp1251", "cp855"], "sr": ["cp1251", "iso8859-5"],
    "el": ["cp1253", "iso8859-7", "cp737", "mac-greek", "cp869"], "he": ["cp1255", "iso8859-8", "cp862"],
    "ar": ["cp1256", "iso8859-6", "cp720"], "tr": ["cp1254", "iso8859-9", "cp857", "mac-turkish"],
    "pl": CENTRAL + ["iso8859-16"], "cs": CENTRAL, "hu": CENTRAL, "ro": ["cp1250", "iso8859-2", "iso8859-16"],
    "de": WESTERN, "fr": WESTERN + ["cp863"], "es": WESTERN, "pt": WESTERN + ["cp860"], "nl": WESTERN,
    "da": WESTERN + ["cp865"], "is": ["cp1252", "cp861", "mac-iceland", "iso8859-10"], "ga": ["iso8859-14"],
    "et": ["cp1257", "iso8859-13", "iso8859-4", "cp775"], "lt": ["cp1257", "iso8859-13", "cp775"],
    "mt": ["iso8859-3"], "eo": ["iso8859-3"], "th": ["cp874", "tis-620"],
    "ja": ["cp932", "shift_jis", "euc_jp", "iso2022_jp"], "zh_CN": ["gb18030", "hz"], "zh_TW": ["big5"],
    "ko": ["euc_kr", "cp949", "johab", "iso2022_kr"],
}
UNICODE = ("ascii", "utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be")


def main():
    ranker, sentences = sys.argv[1], json.load(open(sys.argv[2], encoding="utf-8"))
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for language, codecs in sorted(CODE_PAGES.items()):
            for codec in codecs:
                held = []
                for sentence in sentences[language]:
                    try:
                        sentence.encode(codec)
                        held.append(sentence)
                    except UnicodeEncodeError:
                        pass
                for count in (2, 6, 12):
                    data = "\n".join(held[:count]).encode(codec)
                    if not data or data.isascii() and codec not in ("hz", "iso2022_jp", "iso2022_kr"):
                        continue
                    path = os.path.join(folder, f"{language}-{codec}-{count}.txt")
                    with open(path, "wb") as f:
                        f.write(data)
                    files[path] = data
        out = subprocess.run([ranker], input="\n".join(files).encode() + b"\n", stdout=subprocess.PIPE,
                             check=True).stdout.decode()
        ranked = dict(line.split("\t") for line in out.splitlines())
        compared, differ = 0, []
        for path, data in files.items():
            theirs = chardet.detect(data, compat_names=False)["encoding"]
            if theirs is None or theirs in UNICODE:
                continue
            compared += 1
            if ranked[path] != theirs:
                differ.append(f"{os.path.basename(path)}: ranked {ranked[path]}, chardet {theirs}")
    print(f"{compared} texts compared with chardet {chardet.__version__}, {len(differ)} ranked otherwise")
    for line in differ:
        print("  " + line)
    return 1 if differ or compared < 100 else 0


if __name__ == "__main__":
    sys.exit(main())
