#!/usr/bin/env bash
# Usage: tests/manual_test.sh PAGE FERROW
# Checks the built manual page: both roff checkers (mandoc and groff) report nothing, the
# header carries the project's version and a date they can read, every section a user
# looks for is there, and every option that FERROW's usage listing names is described.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: manual_test.sh PAGE FERROW" >&2; exit 2; }
page=$1
ferrow=$2
version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

fail=0
problem() {
  echo "manual: $*" >&2
  fail=1
}

for checker in "mandoc -Tlint" "groff -man -ww -z"; do
  tool=${checker%% *}
  if ! command -v "$tool" >/dev/null; then
    problem "$tool is not installed (scripts/bootstrap installs it)"
    continue
  fi
  # shellcheck disable=SC2086
  report=$($checker "$page" 2>&1) || true
  [ -z "$report" ] || problem "$checker reports:
$report"
done

th=$(grep -m1 '^\.TH ' "$page" || true)
case "$th" in
  ".TH FERROW 1 "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" \"ferrow $version\" "*) ;;
  *) problem "the header is not .TH FERROW 1 YYYY-MM-DD \"ferrow $version\" ...: $th" ;;
esac

for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES "SEE ALSO"; do
  grep -qxE "\.SH \"?$section\"?" "$page" || problem "no section $section"
done

# The options of the usage listing, each described under its own tag.
status=0
usage=$(env -i "$ferrow" -h 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || problem "$ferrow -h ended with status $status"
options=$(printf '%s\n' "$usage" | sed -n 's/^  -\([a-z0-9]*\).*/\1/p')
[ -n "$options" ] || problem "no options in the usage listing of $ferrow"
tags=$(awk 'previous == ".TP" { print } { previous = $0 }' "$page")
for name in $options; do
  grep -qE "^\.(B|BI|BR) \\\\-$name([ \[]|\$)" <<<"$tags" || problem "the option -$name has no entry under a .TP tag"
done

exit "$fail"
