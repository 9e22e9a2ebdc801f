#!/usr/bin/env bash
# Builds tests/consumer/ (another CMake project's program that loads a PDF and searches a store)
# from a clean folder, one way another project takes the library in:
#   package       `cmake --install` of this build into a temporary prefix, then find_package and
#                 qavo_vodoziv::qavo_vodoziv; the program is built and run
#   subdirectory  the source folder through add_subdirectory
#   fetchcontent  the source folder through FetchContent
# The installed route reuses the build: only the program is compiled. The other two configure the
# library inside the consumer and compile the program against it, linking only the components
# it uses; building those there too would compile them a second time, so they are built, linked
# and run only where QAVO_CONSUMER_FULL=1 asks (with the benchmarks, not on every test run).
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

configure=(cmake -S "$src/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DQAVO_CONSUMER_ROUTE="$route")
case "$route" in
  package)
    cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
      { cat "$work/install.log"; exit 1; }
    configure+=(-DCMAKE_PREFIX_PATH="$work/prefix")
    full=1
    ;;
  subdirectory)
    configure+=(-DQAVO_CONSUMER_SOURCE="$src")
    ;;
  fetchcontent)
    configure+=(-DFETCHCONTENT_SOURCE_DIR_QAVO_VODOZIV="$src")
    ;;
  *)
    echo "route: package, subdirectory or fetchcontent" >&2
    exit 2
    ;;
esac
if [ "$route" != package ]; then
  configure+=("-DQAVO_CONSUMER_LINK=qavo_vodoziv::qavo_loader_pdf;qavo_vodoziv::qavo_platform_datastore")
  full=${QAVO_CONSUMER_FULL:-0}
fi
"${configure[@]}" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

if [ "$full" != 1 ]; then
  cmake --build "$work/build" --target CMakeFiles/app.dir/app.cpp.o
  echo "consumer ($route): configured, and the program compiled against the library's headers"
  exit 0
fi
cmake --build "$work/build" --target app --parallel "${QAVO_JOBS:-2}"
out=$("$work/build/app" "$pdf" "$work/store.db" "rainwater village")
echo "$out"
case "$out" in
  "page_1 "*"Rainwater tanks supply the village"*) echo "consumer ($route): built, and it loads the PDF and finds its text" ;;
  *) echo "consumer ($route): the search did not find the PDF's text" >&2; exit 1 ;;
esac
