#!/usr/bin/env bash
# The tests that read the corpus, run without it: each fails with one message, the one that says
# where the corpus was looked for, and nothing else fails with them. Each kind is run: suites
# over the corpus's files (a list made when the program starts, or written in the test), tests
# that walk a corpus folder or read one file, the host's, the Python tests' and an oracle
# comparison, and a test that ctest listed while the corpus was there. The corpus is hidden two
# ways: QAVO_CORPUS_DIR names an empty folder, and a checkout (QAVO_SOURCE_DIR) has nothing
# beside it.
# Usage: missing_corpus_test.sh <source folder> <build folder> <python> <gtest program>[::<filter>]...
set -uo pipefail
src="$1"
build="$2"
python="$3"
shift 3
. "$src/scripts/common.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/empty" "$tmp/checkout"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
message() { echo "the corpus is not at $1: it must be beside the project (or named by QAVO_CORPUS_DIR); see docs/building.md"; }

# What a gtest run printed, read by test: each failed one with a single failure, the message,
# and one at least.
read -r -d '' gtest_verdict <<'PY'
import re, sys
said, run = sys.argv[1], sys.argv[2]
text = sys.stdin.read()
failed = 0
for name, body, verdict in re.findall(r"^\[ RUN      \] (\S+)\n(.*?)^\[ +(OK|FAILED|SKIPPED) +\] \1", text, re.M | re.S):
    if verdict == "FAILED":
        failed += 1
        failures = re.split(r"^.*: Failure\n", body, flags=re.M)[1:]
        if len(failures) != 1 or failures[0].strip().splitlines()[:2] != ["Failed", said]:
            sys.exit(f"FAIL: {run}: {name} failed otherwise than with the one message:\n{body[-3000:]}")
if not failed:
    sys.exit(f"FAIL: {run}: no test failed:\n{text[-3000:]}")
print(f"{run}: {failed} test(s) failed, each saying where the corpus was looked for")
PY
# check_gtest <where the corpus is looked for> <program> <filter> [env...]
check_gtest() {
  local where="$1" program="$2" filter="$3"
  shift 3
  local out status
  out="$(env "$@" "$program" --gtest_filter="$filter" 2>&1)"
  status=$?
  [ "$status" -ne 0 ] || fail "$(basename "$program") $filter passed without the corpus"
  "$python" -c "$gtest_verdict" "$(message "$where")" "$(basename "$program") $filter" <<<"$out" ||
    failures=$((failures + 1))
}

for item in "$@"; do
  program="${item%%::*}"
  filter="*"
  [ "$program" = "$item" ] || filter="${item#*::}"
  check_gtest "$tmp/empty" "$program" "$filter" QAVO_CORPUS_DIR="$tmp/empty"
done
# A test that ctest listed while the corpus was there, run by its name once it is gone.
out="$(QAVO_CORPUS_DIR="$tmp/empty" "${1%%::*}" --gtest_filter=Corpus/CorpusChunking.NoBodyTextIsLost/UU_11_2008_ITE 2>&1)"
status=$?
[ "$status" -ne 0 ] && [ "$(grep -c ": Failure$" <<<"$out")" -eq 1 ] && grep -qxF "$(message "$tmp/empty")" <<<"$out" ||
  fail "a test listed with the corpus, run without it, answered $status: $out"
# A checkout with nothing beside it: the corpus is looked for at ../shared/corpus.
check_gtest "$tmp/shared/corpus" "${1%%::*}" "*" -u QAVO_CORPUS_DIR QAVO_SOURCE_DIR="$tmp/checkout"

# The Python tests that read the corpus, and an oracle comparison.
if [ -d "$build/python/qavo_vodoziv" ]; then
  # (Other tests of the second file read fixtures of the checkout, which has none.)
  tests=("$src/tests/python/test_tabula_pages.py" "$src/tests/python/test_surface_overrides.py")
  for hidden in "QAVO_CORPUS_DIR=$tmp/empty" "QAVO_SOURCE_DIR=$tmp/checkout"; do
    where="$tmp/empty"
    [ "${hidden%%=*}" = QAVO_CORPUS_DIR ] || { where="$tmp/shared/corpus"; tests=("${tests[0]}"); }
    out="$(cd "$tmp" && env -u QAVO_CORPUS_DIR PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 COLUMNS=1000 "$hidden" \
      "$python" -m pytest -q -rf -p no:cacheprovider "${tests[@]}" 2>&1)"
    status=$?
    [ "$status" -eq 1 ] || fail "pytest answered $status without the corpus ($hidden): $out"
    failed="$(grep -c "^FAILED " <<<"$out")"
    said="$(grep -c "^FAILED .* - Failed: $(message "$where")$" <<<"$out")"
    [ "$failed" -gt 0 ] && [ "$failed" -eq "$said" ] ||
      fail "of $failed Python tests failed without the corpus ($hidden), $said said where it was looked for: $out"
  done
  venv_python="$build/venv/bin/python"
  [ -x "$venv_python" ] || qavo_missing_prerequisite "$venv_python is missing: run scripts/fetch-servers $build"
  out="$(QAVO_CORPUS_DIR="$tmp/empty" PYTHONPATH="$build/python" bash "$src/tests/oracles/run_oracle.sh" "$venv_python" \
    "$src/tests/oracles/compare_python_pptx.py" 2>&1)"
  status=$?
  [ "$status" -eq 1 ] && [ "$out" = "$(message "$tmp/empty")" ] ||
    fail "the oracle comparison answered $status without the corpus: $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "every test that reads the corpus failed without it, saying where it was looked for"
