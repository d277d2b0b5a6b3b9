#!/usr/bin/env bash
# The bash completion offers every option the command line's --help lists, and the values
# of those that take a few.
# Usage: completion_test.sh SOURCE_DIR CLI_BINARY
set -euo pipefail
source_dir=$1
cli=$2
# shellcheck source=/dev/null
source "$source_dir/data/completion/proxy-verifier-cli"
complete_words() {
    COMP_WORDS=(proxy-verifier-cli "$@")
    COMP_CWORD=$(($# ))
    COMPREPLY=()
    _proxy_verifier_cli
    echo "${COMPREPLY[*]}"
}
status=0
offered=" $(complete_words --) "
# Options stand after a blank, a comma or a bracket ("proxy----delay" names none).
# The pool's commands' synopsis in --help is left to their own test below.
for option in $("$cli" --help | sed '/^proxy-verifier-cli pool/,/^$/d' | grep -oE -- '(^|[ ,[])--[a-z][a-z-]+' | grep -oE -- '--.*' | sort -u); do
    if [[ $offered != *" $option "* ]]; then
        echo "FAIL: the completion does not offer $option"
        status=1
    fi
done
[ "$(complete_words --min-anonymity '')" = "transparent anonymous elite" ] ||
    { echo "FAIL: --min-anonymity completes to '$(complete_words --min-anonymity '')'"; status=1; }
[ "$(complete_words --protocol so)" = "socks4 socks4a socks5 socks5h" ] ||
    { echo "FAIL: --protocol so completes to '$(complete_words --protocol so)'"; status=1; }
# The pool's commands and their options, as their own --help lists them.
[ "$(complete_words pool '')" = "add remove list stats bans source" ] ||
    { echo "FAIL: pool completes to '$(complete_words pool '')'"; status=1; }
[ "$(complete_words pool source '')" = "add list remove fetch" ] ||
    { echo "FAIL: pool source completes to '$(complete_words pool source '')'"; status=1; }
[ "$(complete_words pool source add x y --format j)" = "json" ] ||
    { echo "FAIL: a source's --format j completes to '$(complete_words pool source add x y --format j)'"; status=1; }
for command in "pool list" "pool bans" keep serve "pool source add" "pool source list" "pool source remove" \
    "pool source fetch"; do
    read -ra words <<<"$command"
    offered=" $(complete_words "${words[@]}" x --) "
    for option in $("$cli" $command --help | grep -oE -- '(^|[ ,])--[a-z][a-z-]+' | grep -oE -- '--.*' | sort -u); do
        if [[ $offered != *" $option "* ]]; then
            echo "FAIL: the completion of $command does not offer $option"
            status=1
        fi
    done
done
[ "$(complete_words pool list x --state d)" = "dead" ] ||
    { echo "FAIL: --state d completes to '$(complete_words pool list x --state d)'"; status=1; }
exit "$status"
