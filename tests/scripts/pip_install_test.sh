#!/usr/bin/env bash
# `pip install .` as a user runs it: into a fresh virtual environment of each CPython 3.11 to
# 3.13 on the machine, from the wheels of the build backend fetched into <build>/wheels (no
# network), taking the module of this build (QAVO_PREBUILT_DIR) where it was made for that
# Python; then each Python example of the README and docs/ runs on its own from outside the source tree
# and passes mypy (default settings, from the same wheels folder), which refuses calls of the
# wrong types, and the `vodoziv` command the package puts on
# the environment's PATH ingests a folder and searches it.
# The graph examples run against the Neo4j that ctest's fixture started (its address and
# credentials in place of the README's); the graph-RAG one with the LlamaIndex of the graph-RAG
# virtual environment, beside the installed package.
# Usage: pip_install_test.sh <source folder> <build folder>
set -euo pipefail
src="$1"
build="$2"
. "$src/scripts/common.sh"
if [ ! -f "$build/wheels/stamp" ]; then
  qavo_missing_prerequisite "packaging: no build backend wheels in $build/wheels (scripts/fetch-servers fetches them)"
fi
neo4j="${QAVO_SERVER_STATE_DIR:-}/neo4j"
[ -n "${QAVO_SERVER_STATE_DIR:-}" ] ||
  qavo_missing_prerequisite "packaging: no Neo4j server for the graph examples: QAVO_SERVER_STATE_DIR is not set (run through ctest)"
[ ! -f "$neo4j/skip" ] || qavo_missing_prerequisite "packaging: no Neo4j server for the graph examples: $(cat "$neo4j/skip")"
graphrag_python="$build/venv-graphrag/bin/python"
[ -x "$graphrag_python" ] ||
  qavo_missing_prerequisite "packaging: the graph-RAG libraries are missing from $build/venv-graphrag (scripts/fetch-servers installs them)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cp -r "$src/samples" "$tmp/samples"
# Each Python example of the README and of docs/ on its own (readme_1.py, ...), as a user
# copies one; an example that needs a graph-RAG library is also listed in graphrag.txt. The
# commands of the README's first search go to first_search.sh, run with the installed `vodoziv`.
python3 - "$src" "$tmp" "$(cat "$neo4j/url")" "$(cat "$neo4j/bolt_url")" <<'PY'
import glob, os, re, sys
src = sys.argv[1]
pages = [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))
text = "\n".join(open(page, encoding="utf-8").read() for page in pages)
tmp, http_url, bolt_url = sys.argv[2:5]
readme = open(pages[0], encoding="utf-8").read()
first_search = readme.split("\n## A first search\n", 1)[1].split("\n## ", 1)[0]
commands = re.findall(r"^    build/tools/vodoziv/vodoziv (.*)$", first_search, re.M)
assert commands, "the README's first search shows no command"
with open(f"{tmp}/first_search.sh", "w") as f:
    f.writelines(f"vodoziv {command}\n" for command in commands)
credentials, host = http_url.split("//", 1)[1].split("@", 1)
user, password = credentials.split(":", 1)
addresses = {
    'Neo4jGraphCapability("http://127.0.0.1:7474", username="neo4j", password="...")':
        f'Neo4jGraphCapability("http://{host}", username="{user}", password="{password}")',
    '("neo4j", "...", "bolt://127.0.0.1:7687",': f'("{user}", "{password}", "{bolt_url}",',
}
given = set()
with open(f"{tmp}/graphrag.txt", "w") as graphrag:
    for i, block in enumerate(re.findall(r"```python\n(.*?)```", text, re.S), 1):
        for readme_text, server in addresses.items():
            if readme_text in block:
                block = block.replace(readme_text, server)
                given.add(readme_text)
        open(f"{tmp}/readme_{i}.py", "w", encoding="utf-8").write(block)
        if "graph_data_store" in block:
            graphrag.write(f"readme_{i}.py\n")
