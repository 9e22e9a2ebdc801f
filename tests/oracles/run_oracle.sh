#!/usr/bin/env bash
# Runs an oracle comparison with the build's virtual environment, or fails saying that the
# environment is missing (exits 77, ctest's skip, where QAVO_TESTS_ALLOW_MISSING=1).
# Usage: run_oracle.sh <venv python> <script> [args...]
. "$(dirname "$0")/../../scripts/common.sh"
python="$1"
shift
if [ ! -x "$python" ]; then
  qavo_missing_prerequisite "$python is missing: run scripts/fetch-servers <build folder>"
fi
exec "$python" "$@"
