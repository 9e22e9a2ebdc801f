"""A long text's road from Python: TXTLoader.load, then TXTParser.parse, timed by the process
that runs it (peak resident size and seconds, as an outside timer reads them). With --general the
parse takes the general road every stage has (the whole list converted to one JSON value, then to
records, then back), for a paired comparison with the parser's own road, which reads, parses and
writes one element at a time.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/memory/text_road.py /tmp/big.txt [--general]

bench/large_inputs/make_inputs.py text /tmp/big.txt 151 writes a 151 MB log of 1.3 million lines.
"""
import argparse

from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.parser.document import TXTParser


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("path")
    ap.add_argument("--general", action="store_true", help="parse through the contract's general conversion")
    args = ap.parse_args()
    elements = TXTLoader().load(args.path)
    if args.general:
        from qavo_vodoziv._core._contracts import BaseParser

        parsed = BaseParser.parse(TXTParser(), elements)
    else:
        parsed = TXTParser().parse(elements)
    assert len(parsed) == len(elements)


if __name__ == "__main__":
    main()
