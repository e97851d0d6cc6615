# bash completion for pembrix(1): the mode's switch, then the input and the
# output file.
_pembrix()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local modes="dos2ami ami2dos dos2mac mac2dos ami2mac mac2ami"
    COMPREPLY=()
    case $COMP_CWORD in
    1)
        # The switch character as typed, '/' unless it is '-'.
        local lead=/
        [[ $cur == -* ]] && lead=-
        local name=${cur#[/-]}
        mapfile -t COMPREPLY < <(compgen -P "$lead" -W "$modes" -- "${name,,}")
        ;;
    2 | 3)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    esac
}
complete -F _pembrix pembrix
