#include "platform/windows_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

namespace {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return {};
}

}  // namespace

const char* WindowsDirectoryOrigin() {
  return "the Wine prefix's Windows folder: the prefix is WINEPREFIX, else ~/.wine";
}

// A Windows worm on this system lives in a Wine prefix: the one Wine itself would use.
ErrorCode WindowsDirectory(std::string& directory) {
  if (ErrorCode code = fault::Injected(Op::WindowsDirectory)) {
    if (code != fault::kEmptySuccess) return code;
    directory.clear();
    return kSuccess;
  }
  std::string prefix;
  if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine != '\0') {
    prefix = wine;
  } else {
    const std::string home = HomeDirectory();
    if (home.empty()) {
      return posix::Refusal(kEnvVarNotFound, "neither WINEPREFIX nor HOME is set, and the user has no home folder");
    }
    prefix = home + "/.wine";
  }
  directory = prefix + "/drive_c/windows";
  return kSuccess;
}

}  // namespace kovrin::platform
