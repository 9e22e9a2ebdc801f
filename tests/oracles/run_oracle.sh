#!/bin/sh
# Runs an oracle comparison with the build's virtual environment, or skips (exit 77) saying
# that the environment is missing. Usage: run_oracle.sh <venv python> <script> [args...]
python="$1"
shift
if [ ! -x "$python" ]; then
  echo "$python is missing: run scripts/fetch-servers <build folder>"
  exit 77
fi
exec "$python" "$@"
