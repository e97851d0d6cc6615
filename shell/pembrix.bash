# bash completion for pembrix(1): the mode's switch, then the input and the
# output file.
_pembrix()
{
    local cur words cword
    # A name with a colon or = comes in several words; bash-completion, which
    # loads this file, joins them again.
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n := cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
        words=("${COMP_WORDS[@]}")
    fi
    # The library's list of modes, as pembrix_mode_name gives it (a test
    # holds the two together).
    local modes="dos2ami ami2dos dos2mac mac2dos ami2mac mac2ami"
    modes+=" dos2utf ami2utf mac2utf utf2dos utf2ami utf2mac"
    COMPREPLY=()
    # After a redirection the count of words says nothing: offering nothing
    # hands the word to the shell's own completion (-o bashdefault -o
    # default), which completes a file name there.
    local i
    for ((i = 1; i <= cword; i++)); do
        [[ ${words[i]} == *[\<\>]* ]] && return
    done
    case $cword in
    1)
        # The switch character as typed, '/' unless it is '-'.
        local lead=/
        [[ $cur == -* ]] && lead=-
        local name=${cur#[/-]}
        mapfile -t COMPREPLY < <(compgen -P "$lead" -W "$modes" -- "${name,,}")
        # No file name where the switch goes, nor after the two names.
        compopt +o bashdefault +o default 2>/dev/null
        ;;
    2 | 3)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        # bash replaces only what follows the last colon or =.
        local head=${cur%"${cur##*[:=]}"}
        [[ $head ]] && COMPREPLY=("${COMPREPLY[@]#"$head"}")
        ;;
    *)
        compopt +o bashdefault +o default 2>/dev/null
        ;;
    esac
}
complete -o bashdefault -o default -F _pembrix pembrix
