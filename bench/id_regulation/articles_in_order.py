"""Articles found in order by the regulation road, per text-layer regulation PDF of the corpus.

The oracle reads the body's article heading lines ('Pasal 12', 'Pasal 5A', 'Pasal II') from an
independent extraction (pdfplumber's page text), up to the elucidation or an annex heading. The
road is the one `vodoziv ingest --regulation` and the route assessor take: PyMuPDFLoader keeping
the line starts of the text layer, then the regulation parser, run by the build's
id_regulation_road_dump (--blocks: the blocks alone, lines joined with blanks, as a host that
calls PyMuPDFLoader itself loads them). A file's score is the longest common subsequence of the oracle's numbers
and the numbers of the tagged article headers (article headers and restated target articles, in
order), over the oracle's count. The regulation id and legislation type are listed beside it.

usage: build/venv/bin/python bench/id_regulation/articles_in_order.py BUILD_DIR [FOLDER...]
       [--json OUT] [--blocks]

FOLDER defaults to regulation_pdf and regulation_pdf_more of the shared corpus. The oracle of each
file is cached beside the build (BUILD_DIR/articles_oracle_v3.json), keyed by path and size.
"""
import json
import os
import re
import subprocess
import sys

# A wrapped citation may leave "Pasal 40." alone on a line; only a roman article takes a full stop.
HEADING = re.compile(r"^\s*Pasal\s+(?:(\d+[A-Z]?)|([IVXLC]+)\.?)\s*$")
ELUCIDATION = re.compile(r"^\s*PENJELASAN(\s+ATAS\b.*)?\s*$")
# The elucidation heading as a scan's text layer may spell it ("PENJEI,ASAN").
ELUCIDATION_WORD = re.compile(r"^\s*(\S{8,12})\s*$")
ANNEX = re.compile(r"^\s*(SALINAN\s+)?LAMPIRAN(\s+[IVXLC\d]+)?\s*$|^\s*LAMPIRAN\s+(I\s+)?(PERATURAN|UNDANG|KEPUTUSAN)")
SKIPPED = ("SCANNED", "GARBLED")


def is_damaged_elucidation(line):
    import difflib

    m = ELUCIDATION_WORD.match(line)
    return bool(m) and m.group(1).upper() == m.group(1) and \
        difflib.SequenceMatcher(None, m.group(1), "PENJELASAN").ratio() >= 0.8


def oracle_articles(path):
    """The article numbers of the body and of the elucidation, each in order."""
    import pdfplumber

    body, elucidation = [], []
    current = body
    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            for line in (page.extract_text() or "").splitlines():
                if body and current is body and (ELUCIDATION.match(line) or is_damaged_elucidation(line)):
                    current = elucidation
                    continue
                if body and ANNEX.match(line):
                    return body, elucidation
                m = HEADING.match(line)
                number = m and (m.group(1) or m.group(2))
                if number and (not current or current[-1] != number):
                    current.append(number)
    return body, elucidation


def road(build, paths):
    """What the road makes of each file: its tagged structural keys and identity, by path."""
    tool = os.path.join(build, "bench", "id_regulation", "id_regulation_road_dump")
    args = [tool] + (["--blocks"] if "--blocks" in sys.argv else []) + paths
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {row["file"]: row for row in map(json.loads, out.splitlines())}


def tagged_articles(tagged):
    """The article numbers the road tagged in the body and in the elucidation, each in order."""
    body, elucidation = [], []
    romans = set()
    for meta in tagged:
        tag = meta.get("regulation_structure")
        amending = meta.get("regulation_is_amendment")
        target = meta.get("regulation_amendment_target")
        if tag == "article_header":
            out, n = body, meta.get("regulation_article_number")
        elif tag == "amendment_target_article_header":
            out, n = body, target
        elif tag == "explanation_article_header":
            out, n = elucidation, target if amending and target else meta.get("regulation_article_number")
        elif tag == "explanation_amendment_item":
            # A roman article's marker, or an item that may name the article it explains on its
            # own line ("Angka 3 Pasal 26 ..."): the roman article once, then that article.
            roman = meta.get("regulation_article_number")
            if roman is not None and roman not in romans:
                romans.add(roman)
                if not elucidation or elucidation[-1] != roman:
                    elucidation.append(roman)
            if meta.get("regulation_amendment_item_number") is None or not target:
                continue
            out, n = elucidation, target
        else:
            continue
        if n is not None and (not out or out[-1] != n):
            out.append(n)
    return body, elucidation


