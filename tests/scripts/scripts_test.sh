#!/usr/bin/env bash
# The entry scripts' own behaviour: a build folder of another checkout is refused in plain words
# before anything is installed or built, the demo's package list is the library's part of
# scripts/packages.txt, a silent step still shows signs of life, a test script missing what
# scripts/setup provides fails, the test command reports what a run skipped, Maven writes clean
# logs, and scripts/neo4j fetches Neo4j alone.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A build folder whose cache names other sources.
mkdir -p "$tmp/other-build"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=/somewhere/else/qavo_vodoziv\n' > "$tmp/other-build/CMakeCache.txt"
for script in demo setup test; do
  out="$(QAVO_BUILD_DIR="$tmp/other-build" timeout 20 bash "$root/scripts/$script" 2>&1)"
  status=$?
  [ "$status" -eq 1 ] || fail "$script answered $status for another checkout's build folder"
  grep -q "belongs to another checkout: it was set up for the sources in /somewhere/else/qavo_vodoziv" <<<"$out" ||
    fail "$script did not say whose build folder it is: $out"
  grep -q "Point QAVO_BUILD_DIR at a folder of this checkout's own" <<<"$out" || fail "$script gave no way out: $out"
done

# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
# The demo's packages are the ones above its stop line, and never the test servers or oracles.
demo_list="$(dpkg-query() { return 1; }; qavo_missing_packages "$root" demo)"
all_list="$(dpkg-query() { return 1; }; qavo_missing_packages "$root" all)"
grep -qx "libmupdf-dev" <<<"$demo_list" || fail "the demo does not install MuPDF"
grep -qx "pybind11-dev" <<<"$demo_list" || fail "the demo does not install what its Python module needs"
for pkg in maven clamav-daemon chromium libgtest-dev python3-pytest; do
  grep -qx "$pkg" <<<"$demo_list" && fail "the demo installs $pkg, which only the tests need"
  grep -qx "$pkg" <<<"$all_list" || fail "setup does not install $pkg"
done

# A step silent for longer than the heartbeat is reported as still working; its status is kept,
# and a line begun before the silence reaches its end whole. Once the step's output ends
# (here it closes its output and goes on silently) no heartbeat line follows its last line.
out="$(QAVO_HEARTBEAT=1 qavo_with_heartbeat bash -c 'echo begin; printf "half "; sleep 2.5; echo line
  echo end; exec >&- 2>&-; sleep 2.5; exit 3')"
status=$?
[ "$status" -eq 3 ] || fail "the heartbeat lost the step's status ($status)"
grep -q "^  ... still working" <<<"$out" || fail "no sign of life during a silent step: $out"
grep -qx "half line" <<<"$out" || fail "a line begun before a silence was cut: $out"
[ "$(head -1 <<<"$out")" = "begin" ] && [ "$(tail -1 <<<"$out")" = "end" ] ||
  fail "the step's own output was not passed through, or a heartbeat followed its last line: $out"
# Under errexit and pipefail (as the scripts run it) a failing step's status comes back too.
out="$(set -eo pipefail; QAVO_HEARTBEAT=1 qavo_with_heartbeat bash -c 'printf "no newline"; exit 4' || echo "status $?")"
[ "$out" = $'no newline\nstatus 4' ] || fail "a failing step under errexit: $out"

# A test script missing a prerequisite fails saying so; it skips (ctest's 77) only where allowed.
out="$(qavo_missing_prerequisite "no wheels")"
status=$?
[ "$status" -eq 1 ] && grep -q "^no wheels" <<<"$out" || fail "a missing prerequisite answered $status: $out"
(QAVO_TESTS_ALLOW_MISSING=1 qavo_missing_prerequisite "no wheels" >/dev/null)
status=$?
[ "$status" -eq 77 ] || fail "an allowed missing prerequisite answered $status"

