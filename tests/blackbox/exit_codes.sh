#!/usr/bin/env bash
# The exit codes a script sees: 2 with a reason for what the program could
# only guess at; and no job fails for its working directory (the part that
# mounts a noexec tmpfs needs root).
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

# The system's libbz2 is linked in: no job writes a library file into the
# working directory, so one that is noexec or read-only or not even the
# user's to write changes nothing.
if [ "$(id -u)" -ne 0 ] || ! mkdir -p noexec || ! mount -t tmpfs -o noexec,size=4m tmpfs noexec; then
  echo "skip - the working-directory cases need root to mount a noexec tmpfs"; finish
fi
MOUNTS+=("$SCRATCH/noexec")
cd noexec || exit 1
run_brevilon --lang en --yes --device PhysicalDrive1="$SCRATCH/a.img" save 1 "$SCRATCH/nx.bvf"
check "in a noexec working directory a save succeeds (got $RC)" [ "$RC" -eq 0 ]
run_brevilon --lang en check "$SCRATCH/nx.bvf"
check "and so does a check (got $RC)" [ "$RC" -eq 0 ]
check "writing nothing there" [ -z "$(ls -A)" ]
cd "$SCRATCH" || exit 1
mkdir readonly && chmod 0555 readonly && cd readonly || exit 1
run_brevilon --lang en check "$SCRATCH/nx.bvf"
check "a check in a folder nobody may write succeeds (got $RC)" [ "$RC" -eq 0 ]
run_brevilon --lang en --yes --device PhysicalDrive1="$SCRATCH/a.img" save 1 "$SCRATCH/ro.bvf"
check "and a save with its image elsewhere (got $RC)" [ "$RC" -eq 0 ]
check "nothing was written into it" [ -z "$(ls -A)" ]
cd "$SCRATCH" || exit 1
finish
