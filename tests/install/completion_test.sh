#!/usr/bin/env bash
# Drives pembrix's bash completion as bash-completion loads it from where
# PREFIX has it installed, and checks what it offers.
# Usage: completion_test.sh PREFIX BASH_COMPLETION_SCRIPT
set -u
prefix=$1
export XDG_DATA_DIRS=$prefix/share
export BASH_COMPLETION_USER_DIR=/nonexistent
# shellcheck disable=SC1090
. "$2"
failures=0

__load_completion pembrix || {
    echo "bash-completion found no completion for pembrix in $XDG_DATA_DIRS"
    exit 1
}
registered=$(complete -p pembrix)
[[ $registered == "complete -o bashdefault -o default -F _pembrix pembrix" ]] || {
    echo "complete -p pembrix: $registered"
    failures=1
}

# completes COMMAND FUNCTION WORD... -- WANT...: completing the last WORD
# after COMMAND offers WANT, in any order.
completes() {
    local command=$1 function=$2 words=() want=()
    shift 2
    while [[ $1 != -- ]]; do
        words+=("$1")
        shift
    done
    shift
    want=("$@")
    COMP_WORDS=("$command" "${words[@]}")
    COMP_CWORD=${#words[@]}
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$command" "${words[-1]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    if [[ $got != "$(printf '%s\n' "${want[@]}" | sort)" ]]; then
        echo "$command ${words[*]}<TAB> offers: ${COMPREPLY[*]}; wanted: ${want[*]}"
        failures=1
    fi
}
offers() { completes pembrix _pembrix "$@"; }
guess_offers() { completes pembrix-guess _pembrix_guess "$@"; }

all=(/dos2ami /ami2dos /dos2mac /mac2dos /ami2mac /mac2ami
    /dos2utf /ami2utf /mac2utf /utf2dos /utf2ami /utf2mac)
offers "" -- "${all[@]}"
offers / -- "${all[@]}"
offers - -- -dos2ami -ami2dos -dos2mac -mac2dos -ami2mac -mac2ami \
    -dos2utf -ami2utf -mac2utf -utf2dos -utf2ami -utf2mac
offers /d -- /dos2ami /dos2mac /dos2utf
offers -m -- -mac2dos -mac2ami -mac2utf
offers /u -- /utf2dos /utf2ami /utf2mac
offers /UTF2A -- /utf2ami
offers /DOS2A -- /dos2ami
offers /dos2ami -- /dos2ami
offers /x -- ""
offers a -- /ami2dos /ami2mac /ami2utf

# Then file names, for the input and the output, and nothing after them.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch dos.txt 'dos notes.txt' amiga.txt
mkdir docs
offers /dos2ami d -- dos.txt 'dos notes.txt' docs
offers /dos2ami dos.txt a -- amiga.txt
offers /dos2ami dos.txt amiga.txt d -- ""
offers /dos2ami "" -- amiga.txt docs dos.txt 'dos notes.txt'

# pembrix-guess takes file names, as many as given.
__load_completion pembrix-guess || {
    echo "bash-completion found no completion for pembrix-guess"
    exit 1
}
registered=$(complete -p pembrix-guess)
[[ $registered == "complete -o bashdefault -o default -F _pembrix_guess pembrix-guess" ]] || {
    echo "complete -p pembrix-guess: $registered"
    failures=1
}
guess_offers d -- dos.txt 'dos notes.txt' docs
guess_offers dos.txt a -- amiga.txt
guess_offers dos.txt amiga.txt dos. -- dos.txt
guess_offers --to "" -- utf dos ami mac
guess_offers --to u -- utf
guess_offers --to utf d -- dos.txt 'dos notes.txt' docs

exit $failures
