#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build
# directory, it holds the program and its manual page, names its run-time
# dependencies, and the program unpacked from it runs.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "no cpack/dpkg-deb"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/brevilon_*.deb)
fail() { echo "package_test: $*" >&2; exit 1; }

info=$(dpkg-deb -I "$deb")
grep -q '^ Package: brevilon$' <<<"$info" || fail "package name"
grep -q '^ Depends: .*libblkid1' <<<"$info" || fail "libblkid1 is not a dependency: $info"
grep -q '^ Depends: .*libbz2-1.0' <<<"$info" || fail "libbz2-1.0 is not a dependency: $info"
contents=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/brevilon$' <<<"$contents" || fail "no /usr/bin/brevilon"
grep -q ' ./usr/share/man/man1/brevilon.1' <<<"$contents" || fail "no manual page"

dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/brevilon" --version)
[ "$version" = "brevilon 2.0.0.0" ] || fail "--version printed '$version'"
"$work/root/usr/bin/brevilon" --help | grep -q '^  list \[--json\]' || fail "--help"
# The manual page carries the README's command table.
man -l "$work/root/usr/share/man/man1/brevilon.1" 2>/dev/null | grep -q 'restore IMAGE DST' ||
  fail "the manual page lacks the command table"
echo "package_test: ok"
