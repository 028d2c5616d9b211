#include <windows.h>

#include <filesystem>

#include "platform/windows_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  // The C library's copy of the environment is the one getenv reads.
  ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
}

ScopedEnv::~ScopedEnv() { ::_putenv_s(name_.c_str(), old_ ? old_->c_str() : ""); }

TestWindowsDir::TestWindowsDir() {
  if (platform::WindowsDirectory(windows_) != platform::kSuccess) {
    skipReason_ = "the system gives no Windows directory";
    return;
  }
  for (const std::string& path : WormFiles()) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      skipReason_ = path + " is there already; the tests touch nothing they did not put there";
      return;
    }
  }
}

}  // namespace kovrin::test
