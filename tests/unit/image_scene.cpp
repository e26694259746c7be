/*
 * Gives a test its own platform and lets it step in just before storage is read. Building a scene
 * installs a scripted platform whose storage hands out wrapped devices and image files. A read
 * through a wrapper first runs a closure that counts it for its path and calls the scene's onRead,
 * then goes on to the storage in memory. The destructor puts the earlier platform back, so nested
 * scenes must end in reverse order.
 */
#include "tests/unit/image_scene.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace imagetest {

namespace {

// A device of the memory storage whose reads are announced first.
class AnnouncedDevice final : public ForwardingDevice {
 public:
  AnnouncedDevice(BlockDevice inner, std::function<void()> announce)
      : ForwardingDevice(std::move(inner)), announce_(std::move(announce)) {}
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    announce_();
    return inner_.ReadAt(offset, buffer, size);
  }

 private:
  std::function<void()> announce_;
};

// A file of the memory storage whose reads are announced first.
class AnnouncedFile final : public FileImpl {
 public:
  AnnouncedFile(ImageFile inner, std::function<void()> announce)
      : inner_(std::move(inner)), announce_(std::move(announce)) {}
  // Sequential and positioned reads run the same closure, so they share one count per path.
  Transfer Read(void* buffer, std::size_t size) override {
    announce_();
    return inner_.Read(buffer, size);
  }
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    announce_();
    return inner_.ReadAt(offset, buffer, size);
  }
  Transfer Write(const void* buffer, std::size_t size) override {
    return inner_.Write(buffer, size);
  }
  Result<std::uint64_t> Size() override { return inner_.Size(); }
  SystemError Seek(std::uint64_t offset) override { return inner_.Seek(offset); }
  SystemError Flush() override { return inner_.Flush(); }
  HandleKind Kind() override { return inner_.Kind(); }

 private:
  ImageFile inner_;
  std::function<void()> announce_;
};

// The memory storage with its reads announced to the scene.
class AnnouncingStorage final : public StoragePort {
 public:
  AnnouncingStorage(MemoryStorage& memory, const ImageScene& scene)
      : memory_(memory), scene_(scene) {}

  Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) override {
    // Runs before the open is tried, so a test also sees opens that then fail and can still change
    // the storage for this one.
    if (scene_.onOpenDevice) scene_.onOpenDevice(path, purpose);
    Result<BlockDevice> opened = memory_.OpenDevice(path, purpose);
    if (!opened.ok()) return opened;
    return Result<BlockDevice>::Of(BlockDevice(
        path, std::unique_ptr<DeviceImpl>(
                  new AnnouncedDevice(std::move(opened.value), Announcer(path)))));
  }
  Result<ImageFile> OpenImage(const std::string& path) override {
    Result<ImageFile> opened = memory_.OpenImage(path);
    if (!opened.ok()) return opened;
    return Result<ImageFile>::Of(ImageFile(
        path, std::unique_ptr<FileImpl>(new AnnouncedFile(std::move(opened.value), Announcer(path)))));
  }
  // Files made here and the standard streams come back unwrapped, so their reads do not reach
  // onRead.
  Result<ImageFile> CreateUnique(const std::string& prefix) override {
    return memory_.CreateUnique(prefix);
  }
  Result<ImageFile> StandardStream(int which) override { return memory_.StandardStream(which); }
  SystemError RenameReplace(const std::string& from, const std::string& to) override {
    return memory_.RenameReplace(from, to);
  }
  SystemError Remove(const std::string& path) override { return memory_.Remove(path); }
  SystemError RemoveStale(const std::string& prefix,
                          const std::function<bool(const std::string&)>& spare) override {
    return memory_.RemoveStale(prefix, spare);
  }
  PathKind KindOf(const std::string& path) override { return memory_.KindOf(path); }
  Result<DeviceIdentity> IdentityOf(const std::string& path) override {
    return memory_.IdentityOf(path);
  }
  std::string DescribeDevice(const std::string& path) override {
    return memory_.DescribeDevice(path);
  }
  SystemError InUse(const std::string& path) override { return memory_.InUse(path); }
  Result<PathLocation> LocationOf(const std::string& path) override {
    return memory_.LocationOf(path);
  }
  int DiskOfVolume(char letter) override { return memory_.DiskOfVolume(letter); }

 private:
  // Captures this, so a wrapped device or file must not be read once the storage is gone. The
  // count belongs to the path, not to the handle: after two reads, the first read of a second open
  // of the same path is number 3.
  std::function<void()> Announcer(const std::string& path) {
    return [this, path]() {
      int n = 0;
      {
        std::lock_guard<std::mutex> hold(lock_);
        n = ++reads_[path];
      }
      // Called with the lock released, because the callback may itself start a job that reads
      // through this storage, and the mutex is not recursive.
      if (scene_.onRead) scene_.onRead(path, n);
    };
  }

  MemoryStorage& memory_;
  // Held by reference, so a callback set after a device was opened still takes effect.
  const ImageScene& scene_;
  std::mutex lock_;
  std::map<std::string, int> reads_;
};

class AnnouncingPlatform final : public ScriptedPlatform {
 public:
  explicit AnnouncingPlatform(const ImageScene& scene) : announcing_(memory(), scene) {}
  StoragePort& Storage() override { return announcing_; }

 private:
  AnnouncingStorage announcing_;
};

}  // namespace

ImageScene::ImageScene()
    : platform_(new AnnouncingPlatform(*this)), previous_(CurrentPlatform()) {
  ResetDebugLogForTest();
  ResetState();
  SetPlatform(platform_.get());
  InstallRealBzip2(*platform_);
  State().language = kEnglish;
}

// The body runs before platform_ is destroyed, so the earlier platform is installed again by the
// time this scene's is freed.
ImageScene::~ImageScene() {
  ResetDebugLogForTest();
  ResetState();
  SetPlatform(previous_);
}

}  // namespace imagetest
}  // namespace bv
