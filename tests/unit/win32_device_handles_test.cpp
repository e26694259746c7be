// The Win32 platform's device handles: which paths open disks and volumes,
// the volume locks a disk handle takes before it writes, the refusal that
// names a volume that cannot be locked, the dismount of a written volume,
// extended DASD I/O, and the partition query's GPT answer. Wine shows no
// disks or volumes of its own, so the volumes are played by a stand-in for
// the system's volume services; the handles the platform opens are real
// files of the test's own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32DeviceHandles.h"
#include "platform/win32/Win32Text.h"
#include "win32_test_support.h"

namespace bv {
namespace {

constexpr std::uint32_t kReadWrite = kGenericRead | kGenericWrite;

// Volumes as a test wants them, and a log of what was done to them. The
// volumes' handles are made-up numbers; any other handle is "self", the
// handle the platform opened.
class FakeVolumes : public Win32VolumeSystem {
 public:
  struct Volume {
    std::string tag;                   // the volume in the log: "E", "efi", ...
    std::string shown;                 // "E:", a folder, or the volume's name
    std::vector<std::uint32_t> disks;  // empty: the volume tells none
    std::uint32_t openError = 0;       // non-zero: the open fails so
    std::uint32_t lockError = 0;       // non-zero: the lock fails so
  };

  // A lettered volume, logged by its letter.
  Volume& Add(char letter, std::vector<std::uint32_t> disks) {
    return AddShown(std::string(1, letter), std::string(1, letter) + ":", std::move(disks));
  }
  // A volume without a letter: shown by its folder, or by its own name.
  Volume& AddShown(std::string tag, std::string shown, std::vector<std::uint32_t> disks) {
    volumes.push_back(Volume{std::move(tag), std::move(shown), std::move(disks)});
    return volumes.back();
  }
  Volume* Find(char letter) { return FindTag(std::string(1, letter)); }
  Volume* FindTag(const std::string& tag) {
    for (Volume& v : volumes) {
      if (v.tag == tag) return &v;
    }
    return nullptr;
  }
  static std::string NameOf(const std::string& tag) { return "\\\\?\\Volume{" + tag + "}"; }
  Volume* FindName(const std::string& name) {
    for (Volume& v : volumes) {
      if (NameOf(v.tag) == name) return &v;
    }
    return nullptr;
  }

  Win32DevicePath Classify(const char* path) override {
    auto found = paths.find(path ? path : "");
    return found != paths.end() ? found->second : ClassifyWin32DevicePath(path);
  }
  std::vector<Win32Volume> Volumes() override {
    std::vector<Win32Volume> out;
    for (const Volume& v : volumes) out.push_back(Win32Volume{NameOf(v.tag), v.shown});
    return out;
  }
  bool DisksOfVolume(const Win32Volume& volume, std::vector<std::uint32_t>* disks) override {
    Volume* v = FindName(volume.name);
    if (!v || v->disks.empty()) return false;
    *disks = v->disks;
    return true;
  }
  Handle OpenVolume(const Win32Volume& volume) override {
    Volume* v = FindName(volume.name);
    log.push_back("open " + (v ? v->tag : volume.name));
    if (!v || v->openError) {
      error_ = v ? v->openError : kErrorFileNotFound;
      return kInvalidHandle;
    }
    return kVolumeHandleBase + 1 + (v - volumes.data());
  }
  bool Control(Handle h, std::uint32_t code) override {
    const std::string what = code == kFsctlLockVolume             ? "lock "
                             : code == kFsctlDismountVolume       ? "dismount "
                             : code == kFsctlAllowExtendedDasdIo  ? "dasd "
                             : code == kIoctlDiskUpdateProperties ? "update "
                                                                  : "control ";
    if (!IsVolume(h)) {
      log.push_back(what + "self");
      selfHandles.push_back(h);
      if (code == kFsctlLockVolume && selfLockError) {
        error_ = selfLockError;
        ::SetLastError(selfLockError);
        return false;
      }
      return true;
    }
    Volume& v = volumes[static_cast<std::size_t>(h - kVolumeHandleBase - 1)];
    log.push_back(what + v.tag);
    if (code == kFsctlLockVolume && v.lockError) {
      error_ = v.lockError;
      return false;
    }
    return true;
  }
  void Close(Handle h) override {
    log.push_back("close " +
                  (IsVolume(h) ? volumes[static_cast<std::size_t>(h - kVolumeHandleBase - 1)].tag
                               : std::string("self")));
    // Whether the handle being watched was already closed then.
    DWORD flags = 0;
    watchedClosedBefore.push_back(watched != kInvalidHandle &&
                                  !::GetHandleInformation(reinterpret_cast<HANDLE>(watched),
                                                          &flags));
  }
  std::uint32_t LastError() override { return error_; }
  bool IdentifyDisk(Handle h, Win32DiskIdentity* id) override {
    log.push_back("identify self");
    const auto found = identities.find(h);
    if (found == identities.end()) return false;
    *id = found->second;
    return true;
  }

