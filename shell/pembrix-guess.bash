# bash completion for pembrix-guess(1): file names, as many as wanted.
_pembrix_guess()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _pembrix_guess pembrix-guess
