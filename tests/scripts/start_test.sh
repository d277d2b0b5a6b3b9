#!/usr/bin/env bash
# scripts/start runs the window from BUILD_DIR/run, so its skin files land there and not in
# the checkout. Usage: start_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
export QT_QPA_PLATFORM=offscreen
# Files of an earlier start would look like this one's.
rm -f "$build_dir/run/1.she" "$build_dir/run/jedata.dll"

"$source_dir/scripts/start" "$build_dir" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

# The skin is written at start-up; wait for it, for at most 30 s.
for _ in $(seq 300); do
    [ -s "$build_dir/run/1.she" ] && [ -s "$build_dir/run/jedata.dll" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended early"; exit 1; }
    sleep 0.1
done
cwd=$(readlink "/proc/$pid/cwd")
if [ "$cwd" != "$(realpath "$build_dir/run")" ]; then
    echo "FAIL: the program runs in $cwd"
    exit 1
fi
if [ ! -s "$build_dir/run/1.she" ]; then
    echo "FAIL: no skin files in $build_dir/run"
    exit 1
fi
echo "the program runs in $cwd with its skin files"
