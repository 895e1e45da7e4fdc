# bash completion for ferrow
#
# Completes the option names with one dash and with two, -h and -help, and true or false
# after -json= (bash splits "-json=" into "-json" and "=" when "=" is a word break, as it
# is by default). The values of the other options are the user's own: nothing is offered.
_ferrow() {
    local cur prev before names
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    before=""
    [ "$COMP_CWORD" -ge 2 ] && before="${COMP_WORDS[COMP_CWORD-2]}"
    COMPREPLY=()

    # -json=VALUE, split at "=" or not.
    if [ "$prev" = "=" ]; then
        case "$before" in
            -json|--json) COMPREPLY=($(compgen -W "true false" -- "$cur")) ;;
        esac
        return 0
    fi
    case "$cur" in
        -json=*|--json=*)
            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "true false" -- "${cur#*=}"))
            return 0
            ;;
        -*=*)
            return 0
            ;;
    esac
    # An option that takes the next argument as its value.
    case "$prev" in
        -imap|--imap|-pop3|--pop3|-u|--u|-p|--p|-n|--n|-b|--b)
            return 0
            ;;
    esac

    names="-imap -pop3 -n -u -p -b -json -h -help --imap --pop3 --n --u --p --b --json --h --help"
    COMPREPLY=($(compgen -W "$names" -- "$cur"))
}
complete -F _ferrow ferrow
