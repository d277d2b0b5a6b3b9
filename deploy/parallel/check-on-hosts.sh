#!/usr/bin/env bash
# Checks one proxy list on several machines with GNU parallel. The list goes out in blocks of
# whole lines, each to one job's standard input; each job's proxy-verifier-cli checks its
# block as it arrives and writes its rows as their checks end; parallel passes the rows on,
# line by line, to standard output.
#
#   deploy/parallel/check-on-hosts.sh LIST SSHLOGINS [PROXY-VERIFIER-CLI OPTIONS...]
#
# SSHLOGINS is parallel's --sshlogin: "4/user@host1,4/user@host2" runs four jobs on each
# host (":" is this machine). Each host needs proxy-verifier-cli on its PATH (the Debian
# package, or the container's binary). BLOCK sets the size of a block (default 1M); the
# program to run may be named by PROXY_VERIFIER_CLI.
#
#   deploy/parallel/check-on-hosts.sh proxies.txt 8/:,8/me@box2 \
#       --url http://judge.example:8080/ --feature PROXY_VERIFIER_JUDGE --format jsonl > rows.jsonl
set -euo pipefail

list=${1:?usage: check-on-hosts.sh LIST SSHLOGINS [OPTIONS...]}
logins=${2:?usage: check-on-hosts.sh LIST SSHLOGINS [OPTIONS...]}
shift 2
exec parallel --pipe --block "${BLOCK:-1M}" --sshlogin "$logins" --line-buffer -q \
    "${PROXY_VERIFIER_CLI:-proxy-verifier-cli}" --quiet "$@" - <"$list"
