#include "cli/run_program.h"

#include <filesystem>
#include <memory>

#include "platform/path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kovrin::test {

std::string CliPath() {
  const std::string program = ProgramPath();
  const char separator = platform::PathSeparator();
  const std::string tests = program.substr(0, program.find_last_of(separator));
  return tests.substr(0, tests.find_last_of(separator) + 1) + KOVRIN_CLI_FILE;
}

std::string CliPathForOthers() {
  namespace fs = std::filesystem;
  static const std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
  static const std::string copy = [] {
    const std::string path = folder->File(fs::path(CliPath()).filename().string());
    fs::copy_file(CliPath(), path, fs::copy_options::overwrite_existing);
    const auto readAndRun = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(path, readAndRun);
    fs::permissions(folder->Path(), readAndRun);
    return path;
  }();
  return copy;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace kovrin::test
