#include "cli/run_program.h"

#include "platform/path.h"
#include "support/child_process.h"

namespace kovrin::test {

std::string CliPath() {
  const std::string program = ProgramPath();
  const char separator = platform::PathSeparator();
  const std::string tests = program.substr(0, program.find_last_of(separator));
  return tests.substr(0, tests.find_last_of(separator) + 1) + KOVRIN_CLI_FILE;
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
