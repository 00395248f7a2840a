#!/bin/sh
# make demo: runs the downloader in a scratch folder.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO="$ROOT/demo"
mkdir -p "$DEMO"
cd "$DEMO"
"$ROOT/$BUILD/dwl-sim" -? || true
