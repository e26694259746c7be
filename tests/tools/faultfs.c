/*
 * faultfs: a test fixture that stands in for a failing disk.
 *
 *   faultfs BACKING MOUNTPOINT [--fail-read START:LENGTH]
 *           [--fail-write START:LENGTH] [FUSE OPTIONS, e.g. -f]
 *
 * The mount shows one file, "disk", whose bytes are those of BACKING. A read
 * (or write) request that overlaps its fault range fails with EIO; all other
 * requests reach BACKING unchanged. This kernel has no device-mapper, so the
 * tests make their own bad sectors this way.
 *
 * Every open is served with direct_io: O_DIRECT opens then work, and each
 * request the program makes arrives here as it was made instead of being
 * widened into page-cache reads and read-ahead, which could otherwise hit the
 * fault range for bytes the program never asked for.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct range {
  int set;
  uint64_t start;
  uint64_t length;
};

static int backing_fd = -1;
static struct range fail_read;
static struct range fail_write;

static const char kDiskPath[] = "/disk";

static int overlaps(const struct range *r, off_t offset, size_t size) {
  if (!r->set || r->length == 0 || size == 0) return 0;
  uint64_t begin = (uint64_t)offset;
  uint64_t end = begin + size;
  return begin < r->start + r->length && r->start < end;
}

static void *ff_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->direct_io = 1;
  /* The backing file is the only truth; never answer from stale attributes. */
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  return NULL;
}

static int ff_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, kDiskPath) != 0) return -ENOENT;
  struct stat backing;
  if (fstat(backing_fd, &backing) != 0) return -errno;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = backing.st_size;
  st->st_blocks = backing.st_blocks;
  st->st_mtim = backing.st_mtim;
  st->st_ctim = backing.st_ctim;
  st->st_atim = backing.st_atim;
  return 0;
}

static int ff_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  filler(buf, ".", NULL, 0, 0);
  filler(buf, "..", NULL, 0, 0);
  filler(buf, kDiskPath + 1, NULL, 0, 0);
  return 0;
}

static int ff_open(const char *path, struct fuse_file_info *fi) {
  if (strcmp(path, kDiskPath) != 0) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

static int ff_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  if (overlaps(&fail_read, offset, size)) return -EIO;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(backing_fd, buf + done, size - done, offset + (off_t)done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break; /* end of the backing file */
    done += (size_t)n;
  }
  return (int)done;
}

static int ff_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  if (overlaps(&fail_write, offset, size)) return -EIO;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(backing_fd, buf + done, size - done, offset + (off_t)done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    done += (size_t)n;
  }
  return (int)done;
}

/* A disk has a fixed size: the program must not be able to grow or shrink
 * it, and a failed attempt shows up in the test rather than passing quietly. */
static int ff_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  (void)fi;
  if (strcmp(path, kDiskPath) != 0) return -ENOENT;
  struct stat backing;
  if (fstat(backing_fd, &backing) != 0) return -errno;
  return size == backing.st_size ? 0 : -EPERM;
}

static int ff_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  int r = datasync ? fdatasync(backing_fd) : fsync(backing_fd);
  return r == 0 ? 0 : -errno;
}

static const struct fuse_operations ops = {
    .init = ff_init,
    .getattr = ff_getattr,
    .readdir = ff_readdir,
    .open = ff_open,
    .read = ff_read,
    .write = ff_write,
    .truncate = ff_truncate,
    .fsync = ff_fsync,
};

static int parse_range(const char *text, struct range *r) {
  char *end;
  errno = 0;
  unsigned long long start = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != ':') return -1;
  const char *rest = end + 1;
  unsigned long long length = strtoull(rest, &end, 0);
  if (errno != 0 || end == rest || *end != '\0') return -1;
  r->set = 1;
  r->start = start;
  r->length = length;
  return 0;
}

static void usage(const char *self) {
  fprintf(stderr,
          "usage: %s BACKING MOUNTPOINT [--fail-read START:LENGTH] "
          "[--fail-write START:LENGTH] [FUSE OPTIONS]\n",
          self);
}

int main(int argc, char *argv[]) {
  /* Our own arguments are taken out here; everything else (the mount point
   * and options such as -f or -o) is handed to fuse_main as given. */
  char **fuse_argv = calloc((size_t)argc + 1, sizeof *fuse_argv);
  if (fuse_argv == NULL) return 1;
  int fuse_argc = 0;
  fuse_argv[fuse_argc++] = argv[0];
  if (argc < 3 || argv[1][0] == '-') {
    usage(argv[0]);
    return 2;
  }
  const char *backing = argv[1];
  for (int i = 2; i < argc; ++i) {
    const char *a = argv[i];
    struct range *target = NULL;
    if (strcmp(a, "--fail-read") == 0) target = &fail_read;
    if (strcmp(a, "--fail-write") == 0) target = &fail_write;
    if (target != NULL) {
      if (i + 1 >= argc || parse_range(argv[i + 1], target) != 0) {
        fprintf(stderr, "%s: %s needs START:LENGTH\n", argv[0], a);
        return 2;
      }
      ++i;
    } else {
      fuse_argv[fuse_argc++] = argv[i];
    }
  }
  backing_fd = open(backing, O_RDWR | O_CLOEXEC);
  if (backing_fd < 0) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], backing, strerror(errno));
    return 1;
  }
  int rc = fuse_main(fuse_argc, fuse_argv, &ops, NULL);
  close(backing_fd);
  free(fuse_argv);
  return rc;
}
