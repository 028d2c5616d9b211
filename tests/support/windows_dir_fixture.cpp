#include "support/windows_dir_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine/worm_files.h"
#include "platform/path.h"

namespace kovrin::test {

namespace fs = std::filesystem;

TestWindowsDir::~TestWindowsDir() {
  // Newest first, so that a folder goes after what was put into it.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
}

std::string TestWindowsDir::InWindows(const std::string& name) const {
  return windows_ + platform::PathSeparator() + name;
}

std::string TestWindowsDir::InSystem(const std::string& name) const {
  return InWindows(kSystemFolderName) + platform::PathSeparator() + name;
}

std::vector<std::string> TestWindowsDir::WormFiles() const {
  std::vector<std::string> files;
  for (const CleanupStep& step : kCleanupSteps) {
    if (step.kind == CleanupStep::Kind::SystemFile) files.push_back(InSystem(step.name));
    if (step.kind == CleanupStep::Kind::WindowsFile) files.push_back(InWindows(step.name));
  }
  return files;
}

void TestWindowsDir::PutFile(const std::string& path) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out << "worm";
  if (!out) throw std::runtime_error("cannot write " + path);
  created_.push_back(path);
}

void TestWindowsDir::PutDirectory(const std::string& path) {
  if (!fs::create_directory(path)) throw std::runtime_error("cannot create " + path);
  created_.push_back(path);
}

}  // namespace kovrin::test
