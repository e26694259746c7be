#include "platform/Platform.h"

#include "platform/Catalog.h"
#include "platform/Storage.h"

namespace bv {

namespace {
Platform* gPlatform = nullptr;

SystemError Unsupported(const std::string& operation, const std::string& path) {
  SystemError e;
  e.kind = ErrorKind::kUnsupported;
  e.operation = operation;
  e.path = path;
  e.text = "not supported on this platform";
  return e;
}

// The storage of a platform that has none of its own.
class NoStorage final : public StoragePort {
 public:
  Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose) override {
    return Result<BlockDevice>::Failed(Unsupported("open", path));
  }
  Result<ImageFile> OpenImage(const std::string& path) override {
    return Result<ImageFile>::Failed(Unsupported("open", path));
  }
  Result<ImageFile> CreateUnique(const std::string& prefix) override {
    return Result<ImageFile>::Failed(Unsupported("create", prefix));
  }
  Result<ImageFile> StandardStream(int) override {
    // A stream has no path, so "-" fills the error's path field.
    return Result<ImageFile>::Failed(Unsupported("open", "-"));
  }
  SystemError RenameReplace(const std::string& from, const std::string&) override {
    return Unsupported("rename", from);
  }
  SystemError Remove(const std::string& path) override { return Unsupported("remove", path); }
  SystemError RemoveStale(const std::string& prefix,
                          const std::function<bool(const std::string&)>&) override {
    return Unsupported("remove", prefix);
  }
  PathKind KindOf(const std::string&) override { return PathKind::kMissing; }
  Result<DeviceIdentity> IdentityOf(const std::string& path) override {
    return Result<DeviceIdentity>::Failed(Unsupported("identify", path));
  }
  std::string DescribeDevice(const std::string&) override { return std::string(); }
  // Not kUnsupported: the port wants no error here from a platform that cannot tell.
  SystemError InUse(const std::string&) override { return SystemError(); }
  Result<PathLocation> LocationOf(const std::string& path) override {
    return Result<PathLocation>::Failed(Unsupported("locate", path));
  }
  int DiskOfVolume(char) override { return -1; }
};
}  // namespace

// The static is built on the first call and shared by every Platform without its own storage.
StoragePort& Platform::Storage() {
  static NoStorage none;
  return none;
}

namespace {
// The catalog of a platform that has none of its own: no volume, no disk.
class NoCatalog final : public DeviceCatalog {
 public:
  std::vector<CatalogVolume> Volumes() override { return {}; }
  int DiskCount() override { return 0; }
  // Only the number is filled in: Disk(3) gives number 3, an empty model, measured false and size
  // 0.
  CatalogDisk Disk(int number) override {
    CatalogDisk d;
    d.number = number;
    return d;
  }
};
}  // namespace

DeviceCatalog& Platform::Catalog() {
  static NoCatalog none;
  return none;
}

// Dereferences without a check, so SetPlatform must have stored a non-null pointer first;
// CurrentPlatform() can be tested for null.
Platform& Os() { return *gPlatform; }

Platform* CurrentPlatform() { return gPlatform; }

// Takes no ownership: a replaced platform is not deleted, and the new one must outlive its use
// through Os().
void SetPlatform(Platform* platform) { gPlatform = platform; }

}  // namespace bv
