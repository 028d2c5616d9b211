#include <stdlib.h>

#include <filesystem>

#include "engine/worm_files.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TestWindowsDir::TestWindowsDir() : prefix_(std::make_unique<TempDir>()) {
  const std::string prefix = prefix_->Path().string();
  env_ = std::make_unique<ScopedEnv>("WINEPREFIX", prefix);
  windows_ = prefix + "/drive_c/windows";
  std::filesystem::create_directories(InWindows(kSystemFolderName));
}

}  // namespace kovrin::test
