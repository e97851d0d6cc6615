# bash completion for pembrix-guess(1): file names, as many as wanted; after
# --to, the conventions.
_pembrix_guess()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $COMP_CWORD -gt 0 && ${COMP_WORDS[COMP_CWORD - 1]} == --to ]]; then
        mapfile -t COMPREPLY < <(compgen -W "utf dos ami mac" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
# Where it offers nothing, as after a redirection, bash's own completion.
complete -o bashdefault -o default -F _pembrix_guess pembrix-guess
