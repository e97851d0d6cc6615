#!/usr/bin/env bash
# Types into a real interactive bash, in a tmux pane, and reads the screen
# back: what Tab does with pembrix's completion as bash-completion loads it
# from where PREFIX has it installed, where readline and bash's own
# completion take part too, as they do for a user.
# Usage: completion_pty_test.sh PREFIX BASH_COMPLETION_SCRIPT
set -u
prefix=$1
dir=$(mktemp -d)
# A server of its own, also when the tests run inside tmux.
unset TMUX
tm() { tmux -S "$dir/tmux" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$dir"' EXIT
failures=0

cat >"$dir/rc" <<EOF
PS1='\$ '
HISTFILE=/dev/null
export XDG_DATA_DIRS='$prefix/share' BASH_COMPLETION_USER_DIR=/nonexistent
. '$2'
EOF
mkdir "$dir/work"
cd "$dir/work" || exit 1
touch notes.txt 'a:b.txt' 'x=y.txt' 'dos notes.txt'
tm new-session -d -x 150 -y 20 -c "$dir/work" \
    "env HOME='$dir' INPUTRC=/dev/null bash --noprofile --rcfile '$dir/rc' -i"

# The line the cursor is on, as the screen shows it.
screen_line() {
    tm capture-pane -p | sed '/^$/d' | tail -n 1
}

# Waits up to 5 s for the prompt line to read "$ LINE" (the screen keeps no
# trailing blanks).
shows() {
    local i want="\$ $1"
    want=${want%"${want##*[! ]}"}
    for ((i = 0; i < 50; i++)); do
        [[ $(screen_line) == "$want" ]] && return 0
        sleep 0.1
    done
    return 1
}

shows "" || {
    echo "no prompt from bash:"
    tm capture-pane -p
    exit 1
}

# completes TYPED WANT: TYPED, then Tab, leaves WANT on the line. A # typed
# after the Tab ends what is compared, once readline has done with the Tab.
completes() {
    tm send-keys -l "$1"
    tm send-keys Tab
    tm send-keys -l "#"
    if ! shows "$2#"; then
        echo "$1<TAB> shows \"$(screen_line)\"; wanted \"\$ $2#\""
        failures=1
    fi
    tm send-keys C-u
    shows "" || exit 1
}

completes "pembrix -mac2d" "pembrix -mac2dos "
completes "pembrix /DOS2A" "pembrix /dos2ami "
completes "pembrix /d" "pembrix /dos2"
completes "pembrix /dos2ami not" "pembrix /dos2ami notes.txt "
completes "pembrix /dos2ami dos" "pembrix /dos2ami dos\\ notes.txt "
# After a redirection, the shell's own file name completion.
completes "pembrix -mac2dos < notes.txt > no" \
    "pembrix -mac2dos < notes.txt > notes.txt "
completes "pembrix -mac2dos <no" "pembrix -mac2dos <notes.txt "
# Names that bash splits at a colon or =.
completes "pembrix /dos2ami a:" "pembrix /dos2ami a:b.txt "
completes "pembrix /dos2ami notes.txt a:" "pembrix /dos2ami notes.txt a:b.txt "
completes "pembrix /dos2ami x=" "pembrix /dos2ami x=y.txt "
# No file names where the switch goes, nor after the two names.
completes "pembrix no" "pembrix no"
completes "pembrix /dos2ami notes.txt notes.txt no" \
    "pembrix /dos2ami notes.txt notes.txt no"

exit $failures
