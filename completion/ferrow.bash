# bash completion for ferrow
_ferrow() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -imap|--imap|-pop3|--pop3|-u|--u|-p|--p|-n|--n|-b|--b)
            return 0
            ;;
    esac
    COMPREPLY=($(compgen -W "-imap -pop3 -n -u -p -b -json -h" -- "$cur"))
}
complete -F _ferrow ferrow
