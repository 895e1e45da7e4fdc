#!/usr/bin/env bash
# Usage: tests/completion_test.sh COMPLETION_FILE
# Loads the bash completion of ferrow and drives its function the way bash does, with
# COMP_WORDS and COMP_CWORD, for a table of partial command lines; the offers must be
# exactly the expected words.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: completion_test.sh COMPLETION_FILE" >&2; exit 2; }
# shellcheck disable=SC1090
. "$1"

[ "$(complete -p ferrow)" = "complete -F _ferrow ferrow" ] || {
  echo "completion: ferrow is not completed by _ferrow: $(complete -p ferrow 2>&1)" >&2
  exit 1
}

fail=0
# check LINE WANT: LINE is the command line up to the cursor, split into words as bash
# splits it (a lone "=" is its own word); a trailing space means the cursor starts a new,
# empty word. WANT is the sorted offers, space-separated.
check() {
  local line=$1 want=$2 got
  local -a words
  read -ra words <<<"$line"
  [ "${line: -1}" = " " ] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  # Completion runs in an interactive shell without errexit; compgen fails when nothing matches.
  _ferrow || true
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [ "$got" != "$want" ]; then
    echo "completion: \"$line\" offered \"$got\", not \"$want\"" >&2
    fail=1
  fi
}

all='--b --h --help --imap --json --n --p --pop3 --u -b -h -help -imap -json -n -p -pop3 -u'
check 'ferrow ' "$all"
check 'ferrow -' "$all"
check 'ferrow --' '--b --h --help --imap --json --n --p --pop3 --u'
check 'ferrow -j' '-json'
check 'ferrow --j' '--json'
check 'ferrow -h' '-h -help'
check 'ferrow --he' '--help'
check 'ferrow -p' '-p -pop3'
check 'ferrow -x' ''
# After -json comes another option, never a value of its own.
check 'ferrow -json ' "$all"
check 'ferrow -json -i' '-imap'
# -json= with "=" split off, as by default, and without.
check 'ferrow -json = ' 'false true'
check 'ferrow -json = t' 'true'
check 'ferrow --json = f' 'false'
check 'ferrow -json=' '-json=false -json=true'
check 'ferrow --json=tr' '--json=true'
check 'ferrow -json=x' ''
# The values of the other options are the user's own.
check 'ferrow -imap ' ''
check 'ferrow --pop3 ' ''
check 'ferrow -n ' ''
check 'ferrow -u ' ''
check 'ferrow -p ' ''
check 'ferrow -b = ' ''
check 'ferrow -imap=' ''
# Once a value is given, options are offered again.
check 'ferrow -n 5 -' "$all"
check 'ferrow -imap 127.0.0.1:993 --u' '--u'

exit "$fail"
