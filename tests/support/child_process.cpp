#include "support/child_process.h"

#include <stdexcept>

#include "platform/path.h"

namespace kovrin::test {

namespace fs = std::filesystem;

std::string ProgramName() {
  const std::string path = ProgramPath();
  return path.substr(path.find_last_of(std::string("/\\:")) + 1);
}

std::string SleeperPath() {
  const std::string program = ProgramPath();
  return program.substr(0, program.find_last_of(platform::PathSeparator()) + 1) + KOVRIN_SLEEPER_FILE;
}

std::string SwapperPath() {
  if (std::string(KOVRIN_SWAPPER_FILE).empty()) return {};
  const std::string program = ProgramPath();
  return program.substr(0, program.find_last_of(platform::PathSeparator()) + 1) + KOVRIN_SWAPPER_FILE;
}

std::string WithoutOpenat2Path() {
  if (std::string(KOVRIN_WITHOUT_OPENAT2_FILE).empty()) return {};
  const std::string program = ProgramPath();
  return program.substr(0, program.find_last_of(platform::PathSeparator()) + 1) + KOVRIN_WITHOUT_OPENAT2_FILE;
}

std::string LeaseHolderPath() {
  if (std::string(KOVRIN_LEASE_HOLDER_FILE).empty()) return {};
  const std::string program = ProgramPath();
  return program.substr(0, program.find_last_of(platform::PathSeparator()) + 1) + KOVRIN_LEASE_HOLDER_FILE;
}

std::string CopySleeper(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path copy = folder / name;
  fs::copy_file(SleeperPath(), copy, fs::copy_options::overwrite_existing);
  return copy.string();
}

}  // namespace kovrin::test
