#!/usr/bin/env bash
# orvctl's bash completion, sourced into bash and called as bash calls it:
# options, command words (the same as orvctl -h lists, and each described in
# orvctl.8), and interface names from the socket folder that -p names.
#   completion_test.sh COMPLETION_FILE ORVCTL
set -uo pipefail
export LC_ALL=C
completion=$1 orvctl=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Two interface sockets, and entries that are no interface.
mkdir -p "$tmp/run/sub" "$tmp/other"
python3 - "$tmp/run/wlan0" "$tmp/run/eth1" "$tmp/other/wlan7" << 'PY'
import socket, sys
for path in sys.argv[1:]:
    socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(path)
PY
touch "$tmp/run/notes.txt"

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p orvctl 2> /dev/null)" = "complete -F _orvctl orvctl" ] || fail "no completion for orvctl"

# Completes LINE (the cursor at its end) and prints the candidates sorted
# on one line.
complete_line() {
	local line=$1
	read -r -a COMP_WORDS <<< "$line"
	[[ $line == *' ' ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$line
	COMP_POINT=${#line}
	COMPREPLY=()
	_orvctl orvctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

d=$tmp/run
cases=(
	"orvctl -|-B -P -a -g -h -i -p -v"
	"orvctl sta|stakey-request status"
	"orvctl list|list_networks"
	"orvctl -p $d s|save_config scan scan_results select_network set set_network stakey-request status stkstart"
	"orvctl -p $d -i |eth1 wlan0"
	"orvctl -p$d -i w|wlan0"
	"orvctl -i wlan0 -p $d interface |eth1 wlan0"
	"orvctl -p $tmp/other -i |wlan7"
	"orvctl -p $d status |verbose"
	"orvctl get_capability k|key_mgmt"
	"orvctl -p $d -i wlan0 status verbose |"
	"orvctl -p $tmp/none -i |"
)
for c in "${cases[@]}"; do
	line=${c%%|*} want=${c#*|}
	got=$(complete_line "$line")
	[ "$got" = "$want" ] || fail "'$line': got '$got', want '$want'"
done

# Every command word that orvctl itself lists, and no other.
words=$("$orvctl" -h | sed -n '/^commands:/,$ s/^  \([a-z][a-z_-]*\) .*/\1/p' | sort | paste -sd ' ')
[ -n "$words" ] || fail "no command words in orvctl -h"
got=$(complete_line "orvctl ")
[ "$got" = "$words" ] || fail "command words: got '$got', orvctl -h lists '$words'"
got=$(complete_line "orvctl -p $d -i wlan0 ")
[ "$got" = "$words" ] || fail "command words after options: got '$got'"

# The manual page describes each of them.
page=$(dirname "$completion")/../man/orvctl.8
for w in $words; do
	grep -Eq "^\.It (.* )?Cm $w( |$)" "$page" || fail "orvctl.8 does not describe $w"
done

[ $failures -eq 0 ] || exit 1
echo "completion: all checks passed"
