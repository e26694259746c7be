// Serves a disk image as a read-only FUSE file system, or prints its partition table.
// RunMountCommand opens the image, builds the block index, reads the partitions and either lists
// them or passes a file table to Serve, which mounts it and blocks in the FUSE loop. The handlers
// run on libfuse's threads and find their shared Mounted through the context's private data; a
// read goes from kernel offset to device offset to ImageDisk. The file table must not change once
// the loop runs, because open files point into it. The version macro has to stand before fuse.h,
// which picks its API by it.
#define FUSE_USE_VERSION 312
#include "frontend/mount/MountCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/ShownText.h"
#include "frontend/mount/MountPartitions.h"
#include "image/Codec.h"
#include "image/ImageDisk.h"
#include "image/ImageIndex.h"
#include "image/Printf.h"
#include "inventory/Selection.h"
#include "platform/NativePlatform.h"

namespace bv {

namespace {

// One file of the mount: the whole device, or one partition of it.
struct MountFile {
  // Name without the leading slash, as FileOf compares it and ReadDir lists it.
  std::string name;
  // Byte offset in the imaged device, not in the image file; Read adds it to the offset it is
  // asked for.
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// What the file system serves; reached from every FUSE thread.
struct Mounted {
  // Borrowed: RunMountCommand owns the disk and keeps it until Serve has returned.
  ImageDisk* disk = nullptr;
  std::vector<MountFile> files;
  uid_t uid = 0;
  gid_t gid = 0;
  // Time of mounting, reported as access, change and modification time of the root and of each
  // file.
  std::time_t when = 0;
  // Guards lastLoggedBlock only; the fields above are set before the loop starts and just read
  // afterwards.
  std::mutex logLock;
  std::uint64_t lastLoggedBlock = 0;  // a failed block is logged once in a row
};

// One open file: which, and where its reader is.
struct OpenFile {
  // Points into Mounted::files, so that vector must not grow or move while a file is open.
  const MountFile* file;
  ImageDisk::Stream stream;
};

// Works only inside a FUSE callback, where libfuse supplies the context. The cast relies on Serve
// passing a Mounted to fuse_new and on Init returning the same pointer.
Mounted& Served() { return *static_cast<Mounted*>(fuse_get_context()->private_data); }

// Looks up a path by its text after the slash. The tree is flat, so "/p1" finds p1, while "/" and
// "/p1/x" match no entry and give null.
const MountFile* FileOf(const char* path) {
  if (path[0] != '/') return nullptr;
  for (const MountFile& f : Served().files)
    if (f.name == path + 1) return &f;
  return nullptr;
}

void FillTimes(struct stat* st, std::time_t when) {
  st->st_atime = st->st_mtime = st->st_ctime = when;
}

// Answers from the file table alone, without touching the image. Clearing the struct first leaves
// the fields not set here at zero.
int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  Mounted& m = Served();
  std::memset(st, 0, sizeof *st);
  st->st_uid = m.uid;
  st->st_gid = m.gid;
  FillTimes(st, m.when);
  if (std::strcmp(path, "/") == 0) {
    // Modes 0500 and 0400 give access to the mounting user only; the kernel enforces them because
    // Serve mounts with default_permissions.
    st->st_mode = S_IFDIR | 0500;
    st->st_nlink = 2;
    return 0;
  }
  const MountFile* f = FileOf(path);
  if (!f) return -ENOENT;
  st->st_mode = S_IFREG | 0400;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(f->size);
  st->st_blksize = 4096;
  // st_blocks counts 512-byte units, rounded up: 1000 bytes give (1000 + 511) / 512 = 2.
  st->st_blocks = static_cast<blkcnt_t>((f->size + 511) / 512);
  return 0;
}

// Passes offset 0 for each entry, which tells libfuse that the whole listing comes in one call;
// the incoming offset can therefore be ignored.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const MountFile& f : Served().files)
    fill(buffer, f.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  const MountFile* f = FileOf(path);
  if (!f) return -ENOENT;
  // The image is never written: nothing opens a file of it for writing.
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) return -EROFS;
  // Ownership passes to the kernel's file handle: the pointer travels in fi->fh, Read casts it
  // back and Release deletes it. Each open gets its own stream, so two readers of one file keep
  // separate positions.
  auto* open = new OpenFile{f, {}};
  fi->fh = reinterpret_cast<std::uint64_t>(open);
  // The bytes never change while mounted: what the kernel keeps stays true.
  fi->keep_cache = 1;
  return 0;
}

// FUSE calls this once per successful Open, after the last descriptor on it is closed, so no Read
// can still use the handle.
int Release(const char*, struct fuse_file_info* fi) {
  delete reinterpret_cast<OpenFile*>(fi->fh);
  return 0;
}

// Returns the byte count, 0 at or past the end of the file, or a negative errno. The path is not
// needed, since the handle already names the file.
int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenFile*>(fi->fh);
  const MountFile& f = *open->file;
  if (offset < 0) return -EINVAL;
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  if (at >= f.size) return 0;
  // Clamps to the end of the file, so a read of p1 never runs on into the next partition: 4096
  // bytes asked at 8192 of a 10000-byte file become 1808. The check above keeps the subtraction
  // from wrapping.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, f.size - at));
  Mounted& m = Served();
  const DiskRead r = m.disk->Read(f.start + at, buffer, want, &open->stream);
  if (r.failed) {
    // Several FUSE threads can fail at once. Only a repeat of the latest block is dropped:
    // failures in blocks 7, 7, 9, 7 write three entries.
    std::lock_guard<std::mutex> hold(m.logLock);
    if (r.block != m.lastLoggedBlock) {
      m.lastLoggedBlock = r.block;
      DebugLogF("Mount: a read of %s at byte %" PRIu64 " (%zu bytes) fails with EIO: block %" PRIu64
                " at byte %" PRIu64 " of the image %s",
                f.name.c_str(), at, want, r.block, r.fileOffset,
                r.damaged ? "is damaged" : ("cannot be read: " + r.error.text).c_str());
      FlushDebugLog();
    }
    return -EIO;
  }
  return static_cast<int>(r.done);
}

