#include <filesystem>
#include <system_error>

#include "support/file_holds.h"

namespace kovrin::test {

namespace fs = std::filesystem;

ExclusiveHold::ExclusiveHold(const std::string&) : handle_(-1) {}
ExclusiveHold::~ExclusiveHold() = default;
bool ExclusiveHold::Supported() { return false; }
bool ExclusiveHold::Held() const { return handle_ != -1; }

bool IsOpenHere(const std::string& path) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(path, ec);
  if (ec) return false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == wanted) return true;
  }
  return false;
}

}  // namespace kovrin::test