  static constexpr Handle kVolumeHandleBase = 0x7000;
  bool IsVolume(Handle h) const {
    return h > kVolumeHandleBase && h <= kVolumeHandleBase + static_cast<Handle>(volumes.size());
  }

  // Reserved up front, so that the references Add hands out stay valid.
  // The disks a catalog of this process listed are not the test's own:
  // only a test that lists a disk itself has its identity checked.
  FakeVolumes() {
    volumes.reserve(32);
    for (int n = 0; n < 32; ++n) RememberListedWin32Disk(n, nullptr);
  }

  std::vector<Volume> volumes;
  std::map<Handle, Win32DiskIdentity> identities;  // what an opened disk tells
  std::map<std::string, Win32DevicePath> paths;
  std::vector<std::string> log;
  std::vector<Handle> selfHandles;
  std::uint32_t selfLockError = 0;
  Handle watched = kInvalidHandle;
  std::vector<bool> watchedClosedBefore;

 private:
  std::uint32_t error_ = 0;
};

using Log = std::vector<std::string>;

Win32DevicePath Disk(int n) { return {Win32DevicePath::kDisk, n, 0}; }
Win32DevicePath Volume(char letter) { return {Win32DevicePath::kVolume, -1, letter}; }

TEST(Win32DevicePaths, PathsNameDisksVolumesOtherDevicesOrNone) {
  struct Case {
    const char* path;
    Win32DevicePath::Kind kind;
    int disk;
    char letter;
  } cases[] = {
      {"\\\\.\\PhysicalDrive0", Win32DevicePath::kDisk, 0, 0},
      {"\\\\.\\physicaldrive12", Win32DevicePath::kDisk, 12, 0},
      {"//./PhysicalDrive3", Win32DevicePath::kDisk, 3, 0},
      {"\\\\?\\PhysicalDrive4", Win32DevicePath::kDisk, 4, 0},
      {"\\\\.\\E:", Win32DevicePath::kVolume, -1, 'E'},
      {"\\\\.\\e:", Win32DevicePath::kVolume, -1, 'E'},
      {"\\\\?\\F:", Win32DevicePath::kVolume, -1, 'F'},
      {"//./g:", Win32DevicePath::kVolume, -1, 'G'},
      // The root directory, and names that only look like disks or volumes.
      {"\\\\.\\E:\\", Win32DevicePath::kOther, -1, 0},
      {"\\\\.\\PhysicalDrive", Win32DevicePath::kOther, -1, 0},
      {"\\\\.\\PhysicalDrive1x", Win32DevicePath::kOther, -1, 0},
      {"\\\\.\\EE:", Win32DevicePath::kOther, -1, 0},
      {"\\\\.\\1:", Win32DevicePath::kOther, -1, 0},
      {"\\\\.\\NUL", Win32DevicePath::kOther, -1, 0},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", Win32DevicePath::kOther, -1, 0},
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", Win32DevicePath::kOther, -1, 0},
      // No device paths at all.
      {"C:\\images\\disk.img", Win32DevicePath::kNone, -1, 0},
      {"\\\\?\\C:\\images\\PhysicalDrive1", Win32DevicePath::kNone, -1, 0},
      {"E:", Win32DevicePath::kNone, -1, 0},
      {"PhysicalDrive1", Win32DevicePath::kNone, -1, 0},
      {"nul", Win32DevicePath::kNone, -1, 0},
      {"", Win32DevicePath::kNone, -1, 0},
  };
  for (const Case& c : cases) {
    const Win32DevicePath what = ClassifyWin32DevicePath(c.path);
    EXPECT_EQ(what.kind, c.kind) << c.path;
    EXPECT_EQ(what.disk, c.disk) << c.path;
    EXPECT_EQ(what.letter, c.letter) << c.path;
  }
  EXPECT_EQ(ClassifyWin32DevicePath(nullptr).kind, Win32DevicePath::kNone);
}

// Volumes C: on disk 0, E: on disk 1, F: on disk 2, G: spanning disks 2
// and 1, H: telling no disk.
void TypicalMachine(FakeVolumes& system) {
  system.Add('C', {0});
  system.Add('E', {1});
  system.Add('F', {2});
  system.Add('G', {2, 1});
  system.Add('H', {});
}

TEST(Win32DeviceHandles, AWritingDiskLocksAndDismountsItsVolumesBeforeItsOwnLock) {
  FakeVolumes system;
  TypicalMachine(system);
  Win32DeviceHandles handles(system);
  const Handle disk = 101;
  handles.Opened(disk, "\\\\.\\PhysicalDrive1", kReadWrite);
  EXPECT_TRUE(handles.IsDevice(disk));
  EXPECT_EQ(system.log, Log{});  // a disk gets no extended DASD I/O

  std::string reason = "untouched";
  ASSERT_TRUE(handles.Lock(disk, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(system.log, (Log{"open E", "lock E", "dismount E", "open G", "lock G", "dismount G",
                             "lock self"}));
  EXPECT_EQ(handles.HeldVolumes(disk), "E: G:");
  EXPECT_TRUE(handles.WriteAllowed(disk, &reason));

  // Held until the disk handle goes; released only when the caller says so.
  // Before it goes, the system reads the layout written.
  system.log.clear();
  const std::vector<Handle> held = handles.Forget(disk);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_FALSE(handles.IsDevice(disk));
  EXPECT_EQ(system.log, Log{"update self"});
  handles.Release(held);
  EXPECT_EQ(system.log, (Log{"update self", "close E", "close G"}));
  // A second lock of another disk handle finds nothing left held.
  const Handle other = 102;
  handles.Opened(other, "\\\\.\\PhysicalDrive2", kReadWrite);
  system.log.clear();
  ASSERT_TRUE(handles.Lock(other, &reason));
  EXPECT_EQ(system.log, (Log{"open F", "lock F", "dismount F", "open G", "lock G", "dismount G",
                             "lock self"}));
  handles.Release(handles.Forget(other));
}

TEST(Win32DeviceHandles, AVolumeThatCannotBeLockedRefusesTheDisksWritesAndIsAskedAgain) {
  struct Case {
    const char* name;
    std::uint32_t openError, lockError;
    std::string reason;
    Log log;
  } cases[] = {
      {"in use: the lock is refused", 0, kErrorAccessDenied,
       "volume G: on this disk cannot be locked (it is in use)",
       {"open E", "lock E", "dismount E", "open G", "lock G", "close G"}},
      {"in use: the open is refused", kErrorSharingViolation, 0,
       "volume G: on this disk cannot be opened (it is in use)",
       {"open E", "lock E", "dismount E", "open G"}},
      {"another reason", 0, kErrorNotReady,
       "volume G: on this disk cannot be locked (" + Win32SystemErrorText(kErrorNotReady) + ")",
       {"open E", "lock E", "dismount E", "open G", "lock G", "close G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolumes system;
    TypicalMachine(system);
    system.Find('G')->openError = c.openError;
    system.Find('G')->lockError = c.lockError;
    Win32DeviceHandles handles(system);
    const Handle disk = 101;
    handles.Opened(disk, "\\\\.\\PhysicalDrive1", kReadWrite);
    std::string reason;
    EXPECT_FALSE(handles.Lock(disk, &reason));
    EXPECT_EQ(reason, c.reason);
    // The disk's own lock is not asked while a volume stays mounted.
    EXPECT_EQ(system.log, c.log);
    std::string refusal;
    EXPECT_FALSE(handles.WriteAllowed(disk, &refusal));
    EXPECT_EQ(refusal, c.reason);
    EXPECT_EQ(handles.HeldVolumes(disk), "E:");

    // Asked again, only the volume still missing is tried; once it is
    // locked the disk writes.
    system.Find('G')->openError = system.Find('G')->lockError = 0;
    system.log.clear();
    EXPECT_TRUE(handles.Lock(disk, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(system.log, (Log{"open G", "lock G", "dismount G", "lock self"}));
    EXPECT_TRUE(handles.WriteAllowed(disk, &refusal));
    EXPECT_EQ(handles.HeldVolumes(disk), "E: G:");
    handles.Release(handles.Forget(disk));
  }
}

// Disk 1 holds three volumes: an EFI partition that has neither letter nor
// folder, E:, and one mounted in a folder; C: lies on disk 0. Whichever of
// disk 1's volumes refuses its lock, the disk's writes are refused, naming
// it as the user knows it.
TEST(Win32DeviceHandles, EveryVolumeOfTheDiskIsLockedLetteredOrNot) {
  const std::string efiName = FakeVolumes::NameOf("efi");
  struct Case {
    const char* refusing;  // the tag of the volume whose lock is refused
    std::string reason;
    Log log;
  } cases[] = {
      {"", "", {"open efi", "lock efi", "dismount efi", "open E", "lock E", "dismount E",
                "open data", "lock data", "dismount data", "lock self"}},
      {"efi", "volume " + efiName + " on this disk cannot be locked (it is in use)",
       {"open efi", "lock efi", "close efi"}},
      {"data", "volume D:\\mnt\\data\\ on this disk cannot be locked (it is in use)",
       {"open efi", "lock efi", "dismount efi", "open E", "lock E", "dismount E", "open data",
        "lock data", "close data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.refusing ? c.refusing : "none refuses");
    FakeVolumes system;
    system.Add('C', {0});
    system.AddShown("efi", efiName, {1});
    system.Add('E', {1});
    system.AddShown("data", "D:\\mnt\\data\\", {1});
    if (*c.refusing) system.FindTag(c.refusing)->lockError = kErrorAccessDenied;
    Win32DeviceHandles handles(system);
    const Handle disk = 101;
    handles.Opened(disk, "\\\\.\\PhysicalDrive1", kReadWrite);
    std::string reason = "untouched";
    EXPECT_EQ(handles.Lock(disk, &reason), c.reason.empty());
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(system.log, c.log);
    std::string refusal;
    EXPECT_EQ(handles.WriteAllowed(disk, &refusal), c.reason.empty());
    EXPECT_EQ(refusal, c.reason);
    if (c.reason.empty()) {
      EXPECT_EQ(handles.HeldVolumes(disk), efiName + " E: D:\\mnt\\data\\");
    }
    // Every volume held is given back when the disk handle goes.
    system.log.clear();
    handles.Release(handles.Forget(disk));
    for (const std::string& line : system.log) EXPECT_NE(line, "close C");
  }
}

// The catalog listed disk 1 as one disk; the job's handle of
// "\\.\PhysicalDrive1" must tell the same disk before anything is locked
// or written, or every write is refused, naming both.
TEST(Win32DeviceHandles, AWrittenDiskMustBeTheDiskThatWasListed) {
  Win32DiskIdentity listed;
  listed.number = 1;
  listed.vendor = "ATA";
  listed.product = "WDC WD10EZEX";
  listed.serial = "WD-1";
  Win32DiskIdentity other = listed;
  other.product = "Cruzer Blade";
  other.vendor = "SanDisk";
  other.serial = "4C53";
  Win32DiskIdentity shifted = listed;
  shifted.number = 2;
  struct Case {
    const char* what;
    bool isListed;
    const Win32DiskIdentity* opened;  // null: the disk tells nothing
    std::string reason;               // empty: the lock goes on
  } cases[] = {
      {"the same disk", true, &listed, ""},
      {"another disk at that number", true, &other,
       "\\\\.\\PhysicalDrive1 is not the disk that was listed: the list showed disk 1, ATA WDC "
       "WD10EZEX (serial WD-1), it is disk 1, SanDisk Cruzer Blade (serial 4C53)"},
      {"the same disk under another number", true, &shifted,
       "\\\\.\\PhysicalDrive1 is not the disk that was listed: the list showed disk 1, ATA WDC "
       "WD10EZEX (serial WD-1), it is disk 2, ATA WDC WD10EZEX (serial WD-1)"},
      {"a disk that tells nothing", true, nullptr,
       "\\\\.\\PhysicalDrive1 is not the disk that was listed: the list showed disk 1, ATA WDC "
       "WD10EZEX (serial WD-1), it tells no identity"},
      {"a disk never listed", false, &other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeVolumes system;
    system.Add('E', {1});
    RememberListedWin32Disk(1, c.isListed ? &listed : nullptr);
    Win32DeviceHandles handles(system);
    const Handle disk = 101;
    if (c.opened) system.identities[disk] = *c.opened;
    handles.Opened(disk, "\\\\.\\PhysicalDrive1", kReadWrite);
    std::string reason = "untouched";
    EXPECT_EQ(handles.Lock(disk, &reason), c.reason.empty());
    EXPECT_EQ(reason, c.reason);
    std::string refusal;
    EXPECT_EQ(handles.WriteAllowed(disk, &refusal), c.reason.empty());
    EXPECT_EQ(refusal, c.reason);
    if (c.reason.empty()) {
      EXPECT_EQ(handles.HeldVolumes(disk), "E:");
    } else {
      // Nothing of the disk was touched: no volume opened, no lock asked.
      EXPECT_EQ(system.log, Log{"identify self"});
    }
    system.log.clear();
    handles.Release(handles.Forget(disk));
    // Only a disk whose lock was granted has a new layout to read.
    EXPECT_EQ(std::count(system.log.begin(), system.log.end(), "update self"),
              c.reason.empty() ? 1 : 0);
  }
  RememberListedWin32Disk(1, nullptr);
}

TEST(Win32DeviceHandles, OnlyWritingDisksLockVolumesAndOnlyWrittenVolumesAreDismounted) {
  struct Case {
    const char* path;
    std::uint32_t access;
    std::uint32_t selfLockError;
    Log afterOpen;
    Log afterLock;
    bool device;
  } cases[] = {
      // A disk that is only read (a source) leaves its volumes mounted.
      {"\\\\.\\PhysicalDrive1", kGenericRead, 0, {}, {"lock self"}, true},
      {"\\\\.\\PhysicalDrive1", 0, 0, {}, {"lock self"}, true},
      // A written volume is dismounted once locked, and not when refused.
      {"\\\\.\\E:", kReadWrite, 0, {"dasd self"}, {"dasd self", "lock self", "dismount self"},
       true},
      {"\\\\.\\E:", kReadWrite, kErrorAccessDenied, {"dasd self"}, {"dasd self", "lock self"},
       true},
      {"\\\\.\\E:", kGenericRead, 0, {"dasd self"}, {"dasd self", "lock self"}, true},
      {"\\\\.\\E:", kGenericWrite, 0, {"dasd self"}, {"dasd self", "lock self", "dismount self"},
       true},
      // Without data access there is nothing to read past the end.
      {"\\\\.\\E:", 0, 0, {}, {"lock self"}, true},
      {"\\\\.\\E:\\", kReadWrite, 0, {}, {"lock self"}, true},
      {"\\\\.\\NUL", kReadWrite, 0, {}, {"lock self"}, true},
      {"C:\\images\\disk.img", kReadWrite, 0, {}, {"lock self"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " access " + std::to_string(c.access) + " error " +
                 std::to_string(c.selfLockError));
    FakeVolumes system;
    TypicalMachine(system);
    system.selfLockError = c.selfLockError;
    Win32DeviceHandles handles(system);
    const Handle h = 101;
    handles.Opened(h, c.path, c.access);
    EXPECT_EQ(system.log, c.afterOpen);
    EXPECT_EQ(handles.IsDevice(h), c.device);
    std::string reason = "untouched";
    EXPECT_EQ(handles.Lock(h, &reason), c.selfLockError == 0);
    // A refusal of the handle's own lock is the system's to tell.
    EXPECT_EQ(reason, "");
    EXPECT_EQ(system.log, c.afterLock);
    for (Handle asked : system.selfHandles) EXPECT_EQ(asked, h);
    EXPECT_TRUE(handles.WriteAllowed(h, &reason));
    EXPECT_EQ(handles.HeldVolumes(h), "");
    EXPECT_TRUE(handles.Forget(h).empty());
  }
}

TEST(Win32DeviceHandles, AHandleValueThatComesAgainStartsAfresh) {
  FakeVolumes system;
  TypicalMachine(system);
  Win32DeviceHandles handles(system);
  handles.Opened(101, "\\\\.\\PhysicalDrive1", kReadWrite);
  std::string reason;
  ASSERT_TRUE(handles.Lock(101, &reason));
  system.log.clear();
  // Closed without the platform, and the value handed out again.
  handles.Opened(101, "\\\\.\\F:", kGenericRead);
  EXPECT_EQ(system.log, (Log{"close E", "close G", "dasd self"}));
  EXPECT_EQ(handles.HeldVolumes(101), "");
}

// --- Through the platform ----------------------------------------------------

class Win32DiskWrites : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    path_ = Path("disk.img");
    WriteBytes(path_, std::vector<unsigned char>(8192, 0xAB));
    // The test's own file stands for disk 7 (Wine shows no disks).
    system_.paths[path_] = Disk(7);
  }

  Handle OpenDisk() {
    Handle h = platform_.CreateFile(path_.c_str(), kReadWrite, kFileShareRead | kFileShareWrite,
                                    kOpenExisting, 0);
    system_.watched = h;
    return h;
  }
  std::string Describe(std::uint32_t code) {
    char out[256] = {};
    platform_.DescribeError(code, out, sizeof out);
    return out;
  }

  FakeVolumes system_;
  Win32Platform platform_{system_};
  std::string path_;
};

TEST_F(Win32DiskWrites, AWriteOnADiskWhoseVolumeStaysMountedIsRefusedNamingTheVolume) {
  system_.Add('E', {7}).lockError = kErrorAccessDenied;
  system_.Add('F', {3});
  Handle disk = OpenDisk();
  ASSERT_TRUE(IsValidHandle(disk)) << platform_.GetLastError();
  EXPECT_STREQ(Describe(kErrorLockViolation).c_str(), Win32SystemErrorText(33).c_str());

  std::uint32_t returned = 77;
  EXPECT_FALSE(platform_.DeviceIoControl(disk, kFsctlLockVolume, nullptr, 0, nullptr, 0,
                                         &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(platform_.GetLastError(), kErrorLockViolation);
  const std::string reason = "volume E: on this disk cannot be locked (it is in use)";
  EXPECT_EQ(Describe(kErrorLockViolation), reason);

  // Every write is refused so; reading goes on.
  for (std::uint32_t size : {512u, 4096u}) {
    const std::vector<unsigned char> zeros(size, 0);
    std::uint32_t done = 99;
    platform_.SetLastError(0);
    EXPECT_FALSE(platform_.WriteFile(disk, zeros.data(), size, &done)) << size;
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(platform_.GetLastError(), kErrorLockViolation);
    EXPECT_EQ(Describe(kErrorLockViolation), reason);
    // The reason belongs to its code alone.
    EXPECT_EQ(Describe(kErrorAccessDenied), Win32SystemErrorText(kErrorAccessDenied));
  }
  unsigned char first[512] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(platform_.ReadFile(disk, first, sizeof first, &got));
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(first[0], 0xAB);

  // Only the thread that met the refusal hears its reason, and only until
  // the next error is set.
  std::string elsewhere;
  std::thread other([&] { elsewhere = Describe(kErrorLockViolation); });
  other.join();
  EXPECT_EQ(elsewhere, Win32SystemErrorText(kErrorLockViolation));
  platform_.SetLastError(kErrorLockViolation);
  EXPECT_EQ(Describe(kErrorLockViolation), Win32SystemErrorText(kErrorLockViolation));

  EXPECT_TRUE(platform_.CloseHandle(disk));
  EXPECT_EQ(system_.log, (Log{"open E", "lock E", "close E"}));
  EXPECT_EQ(ReadBytes(path_), std::vector<unsigned char>(8192, 0xAB));
}

TEST_F(Win32DiskWrites, ADiskWritesOnceItsVolumesAreLockedAndReleasesThemAfterItCloses) {
  system_.Add('E', {7}).lockError = kErrorAccessDenied;
  system_.Add('F', {7});
  Handle disk = OpenDisk();
  ASSERT_TRUE(IsValidHandle(disk));
  std::uint32_t returned = 0;
  // Refused, then granted when asked again (as the transfer asks twice).
  EXPECT_FALSE(platform_.DeviceIoControl(disk, kFsctlLockVolume, nullptr, 0, nullptr, 0,
                                         &returned));
  system_.Find('E')->lockError = 0;
  ASSERT_TRUE(platform_.DeviceIoControl(disk, kFsctlLockVolume, nullptr, 0, nullptr, 0,
                                        &returned));
  EXPECT_EQ(platform_.HeldVolumes(disk), "E: F:");
  std::uint32_t done = 0;
  ASSERT_TRUE(platform_.WriteFile(disk, "new", 3, &done)) << platform_.GetLastError();
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(system_.log, (Log{"open E", "lock E", "close E", "open E", "lock E", "dismount E",
                              "open F", "lock F", "dismount F", "lock self"}));
  system_.log.clear();
  system_.watchedClosedBefore.clear();
  EXPECT_TRUE(platform_.CloseHandle(disk));
  EXPECT_EQ(system_.log, (Log{"update self", "close E", "close F"}));
  EXPECT_EQ(system_.watchedClosedBefore, (std::vector<bool>{true, true}));
  std::vector<unsigned char> expected(8192, 0xAB);
  expected[0] = 'n';
  expected[1] = 'e';
  expected[2] = 'w';
  EXPECT_EQ(ReadBytes(path_), expected);
}

TEST_F(Win32DiskWrites, AVolumeHandleGetsExtendedDasdAndAWrittenOneIsDismountedOnceLocked) {
  const std::string volume = Path("volume.img");
  WriteBytes(volume, std::vector<unsigned char>(4096, 1));
  system_.paths[volume] = Volume('Q');
  Handle h = platform_.CreateFile(volume.c_str(), kReadWrite, kFileShareRead | kFileShareWrite,
                                  kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h));
  EXPECT_EQ(system_.log, Log{"dasd self"});
  std::uint32_t returned = 0;
  ASSERT_TRUE(platform_.DeviceIoControl(h, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(system_.log, (Log{"dasd self", "lock self", "dismount self"}));
  EXPECT_EQ(system_.selfHandles, (std::vector<Handle>{h, h, h}));
  // The handle reads and writes as before; a volume holds no other volumes.
  std::uint32_t done = 0;
  EXPECT_TRUE(platform_.WriteFile(h, "v", 1, &done));
  EXPECT_EQ(platform_.HeldVolumes(h), "");
  EXPECT_STREQ(platform_.QueryHandleKind(h) == HandleKind::kDevice ? "device" : "other",
               "device");
  EXPECT_TRUE(platform_.CloseHandle(h));
  EXPECT_EQ(ReadBytes(volume)[0], 'v');
}

// --- GPT partitions ---------------------------------------------------------

PARTITION_INFORMATION_EX ExAnswer(PARTITION_STYLE style, std::int64_t offset,
                                  std::int64_t length, DWORD number) {
  PARTITION_INFORMATION_EX ex;
  ZeroMemory(&ex, sizeof ex);
  ex.PartitionStyle = style;
  ex.StartingOffset.QuadPart = offset;
  ex.PartitionLength.QuadPart = length;
  ex.PartitionNumber = number;
  return ex;
}

TEST(Win32Partitions, TheExtendedAnswerFillsThePartitionRecord) {
  PARTITION_INFORMATION_EX mbr = ExAnswer(PARTITION_STYLE_MBR, 1048576, 536870912, 1);
  mbr.Mbr.PartitionType = 0x07;
  mbr.Mbr.BootIndicator = TRUE;
  mbr.Mbr.RecognizedPartition = TRUE;
  mbr.Mbr.HiddenSectors = 2048;
  PARTITION_INFORMATION_EX gpt = ExAnswer(PARTITION_STYLE_GPT, 1048576, 104857600, 2);
  gpt.Gpt.Attributes = 0x8000000000000001ull;
  const PARTITION_INFORMATION_EX farGpt =
      ExAnswer(PARTITION_STYLE_GPT, std::int64_t{3} << 41, 1 << 20, 5);
  const PARTITION_INFORMATION_EX raw = ExAnswer(PARTITION_STYLE_RAW, 0, 8000000000LL, 0);
  struct Case {
    const char* name;
    PARTITION_INFORMATION_EX ex;
    std::uint32_t bytesPerSector;
    PartitionInformation expected;
  } cases[] = {
      {"MBR as it is", mbr, 512, {1048576, 536870912, 2048, 1, 0x07, 1, 1, 0}},
      {"GPT, 512-byte sectors", gpt, 512, {1048576, 104857600, 2048, 2, 0xEE, 0, 1, 0}},
      {"GPT, 4096-byte sectors", gpt, 4096, {1048576, 104857600, 256, 2, 0xEE, 0, 1, 0}},
      {"GPT, sector size unknown", gpt, 0, {1048576, 104857600, 2048, 2, 0xEE, 0, 1, 0}},
      {"GPT past 32 bits of sectors", farGpt, 512,
       {std::int64_t{3} << 41, 1 << 20, 0xFFFFFFFFu, 5, 0xEE, 0, 1, 0}},
      {"no partition table", raw, 512, {0, 8000000000LL, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PartitionInformation out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_TRUE(PartitionInformationFromEx(c.ex, c.bytesPerSector, &out)) << c.name;
    EXPECT_EQ(out.StartingOffset, c.expected.StartingOffset) << c.name;
    EXPECT_EQ(out.PartitionLength, c.expected.PartitionLength) << c.name;
    EXPECT_EQ(out.HiddenSectors, c.expected.HiddenSectors) << c.name;
    EXPECT_EQ(out.PartitionNumber, c.expected.PartitionNumber) << c.name;
    EXPECT_EQ(out.PartitionType, c.expected.PartitionType) << c.name;
    EXPECT_EQ(out.BootIndicator, c.expected.BootIndicator) << c.name;
    EXPECT_EQ(out.RecognizedPartition, c.expected.RecognizedPartition) << c.name;
    EXPECT_EQ(out.RewritePartition, 0) << c.name;
  }
  // A style it does not know leaves the record alone.
  PARTITION_INFORMATION_EX unknown = ExAnswer(static_cast<PARTITION_STYLE>(7), 1, 2, 3);
  PartitionInformation untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_FALSE(PartitionInformationFromEx(unknown, 512, &untouched));
  EXPECT_EQ(untouched.PartitionNumber, 0x5A5A5A5Au);
  EXPECT_FALSE(PartitionInformationFromEx(gpt, 512, nullptr));
}

TEST_F(Win32Test, APartitionQueryThatNoFormAnswersKeepsTheFirstRequestsError) {
  const std::string path = Path("plain.img");
  WriteBytes(path, std::vector<unsigned char>(4096, 0));
  Handle h = os_.CreateFile(path.c_str(), kGenericRead, kFileShareRead | kFileShareWrite,
                            kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h));
  // What the system itself answers a plain file.
  PARTITION_INFORMATION direct;
  DWORD directReturned = 0;
  ASSERT_FALSE(::DeviceIoControl(reinterpret_cast<HANDLE>(h), IOCTL_DISK_GET_PARTITION_INFO,
                                 nullptr, 0, &direct, sizeof direct, &directReturned, nullptr));
  const DWORD expected = ::GetLastError();
  PartitionInformation p;
  std::memset(&p, 0x5A, sizeof p);
  std::uint32_t returned = 99;
  EXPECT_FALSE(os_.DeviceIoControl(h, kIoctlDiskGetPartitionInfo, nullptr, 0, &p, sizeof p,
                                   &returned));
  EXPECT_EQ(os_.GetLastError(), expected);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(p.PartitionNumber, 0x5A5A5A5Au);
  os_.CloseHandle(h);
}

}  // namespace
}  // namespace bv
