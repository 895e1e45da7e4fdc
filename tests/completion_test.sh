#!/usr/bin/env bash
# Usage: tests/completion_test.sh COMPLETION_FILE FERROW
# Loads the bash completion of ferrow and drives its function the way bash does, for a table
# of partial command lines: COMP_LINE and COMP_POINT, and COMP_WORDS and COMP_CWORD split as
# bash splits them, at white space and at every run of COMP_WORDBREAKS characters. The
# offers must be exactly the expected words. The options expected are those of FERROW's
# usage listing, so an option the completion does not know fails here.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: completion_test.sh COMPLETION_FILE FERROW" >&2; exit 2; }
# shellcheck disable=SC1090
. "$1"
ferrow=$2

# The options of the usage listing ("  -n int", "  -json"): those with a type take a value,
# the others are booleans. The flag parser adds -h and -help, which the listing leaves out.
status=0
usage=$(env -i "$ferrow" -h 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || { echo "completion: $ferrow -h ended with status $status" >&2; exit 1; }
valued=$(sed -n 's/^  -\([a-z0-9]*\) [a-z].*/\1/p' <<<"$usage")
booleans=$(sed -n 's/^  -\([a-z0-9]*\)$/\1/p' <<<"$usage")
[ -n "$valued" ] && [ -n "$booleans" ] || {
  echo "completion: no options with and without a value in the usage listing of $ferrow: $usage" >&2
  exit 1
}
# Every spelling of every option, sorted as the offers are: "-b", "--b", "-h", "--h", ...
all=$(for name in $valued $booleans h help; do printf -- '-%s\n--%s\n' "$name" "$name"; done | LC_ALL=C sort | paste -sd' ')
doubled=$(tr ' ' '\n' <<<"$all" | grep -- '^--' | paste -sd' ')

[ "$(complete -p ferrow)" = "complete -F _ferrow ferrow" ] || {
  echo "completion: ferrow is not completed by _ferrow: $(complete -p ferrow 2>&1)" >&2
  exit 1
}

# What an interactive bash has unless told otherwise.
default_breaks=$' \t\n"\'><=;|&(:'

# split LINE BREAKS: sets words to LINE split as bash splits it for completion (no quoting
# in these lines): at white space, with each run of the other break characters a word of
# its own. A line that ends in white space ends with an empty word, the one the cursor starts.
split() {
  local line=$1 breaks=${2// /} i c kind last=space
  words=()
  breaks=${breaks//$'\t'/}
  breaks=${breaks//$'\n'/}
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == [[:space:]] ]]; then
      last=space
      continue
    fi
    kind=word
    [[ $breaks == *"$c"* ]] && kind=break
    if [ "$kind" = "$last" ]; then
      words[-1]+=$c
    else
      words+=("$c")
    fi
    last=$kind
  done
  [ "$last" = space ] && words+=("")
  return 0
}

fail=0
# check LINE WANT [BREAKS]: LINE is the command line up to the cursor; WANT is the sorted
# offers, space-separated; BREAKS is COMP_WORDBREAKS, bash's default unless given.
check() {
  local line=$1 want=$2 got
  local -a words
  COMP_WORDBREAKS=${3-$default_breaks}
  split "$line" "$COMP_WORDBREAKS"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  # Completion runs in an interactive shell without errexit.
  _ferrow || true
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [ "$got" != "$want" ]; then
    echo "completion: \"$line\" (words: $(printf '[%s]' "${words[@]}")) offered \"$got\", not \"$want\"" >&2
    fail=1
  fi
}

# The splitter itself, on lines whose split bash was seen to make.
split 'ferrow -json=t' "$default_breaks"
[ "$(printf '[%s]' "${words[@]}")" = '[ferrow][-json][=][t]' ] || { echo "completion: split -json=t as ${words[*]}" >&2; fail=1; }
split 'ferrow -imap 1.2:99 a=:b ' "$default_breaks"
[ "$(printf '[%s]' "${words[@]}")" = '[ferrow][-imap][1.2][:][99][a][=:][b][]' ] || { echo "completion: split as ${words[*]}" >&2; fail=1; }

check 'ferrow ' "$all"
check 'ferrow -' "$all"
check 'ferrow --' "$doubled"
check 'ferrow -j' '-json'
check 'ferrow --j' '--json'
check 'ferrow -h' '-h -help'
check 'ferrow --he' '--help'
check 'ferrow -p' '-p -pop3'
check 'ferrow -x' ''
# After a boolean comes another option, never a value of its own; a value joined to it by
# "=" is one of the two.
for name in $booleans; do
  check "ferrow -$name " "$all"
  check "ferrow --$name=" 'false true'
done
check 'ferrow -json -i' '-imap'
# -json=: bash passes "-json" "=" with the cursor on "=", and readline replaces only what
# follows the "="; without "=" among the word breaks the word is whole and replaced whole.
check 'ferrow -json=' 'false true'
check 'ferrow -json=t' 'true'
check 'ferrow --json=f' 'false'
check 'ferrow -n 5 -json=' 'false true'
check 'ferrow -json=x' ''
check 'ferrow -json=' '-json=false -json=true' $' \t\n"\'><;|&(:'
check 'ferrow --json=tr' '--json=true' $' \t\n"\'><;|&(:'
# The values of the other options are the user's own, given apart or after "=".
for name in $valued; do
  check "ferrow -$name " ''
  check "ferrow --$name " ''
  check "ferrow -$name=" ''
done
check 'ferrow -imap 127.0.0.1:9' ''
# Once a value is given, options are offered again, also after a value split at ":" or "="
# or one that looks like an option.
check 'ferrow -n 5 -' "$all"
check 'ferrow -imap 127.0.0.1:993 --u' '--u'
check 'ferrow -imap=[::1]:993 -j' '-json'
check 'ferrow -u a=b -j' '-json'
check 'ferrow -u -- -j' '-json'
check 'ferrow -p -json -j' '-json'
# The options have ended: the command ignores what follows, so nothing is offered.
check 'ferrow -- ' ''
check 'ferrow -- -' ''
check 'ferrow -n 5 -- -j' ''
check 'ferrow inbox ' ''
check 'ferrow inbox -' ''
check 'ferrow - -' ''
check 'ferrow -json false ' ''
check 'ferrow -json false -' ''
check 'ferrow -json false -json=' ''
check 'ferrow -json true -n ' ''

exit "$fail"
