#!/usr/bin/env bash
# The Debian packages that scripts/package built: each holds its files (manual pages and
# changelog gzipped, a copyright file) and depends on what its programs need (the command
# line's package on no Qt, both on a libcurl new enough), lintian finds no error in either,
# and the command line's package,
# unpacked into a scratch root, runs: its --version, and a check of one loopback proxy
# (tinyproxy) against its own judge page.
# Usage: package_test.sh PACKAGE_DIR
set -euo pipefail
packages=$(cd "${1:?usage: package_test.sh PACKAGE_DIR}" && pwd)
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cli_deb=$(ls "$packages"/proxy-verifier-cli_*.deb)
gui_deb=$(ls "$packages"/proxy-verifier_*.deb)

# Names, dependencies and files.
[ "$(dpkg-deb -f "$cli_deb" Package)" = proxy-verifier-cli ] || fail "$cli_deb is not proxy-verifier-cli"
[ "$(dpkg-deb -f "$gui_deb" Package)" = proxy-verifier ] || fail "$gui_deb is not proxy-verifier"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
for needed in libc6 libcurl4 libhiredis0.14 libmaxminddb0 libstdc++6; do
    [[ ", $cli_depends," == *", $needed "* || ", $cli_depends," == *", $needed,"* ]] ||
        fail "proxy-verifier-cli does not depend on $needed: $cli_depends"
done
[[ $cli_depends != *qt6* ]] || fail "proxy-verifier-cli depends on Qt: $cli_depends"
# The oldest libcurl each package takes is one with every option the program sets (7.85.0);
# dpkg-shlibdeps adds its own, lower bound from the functions called, which dpkg checks too.
for depends in "$cli_depends" "$gui_depends"; do
    [[ $depends == *"libcurl4 (>= 7.85.0)"* ]] || fail "no libcurl4 (>= 7.85.0) in: $depends"
done
# The long descriptions: continuation lines begin with one blank, as a CMake list's ";" did not.
for deb in "$cli_deb" "$gui_deb"; do
    description=$(dpkg-deb -f "$deb" Description)
    ! grep -q '^ *;' <<<"$description" || fail "$deb: a description line begins with ';'"
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$deb: no long description"
done
[[ $gui_depends == *libqt6widgets6* ]] || fail "proxy-verifier does not depend on Qt Widgets: $gui_depends"
cli_files=$(dpkg-deb -c "$cli_deb" | awk '{print $6}')
gui_files=$(dpkg-deb -c "$gui_deb" | awk '{print $6}')
for file in ./usr/bin/proxy-verifier-cli ./usr/share/man/man1/proxy-verifier-cli.1.gz \
    ./usr/share/bash-completion/completions/proxy-verifier-cli \
    ./lib/systemd/system/proxy-verifier-keep@.service \
    ./usr/share/doc/proxy-verifier-cli/copyright ./usr/share/doc/proxy-verifier-cli/changelog.gz; do
    grep -qx "$file" <<<"$cli_files" || fail "proxy-verifier-cli lacks $file"
done
for file in ./usr/bin/proxy-verifier ./usr/share/man/man1/proxy-verifier.1.gz \
    ./usr/share/doc/proxy-verifier/copyright ./usr/share/doc/proxy-verifier/changelog.gz \
    ./usr/share/applications/proxy-verifier.desktop \
    ./usr/share/icons/hicolor/scalable/apps/proxy-verifier.svg \
    ./usr/share/doc/proxy-verifier/README.md; do
    grep -qx "$file" <<<"$gui_files" || fail "proxy-verifier lacks $file"
done
! grep -q proxy-verifier-cli <<<"$gui_files" || fail "both packages hold the command line"

# The manual pages, as man reads them from the packages.
dpkg -x "$cli_deb" "$scratch/root"
dpkg -x "$gui_deb" "$scratch/gui"
for copyright in "$scratch"/root/usr/share/doc/proxy-verifier-cli/copyright \
    "$scratch"/gui/usr/share/doc/proxy-verifier/copyright; do
    grep -qx 'Comment: SPDX-License-Identifier: Apache-2.0' "$copyright" &&
        grep -qx 'License: Apache-2.0' "$copyright" || fail "$copyright does not name the licence"
done
for page in "$scratch"/root/usr/share/man/man1/*.1.gz "$scratch"/gui/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

# The command line, unpacked, runs.
cli=$scratch/root/usr/bin/proxy-verifier-cli
version=$("$cli" --version)
[ "$version" = "proxy-verifier-cli $(dpkg-deb -f "$cli_deb" Version)" ] ||
    fail "--version says '$version'"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    fail "nothing listens on port $1"
}
judge_port=$(free_port)
"$cli" --serve-judge "127.0.0.1:$judge_port" --quiet &
pids+=($!)
proxy_port=$(free_port)
printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nLogLevel Error\n' "$proxy_port" \
    >"$scratch/tinyproxy.conf"
tinyproxy -d -c "$scratch/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)
wait_for "$judge_port"
wait_for "$proxy_port"
echo "127.0.0.1:$proxy_port" >"$scratch/list.txt"
out=$("$cli" --url "http://127.0.0.1:$judge_port/" --feature PROXY_VERIFIER_JUDGE --quiet \
    "$scratch/list.txt")
[[ $out =~ ^127\.0\.0\.1:$proxy_port----[0-9]+$ ]] || fail "the check printed '$out'"
# Debian's package checker finds no error in either package.
if ! lintian_out=$(lintian --fail-on error --no-tag-display-limit "$cli_deb" "$gui_deb" 2>&1); then
    fail "lintian: $lintian_out"
fi
echo "package_test: both packages hold their files and dependencies, lintian finds no error; the command line runs"
