#!/usr/bin/env python3
"""Writes large generated inputs for the host's memory and time benchmarks: a plain-text log
and a CSV export of about the asked size. Never committed; written under /tmp by default.

    make_inputs.py text /tmp/big.txt 300      # about 300 MB of log lines
    make_inputs.py csv  /tmp/big.csv 200      # about 200 MB of rows, 8 columns
"""
import random
import sys

WORDS = ("request served cache miss user session token expired retry upstream latency "
         "database query slow index page report invoice payment order shipped warehouse "
         "stock level alert normal warning error info debug worker thread pool queue "
         "Jakarta Bandung Surabaya Medan peraturan menteri pasal ayat huruf angka").split()


def text_lines(rng):
    n = 0
    while True:
        n += 1
        if n % 500 == 0:
            yield ""  # a blank line now and then, as logs and exports have
            continue
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 18)))
        yield "2024-05-%02d %02d:%02d:%02d.%03d [%s] %s id=%d" % (
            1 + n % 28, n % 24, n % 60, (n * 7) % 60, n % 1000,
            rng.choice(("INFO", "WARN", "DEBUG", "ERROR")), words, n)


def csv_rows(rng):
    yield "id,date,customer,city,product,quantity,amount,note"
    n = 0
    while True:
        n += 1
        note = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 9)))
        if n % 97 == 0:
            note = '"' + note.replace(" ", ", ", 1) + '"'  # a quoted field holding the separator
        yield "%d,2024-%02d-%02d,customer %d,%s,item-%d,%d,%.2f,%s" % (
            n, 1 + n % 12, 1 + n % 28, rng.randint(1, 50000), rng.choice(WORDS[-12:-8]),
            rng.randint(1, 999), rng.randint(1, 40), rng.random() * 1000, note)


def main():
    kind, path, megabytes = sys.argv[1], sys.argv[2], float(sys.argv[3])
    target = int(megabytes * 1_000_000)
    rng = random.Random(47)
    lines = text_lines(rng) if kind == "text" else csv_rows(rng)
    written = 0
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        block = []
        for line in lines:
            block.append(line)
            written += len(line) + 1
            if len(block) >= 4096 or written >= target:
                out.write("\n".join(block) + "\n")
                block = []
            if written >= target:
                break


if __name__ == "__main__":
    main()
