/*
 * Keeps devices, files, directories and the standard streams as byte vectors in memory and answers
 * opens, renames, removals and queries about them. The entries sit in one map under upper-case
 * names, and the lock around it is recursive, so public methods can call one another while holding
 * it. An open finds the entry, checks its preset errors, kind and holders, and hands a share of it
 * to NewDevice or NewFile, whose handle then does the transfers. The counts those handles keep in
 * the entry decide later whether it may be opened, replaced or removed. Errors come from a fixed
 * table or are preset on the entry, and are then completed with the operation, path and device.
 */
#include "platform/memory/MemoryStorage.h"

#include <cctype>
#include <utility>

#include "platform/memory/MemoryState.h"

namespace bv {

using memory::Failure;
using memory::Hold;
using memory::Key;
using memory::Said;

// Looks the kind up in a fixed table, so kNoSpace gives code 112 and "no space left". A kind
// without a row keeps the default code and text. Code 5 stands for two kinds, so callers should
// tell failures apart by kind.
SystemError MemoryError(ErrorKind kind) {
  struct Row {
    ErrorKind kind;
    std::uint32_t code;
    const char* text;
  };
  // Windows' numbers for the same failures, in this storage's own words.
  static const Row rows[] = {
      {ErrorKind::kNotFound, 2, "no such file or device"},
      {ErrorKind::kAccessDenied, 5, "access denied"},
      {ErrorKind::kInUse, 170, "in use by another program"},
      {ErrorKind::kSharing, 32, "held by another open"},
      {ErrorKind::kWriteProtected, 19, "the medium is write-protected"},
      {ErrorKind::kIo, 23, "data error"},
      {ErrorKind::kNoSpace, 112, "no space left"},
      {ErrorKind::kUnsupported, 1, "not supported"},
      {ErrorKind::kInvalid, 87, "invalid request"},
      {ErrorKind::kExists, 80, "the name exists"},
      {ErrorKind::kLink, 1921, "the name is a symbolic link"},
      {ErrorKind::kNotPlain, 5, "not a plain file"},
      {ErrorKind::kClosed, 109, "the reader has gone"},
      {ErrorKind::kNoMemory, 8, "out of memory"},
      {ErrorKind::kOther, 31, "the device failed"},
  };
  SystemError e;
  e.kind = kind;
  for (const Row& row : rows)
    if (row.kind == kind) {
      e.code = row.code;
      e.text = row.text;
    }
  return e;
}

// ReadBytes still delivers the bytes ahead of the range and returns `error` with them.
MemoryFault MemoryFault::ReadError(std::uint64_t offset, std::uint64_t length,
                                   SystemError error, int times) {
  return {FaultKind::kReadError, offset, length, std::move(error), times, 0};
}
// The bytes ahead of the range are stored before `error` is reported.
MemoryFault MemoryFault::WriteError(std::uint64_t offset, std::uint64_t length,
                                    SystemError error, int times) {
  return {FaultKind::kWriteError, offset, length, std::move(error), times, 0};
}
// Carries no error: the read stops at the range and looks like a success with fewer bytes.
MemoryFault MemoryFault::ShortRead(std::uint64_t offset, std::uint64_t length, int times) {
  return {FaultKind::kShortRead, offset, length, SystemError(), times, 0};
}
MemoryFault MemoryFault::ShortWrite(std::uint64_t offset, std::uint64_t length, int times) {
  return {FaultKind::kShortWrite, offset, length, SystemError(), times, 0};
}
// The write reports these bytes as done, but Store leaves the old ones in place.
MemoryFault MemoryFault::LostWrite(std::uint64_t offset, std::uint64_t length, int times) {
  return {FaultKind::kLostWrite, offset, length, SystemError(), times, 0};
}

namespace memory {

// Makes lookups ignore case, byte by byte; separators are not unified, so "a/b" and "a\b" are two
// names. The cast to unsigned char is needed because toupper is undefined for negative values.
std::string Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Works on its own copy, so an error preset on an entry stays as it was and can be told again for
// another operation. A device name already in the error survives when the entry has no
// description.
SystemError Said(SystemError error, const char* operation, const std::string& path,
                 const MemoryEntry* entry) {
  error.operation = operation;
  error.path = path;
  if (entry && !entry->description.empty()) error.device = entry->description;
  return error;
}

SystemError Failure(ErrorKind kind, const char* operation, const std::string& path,
                    const MemoryEntry* entry) {
  return Said(MemoryError(kind), operation, path, entry);
}

}  // namespace memory

namespace {

const char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Suffix writes this many characters and StaleShape expects exactly as many; the two must agree,
// or RemoveStale would miss the names CreateUnique makes.
constexpr std::size_t kSuffixLength = 6;

// A stand-in for the object number a system gives a name: fixed per name,
// never 0.
std::uint64_t NameNumber(const std::string& key) {
  // A multiply-and-xor hash over the bytes of the key; the unsigned product is meant to wrap.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  // Setting the lowest bit rules out 0, though two hashes that differ only in that bit become the
  // same number.
  return h | 1;
}

// The n-th name part of CreateUnique: letters and digits that look random
// and are the same in every run.
std::string Suffix(std::uint32_t n) {
  // Counting from n + 1 keeps the first name from starting at 0, which the steps below would leave
  // at 0 and turn into "aaaaaa".
  std::uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  std::string s;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    // Takes base-36 digits, lowest first; an x of 37 would give "bbaaaa". The subtraction leaves
    // out the array's terminating null.
    s += kSuffixLetters[x % (sizeof kSuffixLetters - 1)];
    x /= sizeof kSuffixLetters - 1;
  }
  return s;
}

// True for the prefix in any case, a dot and exactly six letters or digits: for "save.img",
// "SAVE.IMG.a1b2c3" fits and "save.img.bak" does not. The size is checked first, so the loop sees
// just the suffix.
bool StaleShape(const std::string& name, const std::string& prefix) {
  const std::string head = Key(prefix + ".");
  if (name.size() != head.size() + kSuffixLength || Key(name).compare(0, head.size(), head) != 0)
    return false;
  for (std::size_t i = head.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool IsDevicePath(const std::string& path) { return path.compare(0, 4, "\\\\.\\") == 0; }

}  // namespace

MemoryStorage::MemoryStorage() : state_(std::make_shared<State>()) {}
MemoryStorage::~MemoryStorage() = default;

MemoryEntry& MemoryStorage::AddDevice(const std::string& path, std::uint64_t size,
                                      std::uint32_t sectorSize) {
  return AddDevice(path, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0),
                   sectorSize);
}

MemoryEntry& MemoryStorage::AddDevice(const std::string& path,
                                      const std::vector<std::uint8_t>& bytes,
                                      std::uint32_t sectorSize) {
  Hold hold(state_->lock);
  auto entry = std::make_shared<MemoryEntry>();
  entry->name = path;
  entry->data = bytes;
  entry->kind = PathKind::kDevice;
  entry->sectorSize = sectorSize;
  entry->alignedOnly = true;
  const std::uint64_t number = NameNumber(Key(path));
  // A device is its own container until PlaceOn puts it on a disk.
  entry->identity.value = {number, number};
  // An entry of the same name is replaced. Handles open on the old one keep it and no longer see
  // what happens under this name.
  state_->entries[Key(path)] = entry;
  return *entry;
}

MemoryEntry& MemoryStorage::AddFile(const std::string& path,
                                    const std::vector<std::uint8_t>& bytes) {
  Hold hold(state_->lock);
  // Built as a device and then changed, with the lock held throughout so that no other thread
  // meets the half-made file.
  MemoryEntry& entry = AddDevice(path, bytes);
  entry.isFile = true;
  entry.kind = PathKind::kRegularFile;
  entry.alignedOnly = false;
  return entry;
}

MemoryEntry& MemoryStorage::AddDirectory(const std::string& path) {
  Hold hold(state_->lock);
  MemoryEntry& entry = AddFile(path);
  // isFile stays set from AddFile; it is the kind that makes opens, renames and removals refuse a
  // directory.
  entry.kind = PathKind::kDirectory;
  return entry;
}

void MemoryStorage::PlaceOn(const std::string& volume, const std::string& disk) {
  Hold hold(state_->lock);
  MemoryEntry* v = Find(volume);
  MemoryEntry* d = Find(disk);
  // Copies the disk's number as it is now, so the disk has to be added before this call and a
  // later change to it is not followed.
  if (v && d) v->identity.value.container = d->identity.value.object;
  if (!v) return;
  static const std::string kDisk = "\\\\.\\PhysicalDrive";
  // Six characters are the four of "\\.\", a letter and a colon.
  const bool letterName = volume.size() == 6 && IsDevicePath(volume) &&
                          std::isalpha(static_cast<unsigned char>(volume[4])) && volume[5] == ':';
  // Accepts one to three digits after the disk name, which keeps std::stoi below from throwing.
  const bool diskName = disk.size() > kDisk.size() && disk.size() <= kDisk.size() + 3 &&
                        Key(disk.substr(0, kDisk.size())) == Key(kDisk) &&
                        disk.find_first_not_of("0123456789", kDisk.size()) == std::string::npos;
  // Goes by the names alone, so the location is set even if the disk has no entry. Placing
  // "\\.\c:" on "\\.\PhysicalDrive1" gives letter 'C' and disk 1.
  if (letterName && diskName) {
    v->location.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(volume[4])));
    v->location.disk = std::stoi(disk.substr(kDisk.size()));
  }
}

