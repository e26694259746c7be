#!/usr/bin/env bash
# The exit codes a script sees: 2 with a reason for what the program could
# only guess at, and on Linux 3, not 2424 (which arrives as 120), when the
# compression library cannot be loaded (that part needs root to mount a
# noexec tmpfs, where the library file cannot be mapped to run).
source "$(dirname "$0")/lib.bash"

truncate -s 1M a.img b.img
long=$(head -c 1020 /dev/zero | tr '\0' 'i')
# usage_error DESCRIPTION REASON ARGS... : exit 2, the reason on standard error.
usage_error() {
  local what=$1 reason=$2; shift 2
  run_brevilon --lang en "$@"
  check "$what: exit 2 (got $RC)" [ "$RC" -eq 2 ]
  check "$what: with its reason" contains "$ERR" "$reason"
}
usage_error "a --device name given twice" "is given twice" \
  --device E:=a.img --device e:=b.img list
usage_error "--threads ' 4'" "digits only" --threads ' 4' list
usage_error "--threads +4" "digits only" --threads +4 list
usage_error "an image path over the length limit" "longer than 1019 bytes" \
  --yes --device PhysicalDrive1=a.img save 1 "$long"
usage_error "a --device path over the length limit" "longer than 1023 bytes" \
  --device "E:=$long$long" list

if [ "$(id -u)" -ne 0 ] || ! mkdir -p noexec || ! mount -t tmpfs -o noexec,size=4m tmpfs noexec; then
  echo "skip - the library case needs root to mount a noexec tmpfs"; finish
fi
MOUNTS+=("$SCRATCH/noexec")
run_brevilon --lang en --yes --device PhysicalDrive1=a.img save 1 image.bvf
check "elsewhere the library loads and a save succeeds" [ "$RC" -eq 0 ]
cd noexec || exit 1
run_brevilon --lang en --yes --device PhysicalDrive1="$SCRATCH/a.img" save 1 "$SCRATCH/nx.bvf"
check "a library that cannot be loaded ends a job with 3 (got $RC)" [ "$RC" -eq 3 ]
check "with the start error" contains "$ERR" "Fehler beim initialisieren der Anwendung.[15]"
check "having saved nothing" [ ! -e "$SCRATCH/nx.bvf" ]
run_brevilon --lang en check "$SCRATCH/image.bvf"
check "and a check with 3 (got $RC)" [ "$RC" -eq 3 ]
cd "$SCRATCH" || exit 1
finish