// Free space stays 0 from the memset, so the file system shows as full. Sizes are rounded up per
// file to 4096-byte blocks (5000 bytes count as 2), and partitions count in addition to the disk
// file that contains them.
int StatFs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  std::uint64_t total = 0;
  for (const MountFile& f : Served().files) total += (f.size + 4095) / 4096;
  st->f_blocks = total;
  // One more than the files, for the root directory.
  st->f_files = Served().files.size() + 1;
  st->f_namemax = 255;
  return 0;
}

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  // The image does not change under the mount: the kernel may keep what it
  // read and what it was told of the files.
  config->kernel_cache = 1;
  // In seconds: for an hour the kernel may answer lookups and attributes without asking again.
  config->entry_timeout = config->attr_timeout = 3600;
  // libfuse replaces the private data with this return value; returning null would leave Served()
  // with a null pointer in every later callback.
  return fuse_get_context()->private_data;
}

// --- The command ----------------------------------------------------------

UiLanguage Language() { return State().language.load(); }

// Messages go to standard error, which leaves standard output to the table of PrintList.
void Say(const std::string& text) { Os().WriteStderr(("brevilon: " + text + "\n").c_str()); }

std::string Shown(const std::string& text) { return EscapeControls(text); }

// Why the blocks end early, in the current language; empty for a whole image.
std::string IncompleteText(const ImageIndex& index) {
  // An incomplete image is a warning, not a failure: the caller prints this text and goes on with
  // the blocks that were indexed.
  const UiLanguage l = Language();
  // Must be set by each case that reaches the Printf below, which formats it with %s; a new end
  // kind needs its own case here.
  const char* why = nullptr;
  switch (index.end()) {
    case ImageIndexEnd::kWhole: return std::string();
    case ImageIndexEnd::kCutAtBoundary:
      why = Pick(l, "es endet nach einem vollen Block, wie ein abgeschnittenes Abbild",
                 "it ends after a full block, as an image cut short does");
      break;
    case ImageIndexEnd::kStoppedSave:
      why = Pick(l, "es endet mit der Marke einer abgebrochenen Sicherung",
                 "it ends with the mark of a save that stopped early");
      break;
    case ImageIndexEnd::kCutRecord:
      why = Pick(l, "es endet im Kopf eines Blocks", "it ends inside a block's record");
      break;
    case ImageIndexEnd::kCutData:
      why = Pick(l, "es endet in den Daten eines Blocks", "it ends inside a block's data");
      break;
    case ImageIndexEnd::kOversize:
      why = Pick(l, "ein Block hat Größen über der Grenze", "a block's sizes are beyond the limits");
      break;
    case ImageIndexEnd::kEmptyRecord:
      why = Pick(l, "ein Block steht für 0 Bytes", "a block stands for 0 bytes");
      break;
  }
  return Printf(Pick(l,
                     "das Abbild ist unvollständig (%s, bei Byte %" PRIu64 "): disk endet nach "
                     "%" PRIu64 " Blöcken, bei %" PRIu64 " Bytes",
                     "the image is incomplete (%s, at byte %" PRIu64 "): disk ends after "
                     "%" PRIu64 " blocks, at %" PRIu64 " bytes"),
                why, index.endOffset(), index.blocks(), index.deviceSize());
}

