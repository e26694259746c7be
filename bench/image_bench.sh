#!/usr/bin/env bash
# Throughput of saving a disk into an image and restoring it, beside bzip2 -1,
# pbzip2 -1 -b1 and lbzip2 -1 on the same bytes, with the compression ratio.
# The disk is an image file holding an ext4 filesystem made with mkfs.ext4 -d
# from real files (/usr/share/doc and a part of /usr/lib), the rest of it free
# space. One run of each; no root needed.
#
#   bench/image_bench.sh [PATH-TO-BREVILON] [SIZE-MiB] [FILES-MiB]
#     defaults: build/brevilon, 512, 300
set -euo pipefail
BREVILON=$(readlink -f "${1:-build/brevilon}")
MIB=${2:-512}
FILES_MIB=${3:-300}
for tool in mkfs.ext4 bzip2 pbzip2 lbzip2 bc; do
  command -v "$tool" >/dev/null || { echo "image_bench: $tool is missing"; exit 1; }
done
[ -x "$BREVILON" ] || { echo "image_bench: $BREVILON is not a program"; exit 1; }
dir=$(mktemp -d /var/tmp/brevilon-image-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Real files up to FILES_MIB: those of /usr/share/doc, then the shared
# libraries of /usr/lib/x86_64-linux-gnu (or whatever /usr/lib holds), each
# in a stable order, as long as they fit.
budget=$((FILES_MIB * 1048576))
take_files() {  # take_files FROM INTO
  local from=$1 into=$2 size path
  while read -r size path; do
    [ "$budget" -gt 0 ] || break
    [ "$size" -le "$budget" ] || continue
    mkdir -p "$into$(dirname "${path#"$from"}")"
    cp -p "$path" "$into${path#"$from"}" 2>/dev/null && budget=$((budget - size))
  done < <(find "$from" -type f -size +0 -readable -printf '%s %p\n' 2>/dev/null | sort -k2)
}
libs=/usr/lib/x86_64-linux-gnu
[ -d "$libs" ] || libs=/usr/lib
mkdir -p tree
take_files /usr/share/doc tree/doc
take_files "$libs" tree/lib
files=$(du -sb tree | cut -f1)
mkfs.ext4 -q -F -b 4096 -d tree disk.img "${MIB}M" >/dev/null
rm -rf tree
bytes=$(stat -c %s disk.img)

seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$dir/stderr" </dev/null || { cat "$dir/stderr"; return 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
run_tool() { "$@" <disk.img >tool.out; }
unrun_tool() { "$@" <tool.out >/dev/null; }

export BREVILON_LOG="$dir/brevilon.log"
t_save=$(seconds "$BREVILON" --yes --device PhysicalDrive1="$dir/disk.img" save 1 "$dir/disk.bvf")
truncate -s "$bytes" restored.img
t_restore=$(seconds "$BREVILON" --yes --device PhysicalDrive1="$dir/restored.img" \
  restore "$dir/disk.bvf" 1)
cmp -s disk.img restored.img || { echo "image_bench: restored disk differs"; exit 1; }
image_bytes=$(stat -c %s disk.bvf)
rm -f restored.img

declare -a names=() comp=() decomp=() sizes=()
for tool in "bzip2 -1" "pbzip2 -1 -b1" "lbzip2 -1"; do
  read -r -a argv <<<"$tool"
  t_c=$(seconds run_tool "${argv[@]}" -c)
  size=$(stat -c %s tool.out)
  t_d=$(seconds unrun_tool "${argv[0]}" -d -c)
  names+=("$tool"); comp+=("$t_c"); decomp+=("$t_d"); sizes+=("$size")
  rm -f tool.out
done

mbs() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
ratio() { echo "scale=2; $bytes / $1" | bc -l; }
printf 'disk: %d MiB ext4 with %d MiB of real files, the rest free space; one run each\n' \
  "$MIB" $((files / 1048576))
printf '  %-22s %12s %12s %10s %12s\n' "" "compress" "decompress" "ratio" "bytes"
printf '  %-22s %9s MB/s %7s MB/s %9s:1 %12d\n' "brevilon save/restore" "$(mbs "$t_save")" \
  "$(mbs "$t_restore")" "$(ratio "$image_bytes")" "$image_bytes"
for i in "${!names[@]}"; do
  printf '  %-22s %9s MB/s %7s MB/s %9s:1 %12d\n' "${names[$i]}" "$(mbs "${comp[$i]}")" \
    "$(mbs "${decomp[$i]}")" "$(ratio "${sizes[$i]}")" "${sizes[$i]}"
done
printf '  threads: %s (brevilon and bzip2 use one)\n' "$(nproc)"
