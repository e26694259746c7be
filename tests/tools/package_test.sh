#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build
# directory, it holds the program, its manual page (compressed), its
# copyright, changelog and README and its bash completion, names its
# run-time dependencies, passes lintian without an error, and the program
# unpacked from it runs.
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
for f in ./usr/share/man/man1/brevilon.1.gz ./usr/share/doc/brevilon/copyright \
         ./usr/share/doc/brevilon/changelog.gz ./usr/share/doc/brevilon/README.md \
         ./usr/share/bash-completion/completions/brevilon; do
  grep -q " $f\$" <<<"$contents" || fail "no $f: $contents"
done
# lintian is installed with the rest (scripts/install-deps.sh); where it is
# not, this part alone is left out.
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 ||
    fail "lintian reports errors: $(cat "$work/lintian.txt")"
else
  echo "package_test: no lintian here; its check is left out"
fi

dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/brevilon" --version)
[ "$version" = "brevilon 2.0.0.0" ] || fail "--version printed '$version'"
"$work/root/usr/bin/brevilon" --help | grep -q '^  list \[--json\]' || fail "--help"
# The manual page carries the README's command table as its synopsis, and
# the pipes section.
page=$(man -l "$work/root/usr/share/man/man1/brevilon.1.gz" 2>/dev/null)
synopsis=$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$page")
for command in 'list \[--json\]' 'copy SRC DST' 'save SRC IMAGE' 'restore IMAGE DST' 'check IMAGE' \
               'choose and run a job step by step'; do
  grep -q "$command" <<<"$synopsis" || fail "the synopsis lacks '$command': $synopsis"
done
grep -q '^IMAGES THROUGH PIPES' <<<"$page" || fail "the manual page lacks the pipes section"
echo "package_test: ok"
