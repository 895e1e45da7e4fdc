#!/usr/bin/env bash
# Usage: tests/check_format_test.sh SOURCE_DIR
# Runs scripts/check-format on a small git tree with the project's .clang-format: a file
# laid out as the formatter lays it out, with a case table between the formatter's markers,
# passes; each planted fault fails with the line that names it.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: check_format_test.sh SOURCE_DIR" >&2; exit 2; }
src=$(cd "$1" && pwd -P)
# Without the formatter the check cannot run at all; CTest shows the test skipped (77).
command -v clang-format >/dev/null || {
  echo "check-format test: clang-format is missing; skipped" >&2
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# shellcheck source=tests/lib/expect_outcome.sh
. "$(dirname "$0")/lib/expect_outcome.sh"

fail=0
problem() {
  echo "check-format test: $*" >&2
  fail=1
}

# row WIDTH: a case-table row of exactly WIDTH columns: {"name", "xxx...x"},
row() {
  local pad=$(($1 - 21))
  printf '        {"name", "%s"},' "$(printf 'x%.0s' $(seq "$pad"))"
}

# check NAME ROW WANT: a tree whose one file holds ROW in its case table, then expects
# check-format to pass (WANT empty) or to fail with a line that holds WANT.
check() {
  local name=$1 line=$2 want=$3 status=0 out
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp "$src/.clang-format" "$work/tree/"
  cat >"$work/tree/table_test.cpp" <<CPP
struct Case {
    const char* name;
    const char* text;
};

const Case cases[] = {
    // clang-format off
$line
    // clang-format on
};
CPP
  git -C "$work/tree" init -q
  git -C "$work/tree" add .
  out=$("$src/scripts/check-format" "$work/tree" 2>&1) || status=$?
  expect_outcome "$name" "$status" "$out" "$want"
}

[ "$(row 153 | wc -m)" -eq 153 ] || problem "the row helper makes rows of $(row 153 | wc -m) columns, not 153"
check "a table row of 120 columns" "$(row 120)" ""
check "a table row of 121 columns" "$(row 121)" "table_test.cpp:8"
check "a table row of 153 columns" "$(row 153)" "table_test.cpp:8"
# 115 columns of text and five two-byte characters: 120 columns, 125 bytes.
check "a row of 120 characters in more bytes" "$(row 115 | sed 's/"},$/ééééé"},/')" ""
check "a line outside the markers that the formatter would change" \
  "    // clang-format on
int  after=1;
    // clang-format off" "clang-format -i table_test.cpp"

[ "$fail" -eq 0 ] && echo "check-format test: passes"
exit "$fail"
