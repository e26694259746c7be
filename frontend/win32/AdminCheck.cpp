/*
 * Builds a security descriptor in memory and lets AccessCheck judge the caller's token against it,
 * rather than searching the token's groups itself. The steps run in a block that loops once, so a
 * failing step breaks out to the shared release section with the result still false. Handles and
 * pointers start as null, which lets that section release just what was obtained.
 */
#include "frontend/win32/AdminCheck.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace bv {

namespace {
constexpr DWORD kTokenAccess = TOKEN_DUPLICATE | TOKEN_QUERY;  // 2 + 8
// These bits have meaning only within this check: the ACL entry, the generic mapping and the
// requested access must agree on them.
constexpr DWORD kReadAccess = 1;
constexpr DWORD kWriteAccess = 2;
constexpr DWORD kPrivilegeSetSize = 20;
}  // namespace

bool IsAdministrator() {
  bool result = false;
  HANDLE token = nullptr;
  HANDLE impersonation = nullptr;
  PSID administrators = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;

  do {
    if (!::OpenThreadToken(::GetCurrentThread(), kTokenAccess, TRUE, &token)) {
      // ERROR_NO_TOKEN only means that the thread is not impersonating, so the process token
      // stands in; another error ends the check with false.
      if (::GetLastError() != ERROR_NO_TOKEN) break;
      if (!::OpenProcessToken(::GetCurrentProcess(), kTokenAccess, &token)) break;
    }
    // AccessCheck takes only an impersonation token, while a process token is a primary one.
    if (!::DuplicateToken(token, SecurityImpersonation, &impersonation)) break;

    SID_IDENTIFIER_AUTHORITY ntAuthority = {SECURITY_NT_AUTHORITY};
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
      break;

    descriptor = ::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (!descriptor) break;
    if (!::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) break;

    // The ACL header, one access-allowed entry, and the SID inside it
    // (whose first DWORD the entry's own layout already counts).
    const DWORD aclSize = ::GetLengthSid(administrators) + sizeof(ACL) +
                          sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    // With two sub-authorities the SID takes 16 bytes, so the size is 16 + 8 + 12 - 4 = 32.
    acl = static_cast<PACL>(::LocalAlloc(LPTR, aclSize));
    if (!acl) break;
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION2)) break;
    if (!::AddAccessAllowedAce(acl, ACL_REVISION2, kReadAccess | kWriteAccess, administrators))
      break;
    // The descriptor keeps pointers to the ACL and the SID, not copies, so both must outlive the
    // access check.
    if (!::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) break;
    // The access check wants an owner and a group; their results tell
    // nothing more than the validity test below.
    ::SetSecurityDescriptorGroup(descriptor, administrators, FALSE);
    ::SetSecurityDescriptorOwner(descriptor, administrators, FALSE);
    if (!::IsValidSecurityDescriptor(descriptor)) break;

    GENERIC_MAPPING mapping;
    mapping.GenericRead = kReadAccess;
    mapping.GenericWrite = kWriteAccess;
    mapping.GenericExecute = 0;
    mapping.GenericAll = kReadAccess | kWriteAccess;
    BYTE privileges[kPrivilegeSetSize] = {};
    DWORD privilegesSize = kPrivilegeSetSize;
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!::AccessCheck(descriptor, impersonation, kReadAccess, &mapping,
                       reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesSize, &granted,
                       &status))
      break;
    // The call's own return value says that the check ran; the verdict is in status.
    result = status != FALSE;
  } while (false);

  if (acl) ::LocalFree(acl);
  if (descriptor) ::LocalFree(descriptor);
  if (administrators) ::FreeSid(administrators);
  if (impersonation) ::CloseHandle(impersonation);
  if (token) ::CloseHandle(token);
  return result;
}

}  // namespace bv
