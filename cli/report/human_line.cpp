#include "cli/report/human_line.h"

#include "cli/report/path_encoding.h"
#include "platform/error_text.h"

namespace kovrin::cli {

std::string FailureText(const Failure& failure) {
  // Elsewhere than on Windows the code only stands in for the system's error, which
  // the message names ("ENOENT: No such file or directory").
  if (failure.code == 0 || !platform::ErrorCodesAreNative()) return failure.message;
  return "error " + std::to_string(failure.code.Code()) + ": " + failure.message;
}

void WriteHumanLine(std::FILE* out, const char* status, const std::string& path, const std::string& details) {
  std::fprintf(out, "%-15s %s  %s\n", status, DisplayPath(path).c_str(), details.c_str());
}

}  // namespace kovrin::cli
