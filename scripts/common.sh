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

# Runs a command, passing its output through, and says "... still working (N s)" whenever it
# has been silent for QAVO_HEARTBEAT seconds (default 20), so that a long step never looks hung.
qavo_with_heartbeat() {
  local every="${QAVO_HEARTBEAT:-20}" stamp start ticker status=0
  stamp="$(mktemp)"
  start=$(date +%s)
  (
    while sleep 1; do
      [ -f "$stamp" ] || exit 0
      now=$(date +%s)
      if [ $((now - $(stat -c %Y "$stamp" 2>/dev/null || echo "$now"))) -ge "$every" ]; then
        echo "  ... still working ($((now - start)) s)"
        touch "$stamp" 2>/dev/null || exit 0
      fi
    done
  ) &
  ticker=$!
  { if "$@" 2>&1; then echo 0 > "$stamp.rc"; else echo "$?" > "$stamp.rc"; fi; } | while IFS= read -r line; do
    printf '%s\n' "$line"
    touch "$stamp"
  done
  status="$(cat "$stamp.rc" 2>/dev/null || echo 1)"
  rm -f "$stamp" "$stamp.rc"
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}