// The lock is released on return, so the pointer can be relied on only while the entry stays in
// the map; callers in this class keep their own hold around its use.
MemoryEntry* MemoryStorage::Find(const std::string& path) {
  Hold hold(state_->lock);
  auto it = state_->entries.find(Key(path));
  return it == state_->entries.end() ? nullptr : it->second.get();
}

// Returns a copy, which is empty both for a missing entry and for one without data.
std::vector<std::uint8_t> MemoryStorage::Contents(const std::string& path) {
  Hold hold(state_->lock);
  MemoryEntry* entry = Find(path);
  return entry ? entry->data : std::vector<std::uint8_t>();
}

bool MemoryStorage::AddFault(const std::string& path, const MemoryFault& fault) {
  Hold hold(state_->lock);
  MemoryEntry* entry = Find(path);
  // The order of adding matters when two faults cut a transfer at the same byte: the earlier one
  // is used.
  if (entry) entry->faults.push_back(fault);
  return entry != nullptr;
}


void MemoryStorage::OnTransfer(std::function<void(const MemoryTransfer&)> hook) {
  Hold hold(state_->lock);
  state_->onTransfer = std::move(hook);
}

int MemoryStorage::OpenHandles() {
  Hold hold(state_->lock);
  int n = 0;
  // Handles on an entry that AddDevice has since replaced are not counted.
  for (const auto& e : state_->entries) n += e.second->openHandles;
  return n;
}

