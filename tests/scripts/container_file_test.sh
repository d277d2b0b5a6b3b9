#!/usr/bin/env bash
# The container file installs every Debian package that the command line's own libraries come
# from, beyond those of the base image (the C and C++ runtimes). No container engine is
# needed: the binary's needed libraries are read with readelf and found with dpkg.
# Usage: container_file_test.sh SOURCE_DIR CLI_BINARY
set -euo pipefail
source_dir=$1
cli=$2
containerfile=$source_dir/deploy/container/Containerfile
base_packages=(libc6 libstdc++6 libgcc-s1)

installed=$(sed -n 's/.*apt-get install -y --no-install-recommends \([^&]*\).*/\1/p' "$containerfile")
[ -n "$installed" ] || { echo "FAIL: no apt-get install line in $containerfile"; exit 1; }
grep -q '^COPY build/release/src/app/proxy-verifier-cli /usr/local/bin/proxy-verifier-cli$' \
    "$containerfile" || { echo "FAIL: the container file does not copy the built binary"; exit 1; }

status=0
needed=$(readelf -d "$cli" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: readelf found no needed libraries in $cli"; exit 1; }
for lib in $needed; do
    path=$(ldd "$cli" | awk -v lib="$lib" '$1 == lib { print $3 }')
    package=$(dpkg -S "*/$(basename "$(dirname "$path")")/$lib" 2>/dev/null | cut -d: -f1 | sort -u | head -1)
    if [ -z "$package" ]; then
        echo "FAIL: no Debian package holds $lib ($path)"
        status=1
    elif [[ " ${base_packages[*]} $installed " != *" $package "* ]]; then
        echo "FAIL: $lib comes from $package, which the container file does not install"
        status=1
    fi
done
# The Qt libraries are the window's: the command line must not need them.
if grep -q 'Qt6' <<<"$needed"; then
    echo "FAIL: the command line needs Qt"
    status=1
fi
exit "$status"
