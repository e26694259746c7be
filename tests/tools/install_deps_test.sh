#!/usr/bin/env bash
# The installer's deb-src entry is derived from the machine's own deb entries.
# These checks run that derivation on sample apt directories (the mirror
# names are made up) and never touch the machine's own apt configuration.
set -uo pipefail
SCRIPT=${1:?usage: install_deps_test.sh PATH-TO-install-deps.sh}
# shellcheck source=/dev/null
source "$SCRIPT"
T=$(mktemp -d "${TMPDIR:-/tmp}/install-deps-test.XXXXXX")
trap 'rm -rf "$T"' EXIT
failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

not() { ! "$@"; }

# same_text EXPECTED ACTUAL : equal, or shows the difference.
same_text() { diff <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }

# deb822: the release's stanzas are carried over with their URIs, suites,
# components and keyring; a disabled stanza and another vendor's repository
# (whose suite is no suite of the release) are left out, and so are the
# Architectures, which a source entry has no use for.
mkdir -p "$T/a/sources.list.d"
cat > "$T/a/sources.list.d/os.sources" <<'X'
# The distribution's archive.
Types: deb
URIs: file:/srv/mirror/os
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/os-archive.gpg

Types: deb
URIs: file:/srv/mirror/os-security
Suites: bookworm-security
Components: main
Architectures: amd64 i386
Signed-By: /usr/share/keyrings/os-archive.gpg

Types: deb
Enabled: no
URIs: file:/srv/old-mirror/os
Suites: bookworm
Components: main
X
cat > "$T/a/sources.list.d/vendor.sources" <<'X'
Types: deb
URIs: file:/srv/vendor/repo
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/vendor.gpg
X
expected='Types: deb-src
URIs: file:/srv/mirror/os
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/os-archive.gpg

Types: deb-src
URIs: file:/srv/mirror/os-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/os-archive.gpg'
check "deb822 entries of the release become deb-src entries" \
  same_text "$expected" "$(derive_deb_src "$T/a" bookworm)"
check "no deb-src entry is seen where there is none" not has_deb_src "$T/a"
check "without a release name every enabled entry is carried over" \
  same_text 3 "$(derive_deb_src "$T/a" | grep -c '^Types: deb-src$')"

# A key embedded in the stanza, continuation lines and all, and field names
# in another case.
mkdir -p "$T/b/sources.list.d"
cat > "$T/b/sources.list.d/os.sources" <<'X'
types: deb
uris: file:/srv/mirror/os
suites: bookworm
components: main
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 bWFkZSB1cCBrZXk=
 -----END PGP PUBLIC KEY BLOCK-----
X
expected='Types: deb-src
URIs: file:/srv/mirror/os
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 bWFkZSB1cCBrZXk=
 -----END PGP PUBLIC KEY BLOCK-----'
check "an embedded key is copied as it is" same_text "$expected" "$(derive_deb_src "$T/b" bookworm)"

# The one-line format of sources.list, with and without options.
mkdir -p "$T/c"
cat > "$T/c/sources.list" <<'X'
# deb-src file:/srv/mirror/os bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/os-archive.gpg] file:/srv/mirror/os bookworm main non-free-firmware
deb [ signed-by=/usr/share/keyrings/os-archive.gpg ] file:/srv/mirror/os-security bookworm-security main # the fixes
deb file:/srv/plain-mirror/os bookworm-updates main
deb file:/srv/vendor/repo cloud-bookworm main
X
expected='Types: deb-src
URIs: file:/srv/mirror/os
Suites: bookworm
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/os-archive.gpg

Types: deb-src
URIs: file:/srv/mirror/os-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/os-archive.gpg

Types: deb-src
URIs: file:/srv/plain-mirror/os
Suites: bookworm-updates
Components: main'
check "one-line entries become deb-src entries" same_text "$expected" "$(derive_deb_src "$T/c" bookworm)"
check "a commented-out deb-src line does not count" not has_deb_src "$T/c"

# Existing source entries, in both formats, are recognised.
mkdir -p "$T/d/sources.list.d" "$T/e/sources.list.d"
printf 'Types: deb deb-src\nURIs: file:/srv/mirror/os\nSuites: bookworm\nComponents: main\n' \
  > "$T/d/sources.list.d/os.sources"
printf 'deb-src file:/srv/mirror/os bookworm main\n' > "$T/e/sources.list.d/os.list"
check "a deb822 deb-src type is recognised" has_deb_src "$T/d"
check "a one-line deb-src entry is recognised" has_deb_src "$T/e"

# Nothing configured: nothing derived.
mkdir -p "$T/f"
check "an empty apt directory gives no entry" same_text "" "$(derive_deb_src "$T/f" bookworm)"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
