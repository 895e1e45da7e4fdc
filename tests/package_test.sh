#!/usr/bin/env bash
# Usage: tests/package_test.sh DEB [SOURCE_DIR]
# Checks a built Debian package of the command: its control fields, that it holds exactly
# the expected files, that lintian finds no error and no warning beyond those the README
# explains, and that the command unpacked from it runs and lists its options. Given the
# source tree the package was built from, it also checks that the package is reproducible:
# no path of the source or build tree in the command, every time at SOURCE_DATE_EPOCH, and
# the same bytes from a copy of the tree built in another folder.
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: package_test.sh DEB [SOURCE_DIR]" >&2; exit 2; }
deb=$(realpath -- "$1")
source=${2:+$(realpath -- "$2")}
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
Suggests|bash-completion
FIELDS
for name in Maintainer Description Installed-Size; do
  [ -n "$(field "$name")" ] || problem "no $name field"
done
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || problem "the description has no long part: $description"
# Depends comes from the libraries the command links: the C library, TLS and the system-call
# filter at least.
depends=$(field Depends)
for lib in libc6 libssl3 libstdc++6 libseccomp2; do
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
  # Stripped: no symbol table left, nor the compilers' names.
  sections=$(readelf -S "$root/usr/bin/ferrow")
  if grep -q '\.symtab' <<<"$sections"; then problem "usr/bin/ferrow is not stripped"; fi
  if grep -qF '.comment' <<<"$sections"; then problem "usr/bin/ferrow has a .comment section"; fi
  # The unpacked command runs: -h lists the options on standard error and ends with 2.
  status=0
  err=$(env -i "$root/usr/bin/ferrow" -h 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || problem "usr/bin/ferrow -h ended with status $status"
  for line in "Usage of $root/usr/bin/ferrow:" "  -imap string" "  -json" "flag: help requested"; do
    grep -qxF -- "$line" <<<"$err" || problem "usr/bin/ferrow -h wrote no line \"$line\": $err"
  done
fi
if [ -f "$root/usr/share/man/man1/ferrow.1.gz" ]; then
  page=$(zcat "$root/usr/share/man/man1/ferrow.1.gz")
  grep -m1 '^\.TH ' <<<"$page" | grep -qF "\"ferrow $version\"" ||
    problem "the manual page does not carry version $version"
fi
if [ -f "$root/usr/share/doc/ferrow/changelog.Debian.gz" ]; then
  changelog=$(zcat "$root/usr/share/doc/ferrow/changelog.Debian.gz")
  head -n 1 <<<"$changelog" | grep -qF "ferrow (${version}-1) " ||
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
        grep -qxF -- "$tag" <<<"$explained" || problem "lintian warning not explained in the README: $line"
        ;;
    esac
  done <<<"$report"
else
  problem "lintian is not installed (scripts/bootstrap installs it)"
fi

# Reproducible: nothing of where it was built, nothing of when, and the same bytes again.
if [ -n "$source" ]; then
  texts=$(strings -a "$root/usr/bin/ferrow")
  for tree in "$source" "$(dirname "$deb")"; do
    if grep -qF -- "$tree" <<<"$texts"; then problem "usr/bin/ferrow holds the path $tree"; fi
  done
  epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
  if [ -n "$epoch" ]; then
    later=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc |
      awk -v limit="$(date -u -d "@$epoch" '+%F %T')" '$4 " " $5 > limit { print $6 }')
    [ -z "$later" ] || problem "files dated after SOURCE_DATE_EPOCH ($epoch): $later"
  fi
  # The tree as it is, committed or not, copied to a folder of another name and packaged
  # there at the same time (without a time, the copy finds the one the first build found
  # without git: the changelog's).
  copy=$scratch/elsewhere/ferrow-copy
  mkdir -p "$copy"
  tar -C "$source" --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . | tar -C "$copy" -xf -
  if again=$(cd "$copy" && env ${epoch:+SOURCE_DATE_EPOCH="$epoch"} scripts/package build-package | tail -n 1); then
    if ! cmp -s "$deb" "$again"; then
      problem "a second build in $copy differs: $(sha256sum "$deb" | cut -d' ' -f1) and $(sha256sum "$again" | cut -d' ' -f1)"
    fi
  else
    problem "the second build in $copy failed"
  fi
fi

exit "$fail"