// The standard streams are entries of names no path can have.
static const char kStdInName[] = "<standard input>";
static const char kStdOutName[] = "<standard output>";

std::vector<std::string> MemoryStorage::Names() {
  Hold hold(state_->lock);
  std::vector<std::string> names;
  // The order is that of the upper-case keys, but the names come back as they were spelled.
  for (const auto& e : state_->entries)
    if (e.second->name != kStdInName && e.second->name != kStdOutName)
      names.push_back(e.second->name);
  return names;
}

MemoryEntry& MemoryStorage::SetStandardInput(const std::vector<std::uint8_t>& bytes) {
  Hold hold(state_->lock);
  // A fresh entry each time, so reading starts again at the beginning; a handle on the earlier
  // input goes on with the old bytes.
  MemoryEntry& entry = AddFile(kStdInName, bytes);
  entry.kind = PathKind::kOther;
  entry.stream = true;
  return entry;
}

MemoryEntry& MemoryStorage::StandardOutputEntry() {
  Hold hold(state_->lock);
  // Later calls find the same entry, so output from several opens adds up in it.
  if (MemoryEntry* entry = Find(kStdOutName)) return *entry;
  MemoryEntry& entry = AddFile(kStdOutName);
  entry.kind = PathKind::kOther;
  entry.stream = true;
  return entry;
}

std::vector<std::uint8_t> MemoryStorage::StandardOutput() {
  Hold hold(state_->lock);
  return StandardOutputEntry().data;
}

Result<BlockDevice> MemoryStorage::OpenDevice(const std::string& path, DevicePurpose purpose) {
  Hold hold(state_->lock);
  auto it = state_->entries.find(Key(path));
  using R = Result<BlockDevice>;
  if (it == state_->entries.end())
    return R::Failed(Failure(ErrorKind::kNotFound, "open", path, nullptr));
  const std::shared_ptr<MemoryEntry>& e = it->second;
  // The checks run in a fixed order and the first that fails is reported: a preset error hides the
  // directory, sharing and read-only answers.
  if (e->openError) return R::Failed(Said(e->openError, "open", path, e.get()));
  if (e->kind == PathKind::kDirectory)
    return R::Failed(Failure(ErrorKind::kNotPlain, "open", path, e.get()));
  // Set while a handle from CreateUnique is open.
  if (e->holders > 0) return R::Failed(Failure(ErrorKind::kSharing, "open", path, e.get()));
  const bool writes =
      purpose == DevicePurpose::kCopyTarget || purpose == DevicePurpose::kRestoreTarget;
  if (writes && e->readOnly)
    return R::Failed(Failure(ErrorKind::kAccessDenied, "open", path, e.get()));
  // Regular files get this far too and then behave as a device without the alignment rule.
  return R::Of(BlockDevice(path, memory::NewDevice(state_, e, path, purpose)));
}

