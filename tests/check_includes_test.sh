#!/usr/bin/env bash
# Usage: tests/check_includes_test.sh SOURCE_DIR
# Runs scripts/check-includes on copies of the tree: the tree as it is passes, and each
# planted fault, an include or a link taken away, fails with the line that names it.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: check_includes_test.sh SOURCE_DIR" >&2; exit 2; }
src=$(cd "$1" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# shellcheck source=tests/lib/expect_outcome.sh
. "$(dirname "$0")/lib/expect_outcome.sh"

# The sources without build trees or the repository itself.
mkdir "$work/pristine"
tar -C "$src" --exclude='./build*' --exclude='./.*' -cf - . | tar -C "$work/pristine" -xf -

fail=0
problem() {
  echo "check-includes test: $*" >&2
  fail=1
}

# check NAME FILE SED_SCRIPT WANT: applies SED_SCRIPT to FILE in a fresh copy, then expects
# check-includes to pass (WANT empty) or to fail with a line that holds WANT.
check() {
  local name=$1 file=$2 edit=$3 want=$4 status=0 out
  rm -rf "$work/copy"
  cp -a "$work/pristine" "$work/copy"
  [ -z "$file" ] || sed -i "$edit" "$work/copy/$file"
  out=$("$src/scripts/check-includes" "$work/copy" 2>&1) || status=$?
  expect_outcome "$name" "$status" "$out" "$want"
}

check "the tree as it is" "" "" ""
check "a low layer includes the mail package" \
  platform/strconv/strconv.cpp '1a #include "email.hpp"' \
  "platform/strconv/strconv.cpp:2: includes email.hpp (of ferrow_velkin), outside the links of ferrow_strconv"
check "a header includes a layer above its own" \
  platform/base/scope_exit.hpp '1a #include "platform/mail/message.hpp"' \
  "platform/base/scope_exit.hpp:2: includes platform/mail/message.hpp (of ferrow_mail), outside the links of ferrow_base"
check "a header of base without a source of its own includes test support" \
  platform/base/scope_exit.hpp '1a #include "tests/support/stderr_capture.hpp"' \
  "platform/base/scope_exit.hpp:2: includes tests/support/stderr_capture.hpp (of ferrow_support), outside the links of ferrow_base"
check "a header of the mail package without a source of its own includes a fake" \
  email_internal.hpp '1a #include "tests/fakes/memory_conn.hpp"' \
  "email_internal.hpp:2: includes tests/fakes/memory_conn.hpp (of ferrow_fakes), outside the links of ferrow_velkin"
check "a test includes test support it does not link" \
  platform/strconv/strconv_test.cpp '1a #include "tests/support/stderr_capture.hpp"' \
  "platform/strconv/strconv_test.cpp:2: includes tests/support/stderr_capture.hpp (of ferrow_support), outside the links of strconv_test"
check "a library includes another target's header of the same folder" \
  cmd/ferrow/hint.cpp '1a #include "cmd/ferrow/render.hpp"' \
  "cmd/ferrow/hint.cpp:2: includes cmd/ferrow/render.hpp (of ferrow_render), outside the links of ferrow_hint"
check "a test relies on a private link of what it links" \
  platform/pop3/CMakeLists.txt 's/LIBS ferrow::pop3 ferrow::strconv/LIBS ferrow::pop3/' \
  "includes platform/strconv/strconv.hpp (of ferrow_strconv), outside the links of pop3_test"

[ "$fail" -eq 0 ] && echo "check-includes test: passes"
exit "$fail"