missing = set(addresses) - given
assert not missing, f"no example names the graph store address {missing}: the test cannot give it its server"
PY
# Calls the stubs must refuse: a number for a path, a text for a whole-number setting, a text
# for a list of elements, a text for a whole-number keyword a load reads, a misspelled setting
# of a store, a number for a store's path. (A load takes any other keyword in its **kwargs.)
cat > "$tmp/wrong_types.py" <<'PY'
from qavo_vodoziv.loader.pdf import PyMuPDFLoader
from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.indexer.stores import SQLiteDataStore
PyMuPDFLoader().load(123)
PyMuPDFLoader(page_dpi="high")
StructuredElementChunker().chunk("not a list of elements")
PyMuPDFLoader().load("a.pdf", max_pages="all")
SQLiteDataStore(db_pth="my.db")
SQLiteDataStore(db_path=42)
PY
# Calls the stubs must take: store classes as classes, generators' settings by position.
cat > "$tmp/right_types.py" <<'PY'
from qavo_vodoziv.data_generator import LLMDerivedElementDataGenerator, LLMTextRewriteDataGenerator
from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import BaseDataStore, SQLiteDataStore
store = SQLiteDataStore(db_path="right.db")
assert isinstance(store, SQLiteDataStore) and isinstance(store, BaseDataStore)
assert issubclass(SQLiteDataStore, BaseDataStore)
FulltextDBIndexer(data_store_map={"mine": SQLiteDataStore})
assert LLMTextRewriteDataGenerator("fake/m").default_model_id == "fake/m"
assert LLMDerivedElementDataGenerator(True, ["paragraph"]).default_enabled is True
assert IDRegulationComplianceDataGenerator("fake/m", None).model_id == "fake/m"
print("classes and positional settings: right")
PY
tested=0
graphrag_ran=0
for python in python3.11 python3.12 python3.13; do
  command -v "$python" >/dev/null 2>&1 || continue
  "$python" -c 'import sysconfig, sys; sys.exit(0 if sysconfig.get_paths()["include"] else 1)' 2>/dev/null || continue
  echo "== $python"
  venv="$tmp/venv-$python"
  "$python" -m venv "$venv"
  QAVO_PREBUILT_DIR="$build" "$venv/bin/pip" install -q --disable-pip-version-check --no-index \
    --find-links "$build/wheels" "$src"
  # The installed package, not the build tree: run from a folder of its own, no PYTHONPATH. The
  # README's first search has run there first, as for a reader who follows the README.
  : > "$tmp/out.txt"
  rm -f "$tmp"/*.db
  (cd "$tmp" && env -u PYTHONPATH PATH="$venv/bin:/usr/bin:/bin" bash -e first_search.sh) > /dev/null
  site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
  for example in "$tmp"/readme_*.py; do
    name="$(basename "$example")"
    if grep -qx "$name" "$tmp/graphrag.txt"; then
      # The graph-RAG libraries come from their own environment, built for /usr/bin/python3:
      # the example runs there, with this environment's installed package, where they match.
      [ "$("$graphrag_python" -c 'import sys; print(sys.version_info[:2])')" = "$("$venv/bin/python" -c 'import sys; print(sys.version_info[:2])')" ] ||
        continue
      status=0
      (cd "$tmp" && PYTHONPATH="$site" "$graphrag_python" -s "$name") >> "$tmp/out.txt" 2> "$tmp/graphrag.err" || status=$?
      cat "$tmp/graphrag.err"
      [ "$status" -eq 0 ] || { echo "$name failed with status $status" >&2; exit 1; }
      # Its store hands the chunks to the example's own model, which says where to call one.
      grep -q "call your language model here" "$tmp/graphrag.err"
      graphrag_ran=$((graphrag_ran + 1))
    else
      (cd "$tmp" && env -u PYTHONPATH "$venv/bin/python" "$name") > "$tmp/$name.out"
      cat "$tmp/$name.out" >> "$tmp/out.txt"
    fi
  done
  cat "$tmp/out.txt"
  # The README's first program, beside the store of the first search, finds each hit once.
  python3 - "$tmp/readme_1.py.out" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
texts = [line.split(" ", 2)[2] for line in lines if not line.startswith("{")]  # score, source, text
assert texts and len(texts) == len(set(texts)), "the first program's search found a hit twice:\n" + "\n".join(lines)
PY
  grep -q "'success': True" "$tmp/out.txt"
  grep -q "UU 11/2008 Pasal 27" "$tmp/out.txt"
  grep -qE "^True [1-9][0-9]*$" "$tmp/out.txt"  # the regulation graph example: success and its chunks
  # What the regulation graph example wrote goes, so that the server's other tests find it empty.
  (cd "$tmp" && env -u PYTHONPATH "$venv/bin/python" - "$(cat "$neo4j/url")" <<'PY')
import sys
from qavo_vodoziv.indexer.graph.regulation import GraphIndexer
from qavo_vodoziv.platform.qavo_datastore.graph import Neo4jGraphCapability
credentials, host = sys.argv[1].split("//", 1)[1].split("@", 1)
user, password = credentials.split(":", 1)
graph = Neo4jGraphCapability("http://" + host, username=user, password=password)
assert GraphIndexer(graph, "regulations").delete_file_chunks("uu-11-2008")["success"]
PY
  # The examples type-check against the package's stubs as a user's own script would.
  "$venv/bin/pip" install -q --disable-pip-version-check --no-index --find-links "$build/wheels" mypy
  for example in "$tmp"/readme_*.py; do
    (cd "$tmp" && env -u PYTHONPATH -u MYPYPATH "$venv/bin/python" -m mypy "$(basename "$example")")
  done
  (cd "$tmp" && env -u PYTHONPATH -u MYPYPATH "$venv/bin/python" -m mypy right_types.py)
  (cd "$tmp" && env -u PYTHONPATH "$venv/bin/python" right_types.py) | grep -qx "classes and positional settings: right"
  rm -f "$tmp/right.db"
  if (cd "$tmp" && env -u PYTHONPATH -u MYPYPATH "$venv/bin/python" -m mypy wrong_types.py) > "$tmp/mypy.txt"; then
    cat "$tmp/mypy.txt"; echo "mypy took calls of the wrong types" >&2; exit 1
  fi
  cat "$tmp/mypy.txt"
  for line in 4 5 6 7 8 9; do
    grep -q "^wrong_types.py:$line: error" "$tmp/mypy.txt" || { echo "mypy missed line $line" >&2; exit 1; }
  done
  # The command the README teaches, from the environment's own bin folder.
  mkdir -p "$tmp/docs"
  cp "$src/samples/vodoziv_sample.pdf" "$tmp/docs/"
  rm -f "$tmp/my.db"  # the store the README's example wrote
  (cd "$tmp" && env -u PYTHONPATH PATH="$venv/bin:/usr/bin:/bin" vodoziv ingest docs --store my.db) > "$tmp/cli.txt"
  (cd "$tmp" && env -u PYTHONPATH PATH="$venv/bin:/usr/bin:/bin" vodoziv search my.db when should a tank be drained) >> "$tmp/cli.txt"
  cat "$tmp/cli.txt"
  grep -q "vodoziv_sample.pdf" "$tmp/cli.txt"
  grep -q "^1\. " "$tmp/cli.txt"
  rm -f "$tmp/my.db"
  (cd "$tmp" && env -u PYTHONPATH -u QAVO_CRAWL_HELPER "$venv/bin/python" - <<'PY')
import os, qavo_vodoziv, qavo_vodoziv._core as core
from qavo_vodoziv.loader.pdf import PyMuPDFLoader
package = os.path.dirname(qavo_vodoziv.__file__)
assert "site-packages" in package, package
assert os.path.isfile(os.path.join(package, "py.typed"))
assert os.path.isfile(os.path.join(package, "_core", "loader", "pdf", "pymupdf_loader", "__init__.pyi"))
assert PyMuPDFLoader.__doc__ and "text block" in PyMuPDFLoader.__doc__
print("installed package:", package)

# Signatures name what a call takes; a misspelled keyword is told (an error under the warnings
# filter), a positional store path refused.
import inspect
import warnings
from qavo_vodoziv import UnusedKeywordWarning
from qavo_vodoziv.indexer.stores import SQLiteDataStore
assert "max_pages" in inspect.signature(PyMuPDFLoader.load).parameters
assert "db_path" in inspect.signature(SQLiteDataStore).parameters
warnings.simplefilter("error", UnusedKeywordWarning)
for call, error, message in [
        (lambda: PyMuPDFLoader().load("samples/vodoziv_sample.pdf", max_page=1), UnusedKeywordWarning,
         "PyMuPDFLoader.load() got a keyword argument 'max_page' that it does not read. Did you mean 'max_pages'?"),
        (lambda: SQLiteDataStore("my.db"), TypeError, "SQLiteDataStore() takes its settings by keyword only")]:
    try:
        call()
        raise AssertionError("no error: " + message)
    except error as e:
        assert str(e).startswith(message), e

# The crawl helper travels in the package, and the executor runs it from there.
import http.server, threading
from qavo_vodoziv.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
assert os.access(os.path.join(package, "qavo_crawl"), os.X_OK)
os.makedirs("site", exist_ok=True)
with open("site/page.html", "w") as f:
    f.write("<html><body>installed crawl</body></html>")
handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory="site", **k)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
pairs = WebScraperExecutor(url).get_url_content_pairs()
server.shutdown()
assert pairs and pairs[0][0] == url and b"installed crawl" in pairs[0][1], pairs
print("crawl from the installed package:", pairs[0][0])
PY
  tested=$((tested + 1))
done
[ "$tested" -gt 0 ] || qavo_missing_prerequisite "packaging: no CPython 3.11 to 3.13 with its headers (python3-dev)"
[ "$graphrag_ran" -gt 0 ] || { echo "no environment ran the graph-RAG example: none matches the Python of $build/venv-graphrag" >&2; exit 1; }