Result<ImageFile> MemoryStorage::OpenImage(const std::string& path) {
  Hold hold(state_->lock);
  using R = Result<ImageFile>;
  auto it = state_->entries.find(Key(path));
  if (it == state_->entries.end())
    return R::Failed(Failure(ErrorKind::kNotFound, "open", path, nullptr));
  const std::shared_ptr<MemoryEntry>& e = it->second;
  // Comes before the preset error here, unlike in OpenDevice, so a device answers kNotPlain
  // whatever openError says.
  if (e->kind != PathKind::kRegularFile || e->stream)
    return R::Failed(Failure(ErrorKind::kNotPlain, "open", path, e.get()));
  if (e->openError) return R::Failed(Said(e->openError, "open", path, e.get()));
  if (e->holders > 0) return R::Failed(Failure(ErrorKind::kSharing, "open", path, e.get()));
  // Neither writable nor holding, so several images may be open on one file at once.
  return R::Of(ImageFile(path, memory::NewFile(state_, e, path, false, false)));
}

Result<ImageFile> MemoryStorage::CreateUnique(const std::string& prefix) {
  Hold hold(state_->lock);
  using R = Result<ImageFile>;
  if (uniqueError) return R::Failed(Said(uniqueError, "create", prefix, nullptr));
  std::string name;
  // The counter moves on at each try, so a name already taken is skipped: if the one for 0 exists,
  // the one for 1 is tried.
  do {
    name = prefix + "." + Suffix(state_->uniqueCounter++);
  } while (state_->entries.count(Key(name)));
  AddFile(name);
  std::shared_ptr<MemoryEntry> e = state_->entries[Key(name)];
  // Runs before the handle exists, so faults or errors the hook sets on the entry apply from the
  // first transfer.
  if (onCreateUnique) onCreateUnique(*e);
  // Writable, and a holder: other opens of the file are refused until this handle is closed.
  return R::Of(ImageFile(name, memory::NewFile(state_, e, name, true, true)));
}

Result<ImageFile> MemoryStorage::StandardStream(int which) {
  Hold hold(state_->lock);
  using R = Result<ImageFile>;
  if (which != kStdInput && which != kStdOutput)
    return R::Failed(Failure(ErrorKind::kInvalid, "open", "-", nullptr));
  // Output comes into being on demand, whereas input must have been set by SetStandardInput or the
  // lookup below reports kNotFound.
  if (which == kStdOutput) StandardOutputEntry();
  auto it = state_->entries.find(Key(which == kStdInput ? kStdInName : kStdOutName));
  if (it == state_->entries.end())
    return R::Failed(Failure(ErrorKind::kNotFound, "open", "-", nullptr));
  const std::shared_ptr<MemoryEntry>& e = it->second;
  if (e->openError) return R::Failed(Said(e->openError, "open", "-", e.get()));
  return R::Of(ImageFile("-", memory::NewFile(state_, e, "-", which == kStdOutput, false)));
}

SystemError MemoryStorage::RenameReplace(const std::string& from, const std::string& to) {
  Hold hold(state_->lock);
  auto source = state_->entries.find(Key(from));
  if (source == state_->entries.end())
    return Failure(ErrorKind::kNotFound, "rename", from, nullptr);
  // This share keeps the entry alive when its map node is erased below.
  std::shared_ptr<MemoryEntry> e = source->second;
  if (e->renameError) return Said(e->renameError, "rename", from, e.get());
  if (e->kind != PathKind::kRegularFile || e->stream)
    return Failure(ErrorKind::kNotPlain, "rename", from, e.get());
  auto target = state_->entries.find(Key(to));
  // With only the case changed, both names find the same entry, and the checks on the target are
  // skipped.
  if (target != state_->entries.end() && target != source) {
    const MemoryEntry& t = *target->second;
    if (t.link) return Failure(ErrorKind::kLink, "rename", to, &t);
    if (t.kind != PathKind::kRegularFile || t.stream)
      return Failure(ErrorKind::kNotPlain, "rename", to, &t);
    // Only handles on the target stand in the way; the source may be open, and its handles follow
    // it to the new name.
    if (t.openHandles > 0) return Failure(ErrorKind::kSharing, "rename", to, &t);
  }
  // Must come before the insertion: if only the case changes, both names have one key, and erasing
  // last would drop the entry just stored.
  state_->entries.erase(source);
  e->name = to;
  state_->entries[Key(to)] = e;
  return SystemError();
}