def mended(numbers):
    """The oracle's body numbers with the damage a text layer does read as the sequence makes it
    certain, as the road reads it: a trailing letter for a digit ("7O" after 69 is 70, "2T" after
    26 is 27) and a first "I" before "2" (an article 1 in a regulation that has no roman ones)."""
    digit = dict(zip("OILTSBZG", "01175826"))
    out = list(numbers)
    for i, n in enumerate(out):
        if i == 0 and n == "I" and len(out) > 1 and out[1] == "2":
            out[i] = "1"
        elif i > 0 and len(n) > 1 and n[-1] in digit and n[:-1].isdigit() and out[i - 1].isdigit() \
                and n[:-1] != out[i - 1] and int(n[:-1] + digit[n[-1]]) == int(out[i - 1]) + 1:
            out[i] = n[:-1] + digit[n[-1]]
    return out


def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    out_json = sys.argv[sys.argv.index("--json") + 1] if "--json" in sys.argv else None
    if out_json in args:
        args.remove(out_json)
    build = args[0]
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.environ.get("QAVO_CORPUS_DIR", os.path.join(here, "..", "..", "..", "shared", "corpus"))
    folders = args[1:] or [os.path.join(corpus, "regulation_pdf"), os.path.join(corpus, "regulation_pdf_more")]
    cache_path = os.path.join(build, "articles_oracle_v3.json")
    cache = json.load(open(cache_path)) if os.path.exists(cache_path) else {}
    report = {}
    for folder in folders:
        rows = []
        totals = [0, 0, 0, 0]
        names = [n for n in sorted(os.listdir(folder)) if n.endswith(".pdf") and not any(s in n for s in SKIPPED)]
        made = road(build, [os.path.join(folder, n) for n in names])
        for name in names:
            path = os.path.join(folder, name)
            key = f"{os.path.basename(folder)}/{name}:{os.path.getsize(path)}"
            if key not in cache:
                cache[key] = oracle_articles(path)
                json.dump(cache, open(cache_path, "w"))
            expected_body, expected_elucidation = cache[key]
            expected_body = mended(expected_body)
            body, elucidation = tagged_articles(made[path]["tagged"])
            found, found_elucidation = lcs(expected_body, body), lcs(expected_elucidation, elucidation)
            meta = made[path]["identity"]
            rows.append((name, found, len(expected_body), len(body), found_elucidation, len(expected_elucidation),
                         meta.get("regulation_id"), meta.get("regulation_legislation_type")))
            for i, v in enumerate((found, len(expected_body), found_elucidation, len(expected_elucidation))):
                totals[i] += v
        print(f"== {os.path.basename(folder)}: {totals[0]} of {totals[1]} body articles in order "
              f"({100.0 * totals[0] / max(1, totals[1]):.1f}%); elucidation {totals[2]} of {totals[3]} "
              f"({100.0 * totals[2] / max(1, totals[3]):.1f}%)")
        for name, found, n, tagged_n, found_e, n_e, rid, ltype in rows:
            pct = 100.0 * found / n if n else 100.0
            flag = " " if pct >= 90 else "!"
            print(f"{flag} {pct:5.1f}% {found:4d}/{n:<4d} tagged {tagged_n:<4d} elucidation {found_e:3d}/{n_e:<3d} "
                  f"{str(rid):28s} {str(ltype):8s} {name}")
        report[os.path.basename(folder)] = {
            "found": totals[0], "oracle": totals[1], "elucidation_found": totals[2], "elucidation_oracle": totals[3],
            "files": {r[0]: {"found": r[1], "oracle": r[2], "tagged": r[3], "elucidation_found": r[4],
                             "elucidation_oracle": r[5], "regulation_id": r[6], "legislation_type": r[7]}
                      for r in rows}}
    if out_json:
        json.dump(report, open(out_json, "w"), indent=1)


if __name__ == "__main__":
    main()
