#!/usr/bin/env bash
# scripts/check-layers passes on the tree as it is and fails, naming the line, on an include
# that points up the layers or into a folder outside them. It runs on a copy of src/.
# Usage: check_layers_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/scripts"
cp "$source_dir/scripts/check-layers" "$tree/scripts/"
cp -r "$source_dir/src" "$tree/src"

"$tree/scripts/check-layers" >/dev/null || { echo "FAIL: the tree as it is did not pass"; exit 1; }

expect_failure() { # FILE INCLUDE EXPECTED_MESSAGE
    local file=$tree/$1
    cp "$file" "$file.orig"
    sed -i "1a $2" "$file"
    local output
    if output=$("$tree/scripts/check-layers" 2>&1); then
        echo "FAIL: $2 in $1 passed"
        exit 1
    fi
    grep -qF "$3" <<<"$output" || { echo "FAIL: unexpected message: $output"; exit 1; }
    mv "$file.orig" "$file"
}
expect_failure src/proxylist/proxy_table.cpp '#include "engine/application.h"' \
    'src/proxylist/proxy_table.cpp:2: src/proxylist includes src/engine, which is above it'
expect_failure src/toolkit/toolkit.h '#include "shell/start_up.h"' \
    'src/toolkit/toolkit.h:2: src/toolkit includes src/shell, which is above it'
expect_failure src/text/blanks.cpp '#include "tests/support/temp_dir.h"' \
    'includes from src/tests, which is not in the layer order'

"$tree/scripts/check-layers" >/dev/null || { echo "FAIL: the restored tree did not pass"; exit 1; }
echo "PASS"
