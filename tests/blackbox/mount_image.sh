#!/usr/bin/env bash
# brevilon mount: a GPT disk with an ext4 and a vfat partition, saved to an
# image and mounted through FUSE. disk is the source byte for byte, anywhere;
# each partition file is its partition; a file read through a loop mount of
# p1 is the original; writes are refused; a damaged block fails only its own
# range; an incomplete image mounts as far as it goes; an MBR disk's logical
# partitions show; unmounting leaves nothing behind. Needs root, loop
# devices, /dev/fuse and the partitioning and mkfs tools.
source "$(dirname "$0")/lib.bash"
need_loop_devices
if [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "SKIP: no /dev/fuse or fusermount3"; exit 77
fi
for tool in sfdisk partx mkfs.ext4 mkfs.vfat python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
run_brevilon mount --list /dev/null
if [ "$RC" -eq 2 ] && contains "$ERR" "not available"; then
  echo "SKIP: built without mount (libfuse3 missing)"; exit 77
fi

block=102400
mib=1048576

# do_mount IMAGE DIR [options] : mounts and remembers it for the clean-up.
do_mount() {
  local image=$1 dir=$2; shift 2
  mkdir -p "$dir"
  run_brevilon --lang en "$@" mount "$image" "$dir"
  [ "$RC" -eq 0 ] && FUSE_MOUNTS+=("$(readlink -f "$dir")")
}

# range_equals FILE OFFSET SIZE SOURCE SOURCE-OFFSET
range_equals() {
  cmp -s <(dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none) \
         <(dd if="$4" iflag=skip_bytes,count_bytes skip="$5" count="$3" status=none)
}

# readable FILE OFFSET SIZE : the range reads without an error.
readable() {
  dd if="$1" of=/dev/null iflag=skip_bytes,count_bytes skip="$2" count="$3" bs=4096 status=none \
    2>/dev/null
}

# nothing_holds FILE : no process keeps FILE open (the mount's process has
# ended), within 5 s.
nothing_holds() {
  local i
  for i in $(seq 50); do
    fuser -s "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# --- The source: GPT, ext4 "root" of 20 MiB with files, vfat "data" -------
truncate -s 64M src.img
sfdisk -q src.img >/dev/null <<'EOF'
label: gpt
start=2048, size=40960, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name="root"
start=43008, size=65536, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="data"
EOF
attach src.img -P
srcdev=$DEV
[ -b "${srcdev}p1" ] || partx -a "$srcdev" 2>/dev/null
mkfs.ext4 -q -L root "${srcdev}p1" || { echo "FAIL - mkfs.ext4"; exit 1; }
mkfs.vfat -n DATA "${srcdev}p2" >/dev/null || { echo "FAIL - mkfs.vfat"; exit 1; }
mkdir -p fs
mount "${srcdev}p1" fs || { echo "FAIL - mount ext4"; exit 1; }
MOUNTS+=("$SCRATCH/fs")
head -c 3000000 /dev/urandom > fs/random.bin
cp -r /usr/share/doc/bash fs/doc 2>/dev/null || mkdir fs/doc
yes "a line of text" | head -c 2000000 > fs/doc/text.txt
(cd fs && find . -type f -exec sha256sum {} + | sort -k2) > files.sha
umount fs
losetup -d "$srcdev"
partition_bytes() { dd if=src.img bs=512 skip="$1" count="$2" status=none; }

run_brevilon --lang en --yes --device E:=src.img save E: disk.bvf
check "the source is saved" [ "$RC" -eq 0 ]
image_sum=$(sha256sum < disk.bvf)

# --- mount --list -----------------------------------------------------------
run_brevilon --lang en mount --list disk.bvf
check "mount --list exits 0" [ "$RC" -eq 0 ]
check "it lists p1 at its start with its size and name" \
  grep -qP '^1\t1048576\t20971520\t0fc63daf-8483-4772-8e79-3d69d8477de4.*\troot$' out.txt
check "and p2" grep -qP '^2\t22020096\t33554432\tebd0a0a2-b9e5-4433-87c0-68b6b72699c7.*\tdata$' out.txt

# --- The mount ----------------------------------------------------------------
do_mount disk.bvf mnt
check "mount exits 0" [ "$RC" -eq 0 ]
check "and the mount is up when it returns" mountpoint -q mnt
check "it shows disk, p1 and p2" [ "$(ls mnt | tr '\n' ' ')" = "disk p1 p2 " ]
check "disk equals the source byte for byte" cmp -s mnt/disk src.img
check "p1 equals its partition" cmp -s mnt/p1 <(partition_bytes 2048 40960)
check "p2 equals its partition" cmp -s mnt/p2 <(partition_bytes 43008 65536)
random_ok=1
for i in $(seq 40); do
  off=$(( (RANDOM * 32768 + RANDOM) % (64 * mib) ))
  len=$(( 1 + (RANDOM * 7) % 300000 ))
  range_equals mnt/disk $off $len src.img $off || { random_ok=0; echo "# differs at $off+$len"; }
done
check "reads at random offsets equal the source" [ "$random_ok" -eq 1 ]

mkdir -p loop
if mount -o loop,ro mnt/p1 loop; then
  MOUNTS+=("$SCRATCH/loop")
  check "the files read through a loop mount of p1 are the originals" \
    bash -c "cd loop && sha256sum --quiet -c '$SCRATCH/files.sha'"
  umount loop
else
  check "p1 loop-mounts read-only" false
fi

check "writing disk is refused" bash -c "! (echo x > mnt/disk) 2>/dev/null"
check "writing into p1 is refused" \
  bash -c "! dd if=/dev/zero of=mnt/p1 bs=512 count=1 conv=notrunc status=none 2>/dev/null"
check "a new file is refused" bash -c "! touch mnt/new 2>/dev/null"
check "the image is unchanged" [ "$(sha256sum < disk.bvf)" = "$image_sum" ]

do_mount disk.bvf second
check "a second mount of the same image works" [ "$RC" -eq 0 ]
check "and reads the same" cmp -s second/disk src.img

mkdir -p full && touch full/x
run_brevilon --lang en mount disk.bvf full
check "a folder that is not empty is refused" [ "$RC" -eq 1 ]
check "and says why" contains "$ERR" "not empty"
run_brevilon --lang en mount disk.bvf nowhere
check "a folder that is not there is refused" [ "$RC" -eq 1 ]
run_brevilon --lang en mount - mnt2
check "a stream is refused as bad usage" [ "$RC" -eq 2 ]

for dir in mnt second; do fusermount3 -u $dir; done
check "unmounting ends the mounts" bash -c "! mountpoint -q mnt && ! mountpoint -q second"
check "and leaves the folders empty" [ -z "$(ls -A mnt)$(ls -A second)" ]
check "and no process holds the image" nothing_holds disk.bvf

# In the foreground until Ctrl-C, which unmounts.
mkdir -p fg
"$BREVILON" --lang en mount -f disk.bvf fg > /dev/null 2> fg.err &
fgpid=$!
FUSE_MOUNTS+=("$SCRATCH/fg")
for i in $(seq 100); do mountpoint -q fg && break; sleep 0.1; done
check "mount -f brings the mount up" cmp -s fg/disk src.img
kill -INT $fgpid
wait $fgpid
check "and Ctrl-C ends it with exit code 0" [ $? -eq 0 ]
check "unmounted, its folder empty" bash -c "! mountpoint -q fg && [ -z \"\$(ls -A fg)\" ]"

# --- A damaged block ---------------------------------------------------------
# Block 150 (device bytes 15,257,600 on) gets a flipped byte in its stream.
bad_at=$(python3 - disk.bvf damaged.bvf 150 <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at, n, want = 12, 1, int(sys.argv[3])
while at < len(data):
    size, stored = struct.unpack_from('<QQ', data, at + 16)
    if n == want:
        data[at + 32 + stored // 2] ^= 0x40
        print(at)
    at += 32 + stored
    n += 1
open(sys.argv[2], 'wb').write(data)
EOF
)
bad=$((149 * block))
do_mount damaged.bvf dmg
check "an image with a damaged block mounts" [ "$RC" -eq 0 ]
check "a read of the damaged block fails" bash -c "! dd if=dmg/disk of=/dev/null iflag=skip_bytes,count_bytes skip=$((bad + 8192)) count=4096 status=none 2>/dev/null"
check "a read across its start fails" bash -c "! dd if=dmg/disk of=/dev/null iflag=skip_bytes,count_bytes skip=$((bad - 4096)) count=8192 status=none 2>/dev/null"
check "the block before reads as the source" range_equals dmg/disk $((bad - block)) $block src.img $((bad - block))
check "the block after reads as the source" range_equals dmg/disk $((bad + block)) $block src.img $((bad + block))
check "the rest of the disk reads" readable dmg/disk $((bad + block)) $((20 * mib))
check "the debug log names the block and its offset" \
  grep -q "block 150 at byte $bad_at of the image is damaged" "$BREVILON_LOG"
fusermount3 -u dmg

# --- An incomplete image ------------------------------------------------------
# The blocks up to block 300 and the mark of a save that stopped early.
python3 - disk.bvf cut.bvf 300 <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 12
for n in range(int(sys.argv[3])):
    at += 32 + struct.unpack_from('<Q', data, at + 24)[0]
open(sys.argv[2], 'wb').write(data[:at] + b'BV-STOP!' + bytes(8))
EOF
do_mount cut.bvf cut
check "an incomplete image mounts" [ "$RC" -eq 0 ]
check "and says it is incomplete" contains "$ERR" "incomplete"
check "its disk ends where the image ends" [ "$(stat -c %s cut/disk)" -eq $((300 * block)) ]
check "and equals the source that far" cmp -s cut/disk <(head -c $((300 * block)) src.img)
check "p2 is cut where the image ends" [ "$(stat -c %s cut/p2)" -eq $((300 * block - 22020096)) ]
fusermount3 -u cut

# --- An MBR disk with logical partitions --------------------------------------
random_file mbr.img $((32 * mib))
sfdisk -q mbr.img >/dev/null <<'EOF'
label: dos
start=2048, size=8192, type=83
start=10240, size=40960, type=5
start=12288, size=8192, type=83
start=22528, size=16384, type=c
EOF
run_brevilon --lang en --yes --device E:=mbr.img save E: mbr.bvf
run_brevilon --lang en mount --list mbr.bvf
check "the MBR disk lists p1, p5 and p6 (not the extended container)" \
  [ "$(grep -v '^#' out.txt | cut -f1 | tr '\n' ' ')" = "1 5 6 " ]
do_mount mbr.bvf mbrm
check "the MBR image mounts with p1, p5 and p6" [ "$(ls mbrm | tr '\n' ' ')" = "disk p1 p5 p6 " ]
check "p5 equals its logical partition" cmp -s mbrm/p5 <(dd if=mbr.img bs=512 skip=12288 count=8192 status=none)
check "p6 equals its logical partition" cmp -s mbrm/p6 <(dd if=mbr.img bs=512 skip=22528 count=16384 status=none)
fusermount3 -u mbrm
finish
