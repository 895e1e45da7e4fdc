#!/usr/bin/env bash
# Usage: tests/package_test.sh DEB
# Checks a built Debian package of the command: its control fields, that it holds exactly
# the expected files, that lintian finds no error and no warning beyond those the README
# explains, and that the command unpacked from it runs and lists its options.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: package_test.sh DEB" >&2; exit 2; }
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

fail=0
problem() {
  echo "package: $*" >&2
  fail=1
}

version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\) .*/\1/p' "$here/../CMakeLists.txt")
[ -n "$version" ] || problem "no version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "ferrow_${version}-1_${arch}.deb" ] || problem "file name $(basename "$deb"), not ferrow_${version}-1_${arch}.deb"

# Control fields with fixed values, then those that only have to be there.
field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name want; do
  got=$(field "$name")
  [ "$got" = "$want" ] || problem "$name is \"$got\", not \"$want\""
done <<FIELDS
Package|ferrow
Version|${version}-1
Architecture|$arch
Section|mail
Priority|optional
FIELDS
for name in Maintainer Description Installed-Size; do
  [ -n "$(field "$name")" ] || problem "no $name field"
done
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || problem "the description has no long part: $description"
# Depends comes from the libraries the command links: the C library and TLS at least.
depends=$(field Depends)
for lib in libc6 libssl3 libstdc++6; do
  case ", $depends," in
    *", $lib "* | *", $lib,"*) ;;
    *) problem "Depends lacks $lib: $depends" ;;
  esac
done

# Exactly these files, with these modes, owned by root.
expected='-rwxr-xr-x root/root ./usr/bin/ferrow
-rw-r--r-- root/root ./usr/share/bash-completion/completions/ferrow
-rw-r--r-- root/root ./usr/share/doc/ferrow/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/ferrow/copyright
-rw-r--r-- root/root ./usr/share/man/man1/ferrow.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3)
[ "$files" = "$expected" ] || problem "the files are
$files
not
$expected"
dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1, $6 }')
[ -z "$dirs" ] || problem "directories with other modes than 0755: $dirs"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
if [ -f "$root/usr/bin/ferrow" ]; then
  # Stripped: no symbol table left.
  if readelf -S "$root/usr/bin/ferrow" | grep -q '\.symtab'; then problem "usr/bin/ferrow is not stripped"; fi
  # The unpacked command runs: -h lists the options on standard error and ends with 2.
  status=0
  err=$(env -i "$root/usr/bin/ferrow" -h 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || problem "usr/bin/ferrow -h ended with status $status"
  for line in "Usage of $root/usr/bin/ferrow:" "  -imap string" "  -json" "flag: help requested"; do
    printf '%s\n' "$err" | grep -qxF -- "$line" || problem "usr/bin/ferrow -h wrote no line \"$line\": $err"
  done
fi
if [ -f "$root/usr/share/man/man1/ferrow.1.gz" ]; then
  zcat "$root/usr/share/man/man1/ferrow.1.gz" | grep -m1 '^\.TH ' | grep -qF "\"ferrow $version\"" ||
    problem "the manual page does not carry version $version"
fi
if [ -f "$root/usr/share/doc/ferrow/changelog.Debian.gz" ]; then
  zcat "$root/usr/share/doc/ferrow/changelog.Debian.gz" | head -n 1 | grep -qF "ferrow (${version}-1) " ||
    problem "the changelog does not start with version ${version}-1"
fi
if [ -f "$root/usr/share/doc/ferrow/copyright" ]; then
  head -n 1 "$root/usr/share/doc/ferrow/copyright" |
    grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    problem "the copyright file is not in the machine-readable format"
fi

# lintian: no error, and no warning other than the ones the README's packaging section
# explains.
if command -v lintian >/dev/null; then
  explained='initial-upload-closes-no-bugs'
  report=$(lintian "$deb" 2>/dev/null || true)
  while IFS= read -r line; do
    case "$line" in
      E:*) problem "lintian: $line" ;;
      W:*)
        tag=$(printf '%s\n' "$line" | awk '{ print $3 }')
        printf '%s\n' "$explained" | grep -qxF -- "$tag" || problem "lintian warning not explained in the README: $line"
        ;;
    esac
  done <<<"$report"
else
  problem "lintian is not installed (scripts/bootstrap installs it)"
fi

exit "$fail"
