#include "platform/host_name.h"

#include <windows.h>

namespace kovrin::platform {

std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return "";
  return std::string(name, size);
}

}  // namespace kovrin::platform
