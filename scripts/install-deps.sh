#!/usr/bin/env bash
# Installs what building and testing Brevilon needs on a Debian 12 machine
# (with --run, only what building and running the program needs):
# the native toolchain and libraries, the 32-bit Windows cross compiler with
# Wine to run its tests, a virtual display with input, screenshot and OCR
# tools for the desktop program's end-to-end tests, clang for the fuzz
# target, the tools the device tests and benchmarks use, lintian for the
# package test, libfuse3 for the
# tests' fault-injection filesystem, and
# a source entry so the Windows build can fetch bzip2's source package. Run as
# root (or with sudo). Safe to run again.
#
# The source entry is derived from the machine's own deb entries, so that it
# uses the same mirror, suites, components and keys as the binary packages.
# Sourcing this file only defines the functions (the tests use that).

# has_deb_src APTDIR : true when APTDIR (normally /etc/apt) already has a
# source entry, in either format.
has_deb_src() {
  local dir=$1 f
  for f in "$dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -Eiq '^Types:(.*[[:space:]])?deb-src([[:space:]]|$)' "$f" && return 0
  done
  for f in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  return 1
}

# derive_deb_src APTDIR [CODENAME] : prints deb822 stanzas, one "Types:
# deb-src" stanza for each enabled deb entry of APTDIR/sources.list.d/*.sources,
# APTDIR/sources.list and APTDIR/sources.list.d/*.list, with that entry's
# URIs, suites, components and Signed-By. With CODENAME, only suites of that
# release (CODENAME, CODENAME-updates, ...) are kept: other repositories on the
# machine often publish no sources, and apt-get update fails on a missing
# source index.
derive_deb_src() {
  local dir=$1 codename=${2:-} f
  for f in "$dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" "$DEB_SRC_AWK_COMMON"'
      function reset() { delete val; last = ""; nfields = 0 }
      function flush(   types, n, i, is_deb) {
        if (nfields > 0 && tolower(trim(val["enabled"])) != "no") {
          n = split(flat(val["types"]), types, / /)
          is_deb = 0
          for (i = 1; i <= n; i++) if (types[i] == "deb") is_deb = 1
          if (is_deb) emit(flat(val["uris"]), flat(val["suites"]), flat(val["components"]), val["signed-by"])
        }
        reset()
      }
      BEGIN { reset() }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (last != "") val[last] = val[last] "\n" $0; next }
      /^[A-Za-z][A-Za-z0-9-]*:/ {
        i = index($0, ":")
        last = tolower(substr($0, 1, i - 1))
        val[last] = trim(substr($0, i + 1))
        nfields++
        next
      }
      END { flush() }
    ' "$f"
  done
  for f in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" "$DEB_SRC_AWK_COMMON"'
      {
        sub(/[ \t]#.*$/, "")
        if ($1 != "deb") next
        i = 2; signed = ""
        if (substr($i, 1, 1) == "[") {
          # Options: "[a=b c=d]", with or without spaces inside the brackets.
          opts = ""
          for (; i <= NF; i++) {
            opts = opts " " $i
            if ($i ~ /\]$/) { i++; break }
          }
          gsub(/[][]/, " ", opts)
          n = split(opts, o, /[ \t]+/)
          for (k = 1; k <= n; k++)
            if (tolower(o[k]) ~ /^signed-by=/) signed = substr(o[k], 11)
        }
        if (i + 1 > NF) next
        uri = $i; suite = $(i + 1); comps = ""
        for (k = i + 2; k <= NF; k++) comps = comps (comps == "" ? "" : " ") $k
        emit(uri, suite, comps, signed)
      }
    ' "$f"
  done
}

# Shared by both formats: trimming, the release filter and the output stanza.
# A Signed-By may hold a whole key over continuation lines; it is copied
# verbatim.
DEB_SRC_AWK_COMMON='
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
  function flat(s) { gsub(/[ \t\n]+/, " ", s); return trim(s) }
  function emit(uris, suites, components, signed,   s, n, i, kept) {
    if (uris == "") return
    n = split(flat(suites), s, / /)
    kept = ""
    for (i = 1; i <= n; i++)
      if (codename == "" || s[i] == codename || index(s[i], codename "-") == 1)
        kept = kept (kept == "" ? "" : " ") s[i]
    if (kept == "") return
    print "Types: deb-src"
    print "URIs: " uris
    print "Suites: " kept
    if (components != "") print "Components: " components
    if (signed ~ /^\n/) print "Signed-By:" signed
    else if (signed != "") print "Signed-By: " signed
    print ""
  }
'

install_deps_main() {
  set -euo pipefail
  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive

  # --run: only what building and running the program needs; without it,
  # everything the tests need as well.
  if [ "${1:-}" = "--run" ]; then
    local run_packages=(cmake make g++ pkg-config libbz2-dev libblkid-dev libfuse3-dev fuse3 python3)
    local run_missing=() q
    for q in "${run_packages[@]}"; do
      dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed" || run_missing+=("$q")
    done
    if [ ${#run_missing[@]} -gt 0 ]; then
      $SUDO apt-get update -q
      $SUDO apt-get install -y -q --no-install-recommends "${run_missing[@]}"
    fi
    echo "install-deps: the packages to build and run are present"
    return 0
  fi

  local packages=(
    cmake make g++ pkg-config
    googletest libgtest-dev libgmock-dev
    libbz2-dev libblkid-dev bzip2 pbzip2 lbzip2
    mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix dpkg-dev python3
    wine wine32:i386
    clang libclang-rt-14-dev
    util-linux fdisk e2fsprogs dosfstools bc time partclone tmux man-db netcat-openbsd lintian
    libfuse3-dev fuse3
    xvfb xdotool tesseract-ocr tesseract-ocr-deu imagemagick x11-utils
  )

  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done

  local src=/etc/apt/sources.list.d/brevilon-src.sources
  local need_update=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    need_update=1
  fi
  if ! has_deb_src /etc/apt; then
    local codename="" entry
    if [ -r /etc/os-release ]; then
      codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    fi
    entry=$(derive_deb_src /etc/apt "$codename")
    if [ -n "$entry" ]; then
      printf '%s\n' "$entry" | $SUDO tee "$src" >/dev/null
      need_update=1
    else
      echo "install-deps: no deb entry to derive a deb-src entry from;" \
        "the Windows build cannot fetch bzip2's source" >&2
    fi
  fi
  if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] || [ ! -d /var/lib/apt/lists ] ||
     ! ls /var/lib/apt/lists/*Sources* >/dev/null 2>&1; then
    $SUDO apt-get update -q
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  echo "install-deps: all packages present"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  install_deps_main "$@"
fi
