// Who a disk is: its model and revision as Windows names it in the disk
// enumeration (a device-instance text such as
// "IDE\DiskST380011A_____________________3.06____\5&1e3b&0&0.0.0"), and
// what the disk tells of itself (its number, vendor, product and serial),
// with the identities the catalog listed. Includes no Windows header, so
// that the Linux tests check the cut and the descriptor's reading too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bv {

// Cuts model and revision from a device-instance text T: with B the position
// of the last backslash, the model is T[8, B-8) and the revision T[B-8, B).
// No backslash, or fewer than 16 characters before it: both empty.
void CutDeviceInstance(const std::string& text, std::string* model, std::string* revision);

// Who a disk says it is, as IOCTL_STORAGE_GET_DEVICE_NUMBER and
// IOCTL_STORAGE_QUERY_PROPERTY tell it: which PhysicalDrive it is, and its
// vendor, product, revision and serial (each trimmed of spaces; any may be
// empty).
struct Win32DiskIdentity {
  std::uint32_t number = 0;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
};

// Vendor, product, revision and serial from the bytes of a
// STORAGE_DEVICE_DESCRIPTOR (`size` of them, as the system returned): each
// a NUL-ended text at the offset the descriptor names (0: none). False when
// the bytes hold no descriptor, or a text runs past them or outside the
// descriptor's own size.
bool ParseStorageDeviceDescriptor(const unsigned char* bytes, std::size_t size,
                                  Win32DiskIdentity* id);

// The model as the list shows it: vendor and product, one space between.
std::string Win32DiskModel(const Win32DiskIdentity& id);

// The same disk: the same number and the same vendor, product and serial.
bool SameWin32Disk(const Win32DiskIdentity& a, const Win32DiskIdentity& b);

// The disk in words: "disk 1, WDC WD10EZEX (serial WD-123)"; the serial
// only where it tells one.
std::string DescribeWin32Disk(const Win32DiskIdentity& id);

// IOCTL_STORAGE_GET_DEVICE_NUMBER and IOCTL_STORAGE_QUERY_PROPERTY (the
// device descriptor) on the open handle `h` (Windows only); false when
// either is refused.
bool QueryWin32DiskIdentity(std::intptr_t h, Win32DiskIdentity* id);
// The same on "\\.\PhysicalDrive<number>", opened without data access.
bool QueryWin32DiskIdentityOf(int number, Win32DiskIdentity* id);

// The identity each disk number had when the catalog listed it, so that a
// job that writes the disk of a row can make sure it opened that disk and
// no other. `id` null forgets the number (the disk told nothing).
void RememberListedWin32Disk(int number, const Win32DiskIdentity* id);
bool ListedWin32Disk(int number, Win32DiskIdentity* id);

}  // namespace bv
