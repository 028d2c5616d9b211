#include "platform/win32/private_security.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace kovrin::platform::win32 {

namespace {

// The token's user and the owner it gives new objects, read once.
struct Token {
  std::vector<unsigned char> user, owner;
  Token() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    user = Query(token, TokenUser);
    owner = Query(token, TokenOwner);
    ::CloseHandle(token);
  }
  static std::vector<unsigned char> Query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, what, buffer.data(), size, &size)) return {};
    PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
  }
  PSID User() const { return user.empty() ? nullptr : const_cast<unsigned char*>(user.data()); }
  PSID Owner() const { return owner.empty() ? nullptr : const_cast<unsigned char*>(owner.data()); }
};

const Token& TheToken() {
  static const Token token;
  return token;
}

bool Is(PSID sid, PSID other) { return other != nullptr && ::EqualSid(sid, other); }

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// LocalSystem, the service's account: what it makes belongs to Administrators (below),
// so that an administrator's undo takes its journals for its own.
bool RunsAsSystem() { return TheToken().User() != nullptr && IsWellKnown(TheToken().User(), WinLocalSystemSid); }

bool IsUser(PSID sid) {
  return Is(sid, TheToken().User()) || Is(sid, TheToken().Owner()) ||
         (RunsAsSystem() && IsWellKnown(sid, WinBuiltinAdministratorsSid));
}

// The user, and those who rule the machine anyway.
bool IsTrusted(PSID sid) {
  return IsUser(sid) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

std::string NameOf(PSID sid) {
  char name[256], domain[256];
  DWORD nameSize = sizeof name, domainSize = sizeof domain;
  SID_NAME_USE use;
  if (::LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    return domainSize > 0 && domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
  }
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "an unknown account";
  std::string result = text;
  ::LocalFree(text);
  return result;
}

constexpr ACCESS_MASK kWrite =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_EA;
constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr ACCESS_MASK kReplace = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

}  // namespace

PrivateSecurity::PrivateSecurity() {
  char* user = nullptr;
  if (TheToken().User() == nullptr || !::ConvertSidToStringSidA(TheToken().User(), &user)) return;
  // Protected (P), full access (FA) for the user alone, inherited by files (OI) and
  // folders (CI) made inside.
  // LocalSystem's folder is for SYSTEM and Administrators alone, owned by Administrators.
  const std::string sddl =
      RunsAsSystem() ? "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" : std::string("D:P(A;OICI;FA;;;") + user + ")";
  ::LocalFree(user);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

PrivateSecurity::~PrivateSecurity() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

PACL PrivateSecurity::Dacl() const {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!Valid() || !::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) || !present) return nullptr;
  return dacl;
}

DWORD Examine(HANDLE handle, ObjectExposure& exposure) {
  exposure = ObjectExposure{};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code =
          ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &descriptor);
      code != ERROR_SUCCESS) {
    return code;
  }
  exposure.ownedByUser = owner != nullptr && IsUser(owner);
  exposure.ownerTrusted = owner != nullptr && IsTrusted(owner);
  exposure.owner = owner != nullptr ? NameOf(owner) : "nobody";
  if (dacl == nullptr) {
    // No DACL at all: everyone may do everything.
    exposure.othersCanWrite = exposure.othersCanRead = exposure.othersCanReplace = true;
  } else {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!::GetAce(dacl, i, &entry)) continue;
      const auto* header = static_cast<ACE_HEADER*>(entry);
      // Only what applies to this object and lets someone in.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if (IsTrusted(sid)) continue;
      exposure.othersCanWrite |= (allowed->Mask & kWrite) != 0;
      exposure.othersCanRead |= (allowed->Mask & kRead) != 0;
      exposure.othersCanReplace |= (allowed->Mask & kReplace) != 0;
    }
  }
  ::LocalFree(descriptor);
  return ERROR_SUCCESS;
}

std::string UserName() { return TheToken().User() != nullptr ? NameOf(TheToken().User()) : "this user"; }

}  // namespace kovrin::platform::win32
