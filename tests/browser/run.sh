#!/bin/sh
# Runs the browser tests of gaugebench serve: playwright-core, installed
# with `npm ci` from this folder's lock file into the build folder, driving
# Debian's chromium. Usage: run.sh BUILD_FOLDER [bench [SECONDS]] (node_modules
# and pictures go in BUILD_FOLDER; "bench" measures serve instead, see bench.cjs).
# Exits 77 (ctest: skipped) only when chromium is not installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$CHROMIUM" ]; then
  echo "browser test SKIPPED: no chromium at $CHROMIUM (scripts/setup.sh installs Debian's chromium package)"
  exit 77
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "browser test: node and npm are needed (scripts/setup.sh installs them)" >&2
  exit 1
fi
mkdir -p "$build"
if ! cmp -s "$here/package-lock.json" "$build/package-lock.json" || [ ! -d "$build/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$build/"
  (cd "$build" && npm ci --no-audit --no-fund --loglevel=error --cache "$build/npm-cache")
fi
export CHROMIUM NODE_PATH="$build/node_modules" OUT_DIR="$build"
if [ "${1:-}" = bench ]; then
  shift
  exec node "$here/bench.cjs" "$@"
fi
exec node --test --test-reporter=tap "$here/serve.test.cjs"