// The mount point: an existing, empty directory of the running user, named
// without a link on its last step. Its full path on success.
bool UsableMountPoint(const std::string& path, std::string* full) {
  const UiLanguage l = Language();
  // O_DIRECTORY refuses anything but a folder and O_NOFOLLOW a link as the last step. The owner
  // and emptiness checks then use this descriptor, so both look at the same folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int e = errno;
    Say(Printf(Pick(l, "%s: kein nutzbarer Ordner zum Einhängen: %s (%d)",
                    "%s: no folder to mount on: %s (%d)"),
               Shown(path).c_str(), std::strerror(e), e));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (ok && st.st_uid != ::getuid()) {
    Say(Printf(Pick(l, "%s: der Ordner gehört nicht diesem Benutzer",
                    "%s: the folder is not the running user's own"),
               Shown(path).c_str()));
    ok = false;
  }
  if (ok) {
    // closedir also closes the descriptor it was given, so the stream gets a duplicate and fd
    // stays open for the close below.
    DIR* dir = ::fdopendir(::dup(fd));
    // A folder that cannot be listed counts as not empty and is refused.
    bool empty = dir != nullptr;
    while (dir && empty) {
      const struct dirent* e = ::readdir(dir);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    }
    if (dir) ::closedir(dir);
    if (!empty) {
      Say(Printf(Pick(l, "%s: der Ordner ist nicht leer", "%s: the folder is not empty"),
                 Shown(path).c_str()));
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) return false;
  // realpath with a caller's buffer needs PATH_MAX bytes. The absolute path matters later:
  // fuse_daemonize changes the working directory to the root, and the printed unmount command
  // should work from any folder.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return false;
  *full = resolved;
  return true;
}

// Writes tab-separated rows under two lines starting with "#", so a script can skip those and
// split the rest. Labels are escaped, which keeps a tab or line break in one from adding columns
// or rows.
void PrintList(const std::string& image, const ImageIndex& index,
               const MountPartitionTable& table) {
  const UiLanguage l = Language();
  std::string text = Printf(Pick(l, "# %s: disk %" PRIu64 " Bytes, Tabelle %s\n",
                                 "# %s: disk %" PRIu64 " bytes, table %s\n"),
                            Shown(image).c_str(), index.deviceSize(),
                            table.scheme.empty() ? Pick(l, "keine", "none") : table.scheme.c_str());
  text += Pick(l, "# Nummer\tBeginn\tGröße\tTyp\tName\n", "# number\tstart\tsize\ttype\tlabel\n");
  for (const MountPartition& p : table.partitions) {
    std::string type = p.type;
    // A type "83" with the name "Linux" shows as "83 (Linux)"; without a name the bare type stands
    // alone.
    if (!p.typeName.empty()) type += " (" + p.typeName + ")";
    text += Printf("%d\t%" PRIu64 "\t%" PRIu64 "\t%s\t%s\n", p.number, p.start, p.size,
                   type.c_str(), Shown(p.label).c_str());
  }
  Os().WriteStdout(text.c_str());
}

// Hands the signals that end a mount to libfuse, which unmounts on them:
// the command line's own handlers would end the process with the mount
// left behind.
void SignalsToFuse(struct fuse_session* session) {
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  // The reset has to come first: libfuse installs its handlers only for signals whose action is
  // still the default and leaves others as they are.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &dflt, nullptr);
  fuse_set_signal_handlers(session);
}

// Blocks until the mount ends, so `served`, `disk` and the strings behind argv outlive the FUSE
// handle that uses them. Each early return undoes just the steps done so far: free the arguments,
// destroy the handle, and unmount if mounted.
int Serve(const MountRequest& request, const std::string& image, const std::string& mountPoint,
          ImageDisk& disk, const std::vector<MountFile>& files) {
  const UiLanguage l = Language();
  Mounted served;
  served.disk = &disk;
  served.files = files;
  served.uid = ::getuid();
  served.gid = ::getgid();
  served.when = std::time(nullptr);

  struct fuse_operations ops {};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.release = Release;
  ops.read = Read;
  ops.statfs = StatFs;
  ops.init = Init;

  std::vector<std::string> words = {"brevilon", "-o",
                                    "ro,default_permissions,fsname=brevilon,subtype=brevilon"};
  std::vector<char*> argv;
  // The pointers go into the strings of `words`, which must not be changed or resized while args
  // is in use.
  for (std::string& w : words) argv.push_back(&w[0]);
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  // &served becomes the private data that Served() reads in the callbacks.
  struct fuse* fuse = fuse_new(&args, &ops, sizeof ops, &served);
  if (!fuse) {
    Say(Pick(l, "FUSE lässt sich nicht einrichten", "FUSE cannot be set up"));
    fuse_opt_free_args(&args);
    return 1;
  }
  if (fuse_mount(fuse, mountPoint.c_str()) != 0) {
    Say(Printf(Pick(l, "%s: das Einhängen schlug fehl (ist /dev/fuse da und fusermount3 "
                       "installiert?)",
                    "%s: the mount failed (is /dev/fuse there and fusermount3 installed?)"),
               Shown(mountPoint).c_str()));
    fuse_destroy(fuse);
    fuse_opt_free_args(&args);
    return 1;
  }
  std::string names;
  for (const MountFile& f : files) names += (names.empty() ? "" : ", ") + f.name;
  Say(Printf(Pick(l, "%s ist auf %s eingehängt (%s); aushängen mit: fusermount3 -u %s",
                  "%s is mounted on %s (%s); unmount with: fusermount3 -u %s"),
             Shown(image).c_str(), Shown(mountPoint).c_str(), names.c_str(),
             Shown(mountPoint).c_str()));
  DebugLogF("Mount: %s on %s (%s)", image.c_str(), mountPoint.c_str(), names.c_str());
  // What is buffered now would be written by both processes of the fork.
  FlushDebugLog();
  std::fflush(nullptr);
  // Returns in the parent only once the mount is up; the threads start in
  // the process that stays.
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    fuse_opt_free_args(&args);
    return 1;
  }
  struct fuse_session* session = fuse_get_session(fuse);
  SignalsToFuse(session);
  // A fork carries over only the calling thread, so threads started before fuse_daemonize would be
  // missing in the child.
  disk.Start();
  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(loop, 0);
  // request.threads is already resolved to at least 1 by RunMountCommand. One decoding thread
  // gives max(4, 3) = 4 FUSE threads at most, eight give 10.
  fuse_loop_cfg_set_max_threads(loop, std::max(4u, request.threads + 2));
  const int ended = fuse_loop_mt(fuse, loop);
  // A signal is how a mount in the foreground is ended (the loop then
  // gives its number): unmounted, that is a mount that ended as it should.
  const bool asked = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP;
  fuse_loop_cfg_destroy(loop);
  // The handlers refer to the session, which fuse_destroy frees, so they are removed first;
  // unmounting also has to precede the destroy.
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  fuse_opt_free_args(&args);
  DebugLogF("Mount: %s unmounted (%" PRIu64 " blocks decoded)", mountPoint.c_str(),
            disk.Decodes());
  FlushDebugLog();
  return asked ? 0 : 1;
}

}  // namespace

