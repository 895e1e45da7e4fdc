# bash completion for ferrow
#
# Completes the option names with one dash and with two, -h and -help, and true or false as
# the value of -json=. The values of the other options are the user's own: nothing is
# offered for them. Nothing is offered either once the options have ended, at "--", at a
# word that is no option, or at the word after -json (which takes no separate value), since
# the command ignores everything from there on.
#
# Bash splits the line into COMP_WORDS at the characters of COMP_WORDBREAKS as well as at
# white space, so "-json=t" arrives as "-json" "=" "t" and "127.0.0.1:993" as "127.0.0.1"
# ":" "993" by default. The words that touch in the line are joined again first.

# Sets _ferrow_words to the words of the line up to the cursor as the command sees them,
# the last one (possibly empty) being the word under completion.
_ferrow_join_words() {
    local line=${COMP_LINE:0:COMP_POINT} at=0 start i word
    _ferrow_words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        start=$at
        while ((at < ${#line})) && [[ ${line:at:1} == [[:space:]] ]]; do
            ((at++))
        done
        # The word under completion ends at the cursor.
        ((i == COMP_CWORD)) && word=${line:at}
        if [[ ${line:at:${#word}} != "$word" ]]; then
            # The line does not hold the words as expected: take them as they are.
            _ferrow_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
            return
        fi
        if ((i > 0 && at == start)); then
            _ferrow_words[-1]+=$word
        else
            _ferrow_words+=("$word")
        fi
        ((at += ${#word}))
    done
}

_ferrow() {
    local -a _ferrow_words
    local i n word name cur names
    COMPREPLY=()
    _ferrow_join_words
    n=${#_ferrow_words[@]}
    cur=${_ferrow_words[n - 1]}

    # The words before the cursor, read as the command reads them.
    for ((i = 1; i < n - 1; i++)); do
        word=${_ferrow_words[i]}
        [[ $word == -- || ${#word} -lt 2 || $word != -* ]] && return 0
        [[ $word == *=* ]] && continue
        name=${word#-}
        name=${name#-}
        case $name in
            imap | pop3 | n | u | p | b)
                # The next word is this option's value, whatever it looks like.
                ((i + 1 == n - 1)) && return 0
                ((i++))
                ;;
        esac
    done

    case $cur in
        -json=* | --json=*)
            # Readline replaces only what follows the last word break of the word.
            if [[ $COMP_WORDBREAKS == *=* ]]; then
                COMPREPLY=($(compgen -W "true false" -- "${cur#*=}"))
            else
                COMPREPLY=($(compgen -P "${cur%%=*}=" -W "true false" -- "${cur#*=}"))
            fi
            ;;
        -*=*) ;;
        -* | "")
            names="-imap -pop3 -n -u -p -b -json -h -help --imap --pop3 --n --u --p --b --json --h --help"
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
            ;;
    esac
    return 0
}
complete -F _ferrow ferrow
