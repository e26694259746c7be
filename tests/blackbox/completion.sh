#!/usr/bin/env bash
# The bash completion the package installs, as bash runs it: commands,
# options, option values, block devices where SRC and DST go, image files
# where IMAGE goes.
COMPLETION=$(readlink -f "$(dirname "$0")/../../completion/brevilon")
source "$(dirname "$0")/lib.bash"
source "$COMPLETION"

# completes WORDS... : COMPREPLY, one per line, for the last word of the
# command line "brevilon WORDS...".
completes() {
  COMP_WORDS=(brevilon "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _brevilon 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}"
}
# offers WORDS... -- EXPECTED... : every EXPECTED is among the completions.
offers() {
  local words=() got e
  while [ "$1" != -- ]; do words+=("$1"); shift; done; shift
  got=$(completes "${words[@]}")
  for e in "$@"; do grep -qxF -- "$e" <<<"$got" || { echo "     (got: $(tr '\n' ' ' <<<"$got"))"; return 1; }; done
}
# offers_only WORDS... -- EXPECTED... : exactly the EXPECTED, in any order.
offers_only() {
  local words=() got
  while [ "$1" != -- ]; do words+=("$1"); shift; done; shift
  got=$(completes "${words[@]}" | sort)
  [ "$got" = "$(printf '%s\n' "$@" | sort)" ] || { echo "     (got: $(tr '\n' ' ' <<<"$got"))"; return 1; }
}

check "the completion is installed for brevilon" bash -c "source '$COMPLETION'; complete -p brevilon | grep -q _brevilon"
check "the commands" offers_only "" -- list copy save restore check
check "after options too" offers_only --lang en --yes "re" -- restore
check "--lang takes de and en" offers_only --lang "" -- de en
check "the options" offers "-" -- --lang --yes --threads --verify --trace --device --help --version
check "list adds --json" offers list "--j" -- --json
check "save adds --filter, whose values are 1 and 2" offers save "--f" -- --filter
check "--filter 1 or 2" offers_only save 1 x --filter "" -- 1 2

mkdir -p imgs/sub
touch imgs/a.bvf imgs/b.vhd imgs/notes.txt
check "IMAGE: image files and folders, no other file" offers_only restore "imgs/" -- imgs/a.bvf imgs/b.vhd imgs/sub
check "check takes an image too" offers check "imgs/" -- imgs/a.bvf
check "save's second word is its image" offers save /dev/sda "imgs/" -- imgs/a.bvf

first=$(ls /sys/class/block | head -1)
if [ -n "$first" ]; then
  check "SRC: the block devices by path" offers copy "/dev/" -- "/dev/$first"
  check "DST of a copy too" offers copy 1 "/dev/" -- "/dev/$first"
  check "a restore's DST" offers restore imgs/a.bvf "/dev/" -- "/dev/$first"
  check "--device NAME=: the block devices after the =" offers --device "E:=/dev/" -- "E:=/dev/$first"
fi
check "files stand for devices as well" offers copy "imgs/no" -- imgs/notes.txt
finish