// Checks in order of dependence: file, codec, index, partitions, then the mount point, which is
// looked at only when not listing. Returns 1 for a failure with the image or the mount and 3 when
// the codec is incomplete.
int RunMountCommand(const MountRequest& request) {
  const UiLanguage l = Language();
  const std::string image = ImagePathToRead(request.image);
  StoragePort& storage = Os().Storage();
  SetDebugLogAvoid({image});
  // Offsets into the image are needed, so a pipe, device or folder is turned away before it is
  // opened.
  if (storage.KindOf(image) != PathKind::kRegularFile) {
    Say(Printf(Pick(l, "%s: keine gewöhnliche Datei", "%s: no plain file"), Shown(image).c_str()));
    return 1;
  }
  Result<ImageFile> opened = storage.OpenImage(image);
  if (!opened.ok()) {
    Say(Printf("%s: %s (%u)", Shown(image).c_str(), opened.error.text.c_str(), opened.error.code));
    return 1;
  }
  ImageFile file = std::move(opened.value);
  const Codec codec = Codec::Find(LinkedCodecEntry);
  if (!codec.Complete()) {
    Say(Pick(l, "die Kompressionsbibliothek fehlt", "the compression library is missing"));
    return 3;
  }
  DebugLogF("Mount: reading the index of %s", image.c_str());
  ImageIndexResult built = BuildImageIndex(codec, file);
  if (!built.ok) {
    if (built.notImage)
      Say(Printf(Pick(l, "%s: kein Abbild (der Kopf eines Abbilds fehlt)",
                      "%s: no image (it does not begin with an image header)"),
                 Shown(image).c_str()));
    else
      Say(Printf("%s: %s (%u)", Shown(image).c_str(), built.error.text.c_str(), built.error.code));
    return 1;
  }
  const ImageIndex& index = built.index;
  DebugLogF("Mount: %s: %" PRIu64 " blocks, %" PRIu64 " device bytes, index of %zu bytes",
            image.c_str(), index.blocks(), index.deviceSize(), index.MemoryBytes());
  const std::string incomplete = IncompleteText(index);
  if (!incomplete.empty()) {
    Say(Shown(image) + ": " + incomplete);
    DebugLogF("Mount: %s: %s", image.c_str(), incomplete.c_str());
  }
  unsigned threads = request.threads;
  // hardware_concurrency may return 0 when the count is unknown; the max keeps one thread then.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  ImageDisk disk(codec, file, index, threads);
  const MountPartitionTable table = ReadMountPartitions(disk);
  // Not fatal: the partitions that were read are still listed or served, and the disk file does
  // not depend on the table.
  if (!table.problem.empty()) {
    Say(Printf(Pick(l, "%s: die Partitionstabelle ist nicht ganz lesbar: %s",
                    "%s: the partition table cannot be read in full: %s"),
               Shown(image).c_str(), table.problem.c_str()));
    DebugLogF("Mount: %s: partition table: %s", image.c_str(), table.problem.c_str());
  }
  if (request.list) {
    PrintList(image, index, table);
    return 0;
  }
  std::string mountPoint;
  if (!UsableMountPoint(request.mountPoint, &mountPoint)) return 1;
  // The whole device comes first and is there even without a partition table.
  std::vector<MountFile> files{{"disk", 0, index.deviceSize()}};
  for (const MountPartition& p : table.partitions) {
    // The image stops inside this partition. With 1000 bytes in the table and 400 in the image,
    // the file is 400 bytes long and a message says so.
    if (p.size < p.tableSize)
      Say(Printf(Pick(l, "p%d endet mit dem Abbild nach %" PRIu64 " von %" PRIu64 " Bytes",
                      "p%d ends with the image after %" PRIu64 " of %" PRIu64 " bytes"),
                 p.number, p.size, p.tableSize));
    // Named by the table's number, not by position: partitions 1 and 5 become p1 and p5.
    files.push_back({"p" + std::to_string(p.number), p.start, p.size});
  }
  // A copy carries the resolved thread count, since the request itself is const and may still hold
  // 0.
  MountRequest served = request;
  served.threads = threads;
  return Serve(served, image, mountPoint, disk, files);
}

}  // namespace bv
