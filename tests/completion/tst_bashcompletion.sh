#!/usr/bin/env bash
# The bash completion, sourced as bash-completion sources it, against the built program
# in the tests' scratch settings:
#   tests/completion/tst_bashcompletion.sh COMPLETION_SCRIPT PROGRAM
# Completes a line as the user types it and compares COMPREPLY with what it must hold.
set -euo pipefail

script=${1:?usage: tst_bashcompletion.sh COMPLETION_SCRIPT PROGRAM}
program=${2:?usage: tst_bashcompletion.sh COMPLETION_SCRIPT PROGRAM}
failures=0

# shellcheck source=/dev/null
source "$script"
complete -p qvt-download-list >/dev/null

# complete EXPECTED WORD...: the words typed so far, the last one being completed;
# EXPECTED is COMPREPLY sorted and joined by blanks.
expect() {
    local expected=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qvt_download_list
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]}"}" | sed '/^$/d' | sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$expected" ]; then
        echo "FAIL: qvt-download-list $*: got '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    else
        echo "PASS: qvt-download-list $*"
    fi
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvt-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Settings and data of its own, never the user's.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
mkdir -p "$HOME"

# Commands, and options of each command.
expect 'check ports receive received send' ''
expect 'receive received' rec
expect '--reply-timeout' send list.txt --re
expect '--wait' receive out --wa
expect '--allow-empty' check --al
expect '--json' ports --j

# File names, beside the options.
touch "$scratch/day-list.txt" "$scratch/day-notes.txt" "$scratch/other.txt"
expect "$scratch/day-list.txt $scratch/day-notes.txt" send "$scratch/day"
expect "$scratch/other.txt" check "$scratch/o"
expect "$scratch/day-list.txt" send list.txt --log "$scratch/day-l"

# Port numbers: those mapped in the settings the program reads, also after a comma.
"$program" ports map 7 rfc2217://qvt-box.invalid:4001 --quiet
"$program" ports map 12 tcp://qvt-box.invalid:4002 --quiet
expect '12 7' send list.txt --port ''
expect '12' send list.txt --port 1
expect '7,12' receive out --port 7,1
expect '12 7' ports unmap ''
# A port already in the list is not offered again; "--port=" as "--port".
expect '7,12' receive out --port 7,
expect '12 7' send list.txt --port =
expect '12' send list.txt --port = 1
expect '--reply-timeout' --port = 7 send list.txt --re
"$program" ports unmap 7 --quiet
"$program" ports unmap 12 --quiet
expect '' send list.txt --port ''

[ "$failures" -eq 0 ] || exit 1
echo "tst_bashcompletion: every completion as expected"
