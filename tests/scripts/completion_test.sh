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
for option in $("$cli" --help | grep -oE -- '(^|[ ,[])--[a-z][a-z-]+' | grep -oE -- '--.*' | sort -u); do
    if [[ $offered != *" $option "* ]]; then
        echo "FAIL: the completion does not offer $option"
        status=1
    fi
done
[ "$(complete_words --min-anonymity '')" = "transparent anonymous elite" ] ||
    { echo "FAIL: --min-anonymity completes to '$(complete_words --min-anonymity '')'"; status=1; }
[ "$(complete_words --protocol so)" = "socks4 socks4a socks5 socks5h" ] ||
    { echo "FAIL: --protocol so completes to '$(complete_words --protocol so)'"; status=1; }
exit "$status"
