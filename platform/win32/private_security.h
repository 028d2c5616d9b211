#pragma once
// Windows' side of private files: who the running user is, a security descriptor that
// lets the user alone in, and who else an object's owner and DACL let change it.

#include <windows.h>

#include <string>
#include <vector>

namespace kovrin::platform::win32 {

// The security descriptor the journal folder, the journals and their key are made
// with: a protected DACL (nothing inherited) that grants the running user alone full
// access, inherited by what is made inside. Invalid when the token cannot be read.
class PrivateSecurity {
 public:
  PrivateSecurity();
  ~PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  bool Valid() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* Attributes() { return Valid() ? &attributes_ : nullptr; }
  // The DACL alone, to put on an object that exists.
  PACL Dacl() const;

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// What an object's owner and DACL let others do.
struct ObjectExposure {
  bool ownedByUser = false;     // the owner is the user, or the owner the user's token gives
  bool ownerTrusted = false;    // ... or SYSTEM, or Administrators
  std::string owner;            // the owner's name (or SID), for a message
  bool othersCanWrite = false;  // write, append, delete, change the DACL or owner
  bool othersCanRead = false;
  bool othersCanReplace = false;  // in a folder: delete children, or change it all
};

// Reads the owner and DACL of an open handle (opened with READ_CONTROL).
DWORD Examine(HANDLE handle, ObjectExposure& exposure);

// The running user's name, for a message.
std::string UserName();

}  // namespace kovrin::platform::win32
