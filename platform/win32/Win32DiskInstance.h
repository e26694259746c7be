// The model and revision of a disk as Windows names it in the disk
// enumeration (a device-instance text such as
// "IDE\DiskST380011A_____________________3.06____\5&1e3b&0&0.0.0").
// Includes no Windows header, so that the Linux tests check it too.
#pragma once

#include <string>

namespace bv {

// Cuts model and revision from a device-instance text T: with B the position
// of the last backslash, the model is T[8, B-8) and the revision T[B-8, B).
// No backslash, or fewer than 16 characters before it: both empty.
void CutDeviceInstance(const std::string& text, std::string* model, std::string* revision);

}  // namespace bv
