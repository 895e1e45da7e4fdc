#!/usr/bin/env bash
# Usage: tests/install_test.sh BUILD_DIR
# Installs the build tree into an empty temporary prefix and checks that the command, its
# compressed manual page and its bash completion land under that prefix, and nothing
# anywhere else.
set -euo pipefail
# Text is searched as a here-string, never piped into grep -q: grep ends at its first match,
# and a writer still writing then dies of SIGPIPE, which pipefail makes the pipeline's
# failure.
[ $# -eq 1 ] || { echo "usage: install_test.sh BUILD_DIR" >&2; exit 2; }
build=$1
prefix=$(mktemp -d)
trap 'rm -rf -- "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
problem() {
  echo "install: $*" >&2
  fail=1
}

for f in bin/ferrow share/man/man1/ferrow.1.gz share/bash-completion/completions/ferrow; do
  [ -f "$prefix/$f" ] || problem "missing $f"
done
[ -x "$prefix/bin/ferrow" ] || problem "bin/ferrow is not executable"

# Every file the install wrote is under the prefix.
while IFS= read -r installed; do
  case "$installed" in
    "$prefix"/*) ;;
    *) problem "installed outside the prefix: $installed" ;;
  esac
done <"$build/install_manifest.txt"

# The installed command runs: -h lists the options and ends with status 2.
status=0
err=$(env -i "$prefix/bin/ferrow" -h 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || problem "bin/ferrow -h ended with status $status"
case "$err" in
  *"flag: help requested") ;;
  *) problem "bin/ferrow -h wrote: $err" ;;
esac

# The options are the seven of the listing and no more: asking for a version, with one
# dash or two, fails as any flag that is not defined does.
for flag in -version --version; do
  status=0
  err=$(env -i "$prefix/bin/ferrow" "$flag" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || problem "bin/ferrow $flag ended with status $status"
  grep -qxF 'flag provided but not defined: -version' <<<"$err" ||
    problem "bin/ferrow $flag wrote: $err"
done

# The completion file loads in bash and completes the flags.
completion=$prefix/share/bash-completion/completions/ferrow
if [ -f "$completion" ]; then
  words=$(bash -c '
    . "$1"
    COMP_WORDS=(ferrow -j); COMP_CWORD=1
    _ferrow
    echo "${COMPREPLY[*]}"' _ "$completion") || problem "the completion file does not load: $words"
  [ "$words" = "-json" ] || problem "completing -j gave \"$words\", not -json"
fi

# The manual page is a roff page for section 1 with the project's version in its header.
if [ -f "$prefix/share/man/man1/ferrow.1.gz" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  page=$(zcat "$prefix/share/man/man1/ferrow.1.gz")
  grep -m1 '^\.TH ' <<<"$page" | grep -q "^\.TH FERROW 1 .* \"ferrow $version\"" ||
    problem "ferrow.1.gz has no .TH FERROW 1 line with version $version"
fi

exit "$fail"
