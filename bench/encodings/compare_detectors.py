#!/usr/bin/env python3
"""Counts the files of a labelled set whose text each detector reads right.

A reading is right when the file decoded in the encoding it names is the file's text (decoded in
its labelled encoding): code pages that read the file alike count as the same. The host's
reading comes from `reading_dump` (built beside this script); chardet 7.7, uchardet and
chardetng are its peers: chardet from the build's virtual environment, uchardet (Debian's
libuchardet0) through ctypes where it is installed, chardetng (the detector Firefox uses) from
the program bench/encodings/build_chardetng.sh builds, where given.

    build/venv/bin/python bench/encodings/compare_detectors.py SET
        --dump build/bench/encodings/reading_dump [--peers] [--chardetng build/chardetng/release/chardetng-peer]
        [--show-wrong] [--by encoding]

Prints, per detector, the files read right, and for the host also the files it reads as no text
and the wrong readings it stores without a guess note; with --by, the same per encoding or per
language.
"""

import argparse
import collections
import ctypes
import ctypes.util
import hashlib
import os
import subprocess
import sys

# The names other detectors give, as Python codecs.
ALIASES = {
    "mac-cyrillic": "mac_cyrillic", "maccyrillic": "mac_cyrillic", "x-mac-cyrillic": "mac_cyrillic",
    "mac-centraleurope": "mac_latin2", "maccentraleurope": "mac_latin2", "x-mac-ce": "mac_latin2",
    "ibm852": "cp852", "ibm855": "cp855", "ibm862": "cp862", "ibm865": "cp865", "ibm866": "cp866",
    "ibm737": "cp737", "ibm775": "cp775", "ibm437": "cp437", "ibm850": "cp850",
    "tis-620": "tis_620", "iso-8859-11": "iso8859_11", "windows-874": "cp874",
    "euc-tw": None, "x-iso-10646-ucs-4-3412": None, "x-iso-10646-ucs-4-2143": None,
    "viscii": None, "georgian-academy": None, "georgian-ps": None,
    "uhc": "cp949",
}
# chardetng names the encodings as the web does: its GBK, EUC-KR, Big5 and Shift_JIS are the
# widest forms, as browsers decode them.
WEB_NAMES = {"gbk": "gb18030", "euc-kr": "cp949", "big5": "big5hkscs", "shift_jis": "cp932", "iso-8859-8-i": "iso8859-8"}


def decodes_to(data, codec, expected):
    if not codec:
        return False
    codec = ALIASES.get(codec.lower(), codec)
    if codec is None:
        return False
    try:
        return data.decode(codec) == expected
    except (LookupError, UnicodeDecodeError):
        return False


def load_set(root):
    rows = []
    with open(os.path.join(root, "manifest.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            name, language, encoding, length = line.rstrip("\n").split("\t")
            rows.append({"file": name, "language": language, "encoding": encoding, "length": int(length)})
    return rows


def program_lines(root, rows, program):
    """What `program` prints for the set's files, whose paths it reads on standard input: the
    fields of each line after the path, by the file's name in the manifest."""
    paths = "\n".join(os.path.join(root, r["file"]) for r in rows) + "\n"
    out = subprocess.run([program], input=paths.encode(), stdout=subprocess.PIPE, check=True).stdout.decode()
    result = {}
    for line in out.splitlines():
        path, *fields = line.split("\t")
        result[os.path.relpath(path, root)] = fields
    return result


def host_readings(root, rows, dump):
    return {name: (said, guess == "1", digest)
            for name, (said, guess, digest, *_) in program_lines(root, rows, dump).items()}


def chardetng_readings(root, rows, program):
    """chardetng's guess for each file of the set, by its name in the manifest."""
    return {name: WEB_NAMES.get(guess.lower(), guess) for name, (guess,) in program_lines(root, rows, program).items()}


class Uchardet:
    def __init__(self):
        name = ctypes.util.find_library("uchardet")
        if not name:
            raise OSError("libuchardet is not installed")
        lib = ctypes.CDLL(name)
        lib.uchardet_new.restype = ctypes.c_void_p
        lib.uchardet_delete.argtypes = [ctypes.c_void_p]
        lib.uchardet_handle_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.uchardet_data_end.argtypes = [ctypes.c_void_p]
        lib.uchardet_get_charset.argtypes = [ctypes.c_void_p]
        lib.uchardet_get_charset.restype = ctypes.c_char_p
        self.lib = lib

    def detect(self, data):
        h = self.lib.uchardet_new()
        try:
            self.lib.uchardet_handle_data(h, data, len(data))
            self.lib.uchardet_data_end(h)
            return self.lib.uchardet_get_charset(h).decode()
        finally:
            self.lib.uchardet_delete(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("set")
    ap.add_argument("--dump", required=True)
    ap.add_argument("--peers", action="store_true", help="also chardet and uchardet")
    ap.add_argument("--chardetng", help="the chardetng program (bench/encodings/build_chardetng.sh)")
    ap.add_argument("--by", choices=["encoding", "language", "length"])
    ap.add_argument("--show-wrong", action="store_true")
    args = ap.parse_args()
    rows = load_set(args.set)
    host = host_readings(args.set, rows, args.dump)
    detectors = {}
    if args.peers:
        try:
            import chardet  # noqa: F401 (run with the venv's python)

            detectors["chardet " + chardet.__version__] = lambda data, name: chardet.detect(data)["encoding"]
        except ImportError:
            print("chardet is not importable here: run this with build/venv/bin/python "
                  "(scripts/fetch-servers build chardet)", file=sys.stderr)
        try:
            u = Uchardet()
            detectors["uchardet"] = lambda data, name: u.detect(data)
        except OSError as e:
            print(e, file=sys.stderr)
    if args.chardetng:
        guesses = chardetng_readings(args.set, rows, args.chardetng)
        detectors["chardetng"] = lambda data, name: guesses.get(name)
    right = collections.Counter()
    groups = collections.defaultdict(collections.Counter)
    sure_wrong = []
    sure_right = 0
    refused = []  # read as no text (a control character of its own in a code page's text)
    for r in rows:
        data = open(os.path.join(args.set, r["file"]), "rb").read()
        expected = data.decode(r["encoding"])
        key = r.get(args.by) if args.by else None
        said, guess, digest = host.get(r["file"], ("-", False, "-"))
        ok = digest == hashlib.sha256(expected.encode("utf-8", "surrogatepass")).hexdigest()
        right["host"] += ok
        groups[key]["host"] += ok
        groups[key]["files"] += 1
        if said == "-":
            refused.append(r["file"])
        elif not ok and not guess:
            sure_wrong.append((r["file"], said))
        sure_right += ok and not guess
        if not ok and args.show_wrong:
            print(f"wrong: {r['file']}: {said}{' (guess)' if guess else ''}")
        for name, detect in detectors.items():
            ok = decodes_to(data, detect(data, r["file"]), expected)
            right[name] += ok
            groups[key][name] += ok
    print(f"{len(rows)} files")
    for name in ["host"] + list(detectors):
        print(f"  {name}: {right[name]} right")
    print(f"  host, right without a guess note: {sure_right}")
    print(f"  host, read as no text: {len(refused)}")
    print(f"  host, wrong without a guess note: {len(sure_wrong)}")
    for name, said in sure_wrong[:40]:
        print(f"    {name}: {said}")
    if args.by:
        names = ["host"] + list(detectors)
        print(f"\n{args.by}\tfiles\t" + "\t".join(names))
        for key in sorted(groups):
            g = groups[key]
            print(f"{key}\t{g['files']}\t" + "\t".join(str(g[n]) for n in names))


if __name__ == "__main__":
    main()