# The test command's report of skips: ctest's count from its console output, and each pytest
# run's summary line and skip reasons from ctest's log, whether the run passed or not.
printf '%s\n' "100% tests passed, 0 tests failed out of 4" "The following tests did not run:" \
  $'\t 12 - Corpus/Suite.Case/File  # GetParam() = "a.pdf" (Skipped)' $'\t 40 - python_pip_install (Skipped)' > "$tmp/console"
printf '%s\n' "1/4 Test: python_contract" "Output:" "....s." "SKIPPED [1] tests/python/test_x.py:9: Chromium is not installed" \
  "5 passed, 1 skipped in 2.50s" "<end of output>" "Test Passed." "2/4 Test: Neo4jSuite.Case" "[  SKIPPED ] Neo4jSuite.Case" \
  "3/4 Test: graphrag_stores" "== 11 passed, 1 deselected in 3.37s ==" > "$tmp/LastTest.log"
out="$(qavo_skip_report "$tmp/console" "$tmp/LastTest.log")"
expected="ctest: 2 test(s) skipped (listed above)
pytest (python_contract): SKIPPED [1] tests/python/test_x.py:9: Chromium is not installed
pytest (python_contract): 5 passed, 1 skipped in 2.50s
pytest (graphrag_stores): 11 passed, 1 deselected in 3.37s"
[ "$out" = "$expected" ] || fail "the skip report: $out"

# Maven's output holds no escape codes in a log that is no terminal (it writes bare resets even in
# batch mode without colours unless told not to), and every script runs it so.
if command -v mvn >/dev/null 2>&1; then
  out="$(qavo_mvn -v 2>&1)"
  [[ "$out" == *"Apache Maven"* && "$out" != *$'\e'* ]] || fail "Maven's output in a log: $(cat -v <<<"$out" | head -3)"
elif [ "${QAVO_TESTS_ALLOW_MISSING:-}" != 1 ]; then
  fail "mvn is missing (scripts/setup installs it)"
fi
bare="$(grep -nE '(^|[[:space:]!(])mvn[[:space:]]+-' "$root"/scripts/fetch-* "$root"/scripts/neo4j "$root"/scripts/setup)"
[ -z "$bare" ] || fail "Maven run without qavo_mvn: $bare"

# scripts/neo4j start without the jars fetches Neo4j's alone, saying what: no other server and no
# Python environment. Maven, javac and java are stand-ins here that log their arguments and fail.
mkdir -p "$tmp/bin"
for tool in mvn javac java; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$tmp" > "$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
out="$(PATH="$tmp/bin:$PATH" timeout 60 bash "$root/scripts/neo4j" start --build "$tmp/neo4j-build" --data "$tmp/neo4j-data" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "scripts/neo4j start answered $status when the jars could not be fetched: $out"
grep -q "the Neo4j jars are not in $tmp/neo4j-build/servers/neo4j yet; fetching them alone: Neo4j 5.26 and APOC core" <<<"$out" ||
  fail "scripts/neo4j did not say what it fetches: $out"
grep -q "the Neo4j jars could not be fetched into" <<<"$out" || fail "scripts/neo4j did not say the fetch failed: $out"
grep -q "^mvn .*neo4j-pom.xml" "$tmp/calls" || fail "Maven was not asked for Neo4j's jars: $(cat "$tmp/calls")"
if grep -qi "opensearch" "$tmp/calls"; then fail "scripts/neo4j fetched OpenSearch too: $(cat "$tmp/calls")"; fi
others="$(ls -A "$tmp/neo4j-build" | grep -vx servers)"
[ -z "$others" ] || fail "scripts/neo4j fetched more than Neo4j: $others"
out="$(bash "$root/scripts/fetch-servers" "$tmp/neo4j-build" neo4j chromadb 2>&1)"
status=$?
[ "$status" -eq 2 ] && grep -q "fetch-servers: no part named 'chromadb'" <<<"$out" ||
  fail "fetch-servers took a part it has not ($status): $out"

[ "$failures" -eq 0 ] && echo "scripts: all checks passed"
exit "$failures"
