#!/usr/bin/env bash
# Builds tests/consumer/ (another CMake project's program: the README's C++ program, which loads a
# PDF, indexes its chunks into a store and searches them) from a clean folder, one way another
# project takes the library in:
#   package       `cmake --install` of this build into a temporary prefix, which must hold the
#                 C++ library alone; then find_package and qavo_vodoziv::qavo_vodoziv. Only the
#                 program is compiled; it is built and run.
#   subdirectory  the source folder through add_subdirectory, in a Release build with warnings as
#                 errors: the components of the main road the program links (qavo_main_road)
#                 compile a second time, optimised as Release optimises, and the program is built
#                 and run. With QAVO_CONSUMER_FULL=1 it links every component, all compiled so.
# By both roads the program compiles with -Wall -Wextra -Wshadow -Wpedantic -Werror, and so does
# a file that includes every header the library installs (those under the prefix, or those of
# src/ that the install takes), so that a header a project includes never fails its warnings;
# by the package, each public header installed also compiles alone, in a file of its own, so that
# a header that does not include what it uses cannot pass behind another.
#   fetchcontent  the source folder through FetchContent: configured, and the program compiled
#                 against the library's headers; built, linked and run only where
#                 QAVO_CONSUMER_FULL=1 asks (with the benchmarks, not on every test run).
# The README's C++ section shows the program as it stands in tests/consumer/app.cpp.
#     cpp_consumer_test.sh <source folder> <build folder> <route>
set -euo pipefail
src=$1
build=$2
route=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/qavo-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A one-page PDF whose text the search must find.
pdf="$work/rain.pdf"
{
  content="BT /F1 14 Tf 40 120 Td (Rainwater tanks supply the village) Tj ET"
  objects=(
    "<< /Type /Catalog /Pages 2 0 R >>"
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
    "<< /Length ${#content} >>"$'\n'"stream"$'\n'"$content"$'\n'"endstream"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
  )
  body="%PDF-1.4"$'\n'
  offsets=()
  for i in "${!objects[@]}"; do
    offsets+=("${#body}")
    body+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
  done
  xref=${#body}
  body+="xref"$'\n'"0 $((${#objects[@]} + 1))"$'\n'"0000000000 65535 f "$'\n'
  for o in "${offsets[@]}"; do body+="$(printf '%010d' "$o") 00000 n "$'\n'; done
  body+="trailer"$'\n'"<< /Size $((${#objects[@]} + 1)) /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%%EOF"$'\n'
  printf '%s' "$body"
} > "$pdf"

# The README shows the program whole.
python3 - "$src/README.md" "$src/tests/consumer/app.cpp" <<'PY' || exit 1
import sys
readme, program = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
if "```cpp\n" + program + "```\n" not in readme:
    sys.exit("README.md does not show tests/consumer/app.cpp as it stands, in one ```cpp block")
PY

full=${QAVO_CONSUMER_FULL:-0}
configure=(cmake -S "$src/tests/consumer" -B "$work/build" -G Ninja -DQAVO_CONSUMER_ROUTE="$route")
# The library built from source takes chardet's models where this build took them.
for setting in QAVO_CHARSET_MODELS_DIR:PATH Python3_EXECUTABLE:FILEPATH; do
  value="$(sed -n "s|^$setting=||p" "$build/CMakeCache.txt")"
  [ -z "$value" ] || configure+=("-D${setting%%:*}=$value")
done
case "$route" in
  package)
    cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
      { cat "$work/install.log"; exit 1; }
    # The headers, the static libraries and the CMake package, nothing of the Python package.
    installed=$(cd "$work/prefix" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')
    if [ "$installed" != "./include ./lib " ]; then
      echo "consumer (package): cmake --install put more than the C++ library under the prefix: $installed" >&2
      exit 1
    fi
    configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$work/prefix"
      -DQAVO_CONSUMER_HEADERS="$work/prefix/include/qavo_vodoziv" -DQAVO_CONSUMER_EACH_HEADER=ON
      -DQAVO_CONSUMER_CACHE_BASE="$work")
    full=1
    ;;
  subdirectory)
    # The one Release build of the tests: GCC warns at -O3 of what -O2 lets pass.
    link=qavo_vodoziv::qavo_main_road
    [ "$full" = 1 ] && link=qavo_vodoziv::qavo_vodoziv
    configure+=(-DCMAKE_BUILD_TYPE=Release -DQAVO_WERROR=ON -DQAVO_CONSUMER_SOURCE="$src" -DQAVO_CONSUMER_LINK="$link"
      -DQAVO_CONSUMER_HEADERS="$src/src")
    full=1
    ;;
  fetchcontent)
    configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHCONTENT_SOURCE_DIR_QAVO_VODOZIV="$src"
      -DQAVO_CONSUMER_LINK=qavo_vodoziv::qavo_main_road)
    ;;
  *)
    echo "route: package, subdirectory or fetchcontent" >&2
    exit 2
    ;;
esac
"${configure[@]}" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

if [ "$full" != 1 ]; then
  cmake --build "$work/build" --target CMakeFiles/app.dir/app.cpp.o
  echo "consumer ($route): configured, and the program compiled against the library's headers"
  exit 0
fi
cmake --build "$work/build" --target app --parallel "${QAVO_JOBS:-2}"
cmake --build "$work/build" --target CMakeFiles/library_headers.dir/headers.cpp.o
echo "consumer ($route): every installed header compiles with -Wall -Wextra -Wshadow -Wpedantic -Werror"
if [ "$route" = package ]; then
  cmake --build "$work/build" --target each_header --parallel "${QAVO_JOBS:-2}" > "$work/each_header.log" 2>&1 ||
    { cat "$work/each_header.log"; exit 1; }
  echo "consumer ($route): each public header compiles alone"
fi
out=$("$work/build/app" "$pdf" "$work/store.db" "rainwater village")
echo "$out"
case "$out" in
  *" Rainwater tanks supply the village"*) echo "consumer ($route): built, and it loads the PDF, indexes it and finds its text" ;;
  *) echo "consumer ($route): the search did not find the PDF's text" >&2; exit 1 ;;
esac