SystemError MemoryStorage::Remove(const std::string& path) {
  Hold hold(state_->lock);
  auto it = state_->entries.find(Key(path));
  if (it == state_->entries.end()) return Failure(ErrorKind::kNotFound, "remove", path, nullptr);
  const MemoryEntry& e = *it->second;
  if (e.removeError) return Said(e.removeError, "remove", path, &e);
  // A link may be removed whatever its kind.
  if (e.kind != PathKind::kRegularFile && !e.link)
    return Failure(ErrorKind::kNotPlain, "remove", path, &e);
  if (e.openHandles > 0) return Failure(ErrorKind::kSharing, "remove", path, &e);
  state_->entries.erase(it);
  return SystemError();
}

SystemError MemoryStorage::RemoveStale(const std::string& prefix,
                                       const std::function<bool(const std::string&)>& spare) {
  Hold hold(state_->lock);
  SystemError result;
  // The loop header does not advance, because erase already returns the next entry; the other two
  // branches step on themselves.
  for (auto it = state_->entries.begin(); it != state_->entries.end();) {
    const MemoryEntry& e = *it->second;
    // `spare` is asked last, so it sees only regular files of the right shape. It runs under the
    // lock.
    if (!StaleShape(e.name, prefix) || e.link || e.kind != PathKind::kRegularFile || e.stream ||
        (spare && spare(e.name))) {
      ++it;
    } else if (e.openHandles > 0) {
      // Keeps the first failure and goes on, so one open file does not stop the others from being
      // removed.
      if (!result) result = Failure(ErrorKind::kSharing, "remove", e.name, &e);
      ++it;
    } else {
      it = state_->entries.erase(it);
    }
  }
  return result;
}

PathKind MemoryStorage::KindOf(const std::string& path) {
  Hold hold(state_->lock);
  if (const MemoryEntry* e = Find(path)) return e->kind;
  // A device path without an entry still counts as a device, so a caller learns that it is missing
  // only on opening it.
  return IsDevicePath(path) ? PathKind::kDevice : PathKind::kMissing;
}

Result<DeviceIdentity> MemoryStorage::IdentityOf(const std::string& path) {
  Hold hold(state_->lock);
  const MemoryEntry* e = Find(path);
  if (!e)
    return Result<DeviceIdentity>::Failed(Failure(ErrorKind::kNotFound, "identify", path, nullptr));
  // The preset may be an error instead of an identity, and is then told with this operation and
  // path.
  Result<DeviceIdentity> r = e->identity;
  if (r.error) r.error = Said(r.error, "identify", path, e);
  return r;
}

std::string MemoryStorage::DescribeDevice(const std::string& path) {
  Hold hold(state_->lock);
  const MemoryEntry* e = Find(path);
  return e ? e->description : std::string();
}

SystemError MemoryStorage::InUse(const std::string& path) {
  Hold hold(state_->lock);
  const MemoryEntry* e = Find(path);
  // A missing entry counts as not in use.
  if (!e || !e->inUse) return SystemError();
  return Said(e->inUse, "check", path, e);
}

Result<PathLocation> MemoryStorage::LocationOf(const std::string& path) {
  Hold hold(state_->lock);
  const MemoryEntry* e = Find(path);
  // An entry's own location goes first; one with neither a letter nor a disk falls through to the
  // path's drive letter.
  if (e && (e->location.letter || e->location.disk >= 0)) return Result<PathLocation>::Of(e->location);
  // "c:\save.img" gives letter 'C' and the disk of "\\.\C:", which is -1 when that volume has no
  // entry; this still counts as success.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    PathLocation where;
    where.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    where.disk = DiskOfVolume(where.letter);
    return Result<PathLocation>::Of(where);
  }
  return Result<PathLocation>::Failed(Failure(ErrorKind::kNotFound, "locate", path, e));
}

int MemoryStorage::DiskOfVolume(char letter) {
  Hold hold(state_->lock);
  std::string name = "\\\\.\\";
  name += letter;
  name += ':';
  // Find ignores case, so either case of the letter works.
  const MemoryEntry* e = Find(name);
  return e ? e->location.disk : -1;
}

}  // namespace bv
