# Helpers the scripts share (sourced, not run).

# Exits with a plain explanation when the build folder was configured for another checkout
# (CMake would only say that the cache "does not match the source").
qavo_check_build_dir() {
  local root="$1" build="$2" cache="$2/CMakeCache.txt" home
  [ -f "$cache" ] || return 0
  home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  [ -n "$home" ] || return 0
  if [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$(cd "$root" && pwd -P)" ]; then
    echo "The build folder $build belongs to another checkout: it was set up for the sources in $home," >&2
    echo "and this checkout is $root. Point QAVO_BUILD_DIR at a folder of this checkout's own" >&2
    echo "(for example $root/build, the default), or remove $build to start it afresh." >&2
    exit 1
  fi
}

# The pinned chardet ("chardet==X.Y.Z"), whose models the library compiles in: written once, among
# the build requirements of pyproject.toml.
qavo_chardet_pin() {
  local root="$1" pins
  pins="$(grep -oE '"chardet==[^"]+"' "$root/pyproject.toml" | tr -d '"')"
  if [ "$(grep -c . <<<"$pins")" -ne 1 ]; then
    echo "pyproject.toml must pin chardet once, as \"chardet==X.Y.Z\" among its build requirements" >&2
    return 1
  fi
  echo "$pins"
}

# The chardet/models folder of the build's virtual environment, for the configure's
# QAVO_CHARSET_MODELS_DIR (`scripts/fetch-servers <build> chardet` installs it there).
qavo_charset_models_dir() {
  "$1/venv/bin/python" -c 'import os, chardet; print(os.path.join(os.path.dirname(os.path.abspath(chardet.__file__)), "models"))'
}

# The Debian packages of scripts/packages.txt that are not installed yet; with "demo", only
# those above the line where scripts/demo stops.
qavo_missing_packages() {
  local root="$1" scope="${2:-all}" line pkg
  while IFS= read -r line; do
    if [ "$scope" = "demo" ] && [[ "$line" == "#-- scripts/demo stops here"* ]]; then break; fi
    pkg="${line%%#*}"
    pkg="${pkg//[[:space:]]/}"
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done < "$root/scripts/packages.txt"
}

# Installs the given Debian packages (as root, or through sudo), showing apt's own progress.
qavo_install_packages() {
  [ $# -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  # clamav-daemon brings freshclam, whose default starts a daemon that downloads virus
  # signatures; the scanner tests bring their own one-line database, so updates stay manual.
  echo "clamav-freshclam clamav-freshclam/autoupdate_freshclam select manual" | $sudo debconf-set-selections 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 install -y \
    --no-install-recommends "$@"
}

# Ends a test script whose prerequisite (something scripts/setup installs or fetches) is
# missing, saying what is missing: a failure, or ctest's skip (exit 77) where
# QAVO_TESTS_ALLOW_MISSING=1 says so, so that no run passes without the checks it was meant to make.
qavo_missing_prerequisite() {
  echo "$1"
  [ "${QAVO_TESTS_ALLOW_MISSING:-}" != 1 ] || exit 77
  echo "(scripts/setup provides it; QAVO_TESTS_ALLOW_MISSING=1 skips such tests)"
  exit 1
}

# qavo_skip_report <ctest's console output> <ctest's LastTest.log>: what a test run skipped,
# for the log whether or not it passed: ctest's count of skipped tests, and each pytest run's
# summary line with the reasons of its skips (ctest shows a passing test's output nowhere else).
qavo_skip_report() {
  local console="$1" log="$2" skipped
  skipped="$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$console" || true)"
  if [ "${skipped:-0}" -eq 0 ]; then
    echo "ctest: no test skipped"
  else
    echo "ctest: $skipped test(s) skipped (listed above)"
  fi
  [ -f "$log" ] || { echo "pytest: no ctest log at $log"; return 0; }
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
    /^SKIPPED \[[0-9]+\] / { print "pytest (" name "): " $0 }
    /^(=+ )?[0-9]+ (passed|failed|skipped|errors?|deselected|xfailed|xpassed)(, [0-9]+ [a-z]+)* in [0-9.]+s/ {
      line = $0; gsub(/^=+ | =+$/, "", line); print "pytest (" name "): " line
    }' "$log"
}

# Runs a command, passing its output through, and says "... still working (N s)" whenever it
# has been silent for QAVO_HEARTBEAT seconds (default 20), so that a long step never looks hung.
# The loop that passes the output on writes the heartbeat too, and stops where the output
# ends: no heartbeat line can follow the step's last line.
qavo_with_heartbeat() {
  local every="${QAVO_HEARTBEAT:-20}" start=$SECONDS status
  # The step is the pipeline's first command itself (no wrapper holds its output open), and
  # its status is read from PIPESTATUS, also under errexit and pipefail.
  if "$@" 2>&1 | qavo_pass_output_with_heartbeat "$every" "$start"; then
    status=${PIPESTATUS[0]}
  else
    status=${PIPESTATUS[0]}
  fi
  return "$status"
}

# qavo_pass_output_with_heartbeat <seconds> <start>: the reading side of qavo_with_heartbeat.
qavo_pass_output_with_heartbeat() {
  local every="$1" start="$2" line="" piece="" read_status
  while true; do
    if IFS= read -r -t "$every" piece; then read_status=0; else read_status=$?; fi
    line+="$piece"
    if [ "$read_status" -eq 0 ]; then
      printf '%s\n' "$line"
      line=""
    elif [ "$read_status" -gt 128 ]; then
      # Silent for `every` seconds; a line begun before the silence is kept for its end.
      echo "  ... still working ($((SECONDS - start)) s)"
    else
      # The end of the output; a last line without its newline is passed on too.
      [ -z "$line" ] || printf '%s\n' "$line"
      return 0
    fi
  done
}

# Maven for the scripts' fetches: batch mode, no download progress, no colours, and none of the
# bare "ESC[0m" resets its console library writes even so (jansi.noreset), which would litter a
# log that is not a terminal.
qavo_mvn() {
  MAVEN_OPTS="${MAVEN_OPTS:+$MAVEN_OPTS }-Djansi.noreset=true" mvn -B --no-transfer-progress -Dstyle.color=never "$@"
}
