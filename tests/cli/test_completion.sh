#!/usr/bin/env bash
# The bash completion of both programs, as bash-completion loads it: sourced, registered with
# `complete`, and called as bash calls it, with COMP_WORDS and COMP_CWORD set.
#   test_completion.sh COMPLETION_FOLDER QUORVANE_JOIN
set -uo pipefail

completions=$1
joiner=$2
failures=0

source "$completions/quorvane-join" || exit 1
source "$completions/quorvane" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir album "other folder"
touch a.ogg a.OPUS a.txt aa.oga b.spx "my song.ogg" notes.md -- -dash.ogg

# The completions of the words given, the last being the one completed; one a line, sorted.
completions_of() {
    local function
    function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
    [[ -n $function ]] || { echo "no completion registered for $1"; return; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local what=$1 wanted=$2 got
    shift 2
    got=$(completions_of "$@")
    if [[ "$got" != "$wanted" ]]; then
        echo "FAIL: $what: completing '$*'"
        echo "  wanted: $(tr '\n' '|' <<<"$wanted")"
        echo "  got:    $(tr '\n' '|' <<<"$got")"
        failures=$((failures + 1))
    fi
}

lines() { printf '%s\n' "$@" | sort; }

# Files: folders and Ogg audio names in any letter case, nothing else.
expect "Ogg files and folders" "$(lines a.OPUS a.ogg aa.oga album)" quorvane-join -o out.ogg a
expect "every Ogg extension" "$(lines b.spx)" quorvane-join -o out.ogg b
expect "a name with a space" "$(lines "my song.ogg")" quorvane-join -o out.ogg my
expect "folder names" "$(lines "other folder")" quorvane-join -o out.ogg ot
expect "no match" "" quorvane-join -o out.ogg zz
expect "the output" "$(lines a.OPUS a.ogg aa.oga album)" quorvane-join -o a
expect "the output, long form" "$(lines a.OPUS a.ogg aa.oga album)" quorvane-join --output = a
expect "standard output" "$(lines - -dash.ogg)" quorvane-join -o -
expect "a list is any file" "$(lines a.OPUS a.ogg a.txt aa.oga album)" quorvane-join -o x.ogg -@ a
expect "inputs after --" "$(lines -dash.ogg)" quorvane-join -o x.ogg -- -d
expect "window program: files" "$(lines a.OPUS a.ogg aa.oga album)" quorvane a
expect "window program: after --" "$(lines -dash.ogg)" quorvane -- -d

# Options: a prefix completes to the options it begins, and every option that
# quorvane-join --help prints is offered.
expect "a long option" "$(lines --plan)" quorvane-join --pl
expect "window program: a long option" "$(lines --version)" quorvane --ver
expect "window program: Qt's style option" "$(lines -style -stylesheet)" quorvane -sty
expect "window program: a style" "$(lines fusion)" quorvane -style fu
offered=$(completions_of quorvane-join -)
help_options=$("$joiner" --help | grep -E '^ +-' | grep -oE '(^|[ ,])--?[A-Za-z0-9@][A-Za-z0-9-]*' |
    tr -d ' ,' | sort -u)
[[ -n $help_options ]] || { echo "FAIL: no options read from quorvane-join --help"; failures=$((failures + 1)); }
for option in $help_options; do
    grep -qxF -- "$option" <<<"$offered" ||
        { echo "FAIL: quorvane-join --help prints $option, completion does not offer it"; failures=$((failures + 1)); }
done

((failures == 0)) && echo "completion: all cases pass"
exit $((failures > 0))
