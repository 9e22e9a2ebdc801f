"""CPython's json module on the element file written by bench_support_json, and the cost of
moving the same list across the Python boundary of qavo_vodoziv._core."""
import json
import sys
import time


def best_of(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    path = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with open(path, encoding="utf-8") as f:
        text = f.read()
    elements = json.loads(text)
    print(f"elements: {len(elements)}, file: {len(text.encode('utf-8')) / 1e6:.1f} MB")

    t, out = best_of(lambda: json.dumps(elements, indent=4), repeat)
    print(f"python json.dumps(indent=4): {t * 1000:.0f} ms")
    if out != text:
        print("warning: CPython's text differs from the file written by pyjson")

    def dump_file():
        with open(path + ".py", "w", encoding="utf-8") as f:
            json.dump(elements, f, indent=4)
    t, _ = best_of(dump_file, repeat)
    print(f"python json.dump(indent=4) to file: {t * 1000:.0f} ms")

    t, _ = best_of(lambda: json.loads(text), repeat)
    print(f"python json.loads: {t * 1000:.0f} ms")

    def load_file():
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    t, _ = best_of(load_file, repeat)
    print(f"python json.load from file: {t * 1000:.0f} ms")

    try:
        from qavo_vodoziv._core import _support
    except ImportError as e:
        print(f"boundary: skipped ({e})")
        return
    t, back = best_of(lambda: _support.roundtrip(elements), repeat)
    print(f"boundary roundtrip (Python -> C++ -> Python): {t * 1000:.0f} ms")
    if back != elements:
        print("warning: the round trip changed the list")
    t, _ = best_of(lambda: _support.dumps(elements, 4), repeat)
    print(f"qavo _support.dumps(indent=4) from Python (conversion + writing): {t * 1000:.0f} ms")
    t, _ = best_of(lambda: _support.loads(text), repeat)
    print(f"qavo _support.loads from Python (reading + conversion): {t * 1000:.0f} ms")


if __name__ == "__main__":
    main()
