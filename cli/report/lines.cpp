#include "cli/report/lines.h"

#include "cli/report/path_encoding.h"

namespace kovrin::cli {

Json PathObject(const std::string& path) {
  if (IsValidUtf8(path)) return Json{{"text", path}};
  return Json{{"bytes", Base64(path)}};
}

Json FailureObject(const Failure& failure) { return Json{{"code", failure.code}, {"message", failure.message}}; }

std::string FailureText(const Failure& failure) {
  if (failure.code == 0) return failure.message;
  return "error " + std::to_string(failure.code) + ": " + failure.message;
}

void WriteJsonLine(std::FILE* out, const Json& object) {
  // Paths are checked above; a system message in another code page must not stop the report.
  const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

void WriteHumanLine(std::FILE* out, const char* status, const std::string& path, const std::string& details) {
  std::fprintf(out, "%-15s %s  %s\n", status, DisplayPath(path).c_str(), details.c_str());
}

}  // namespace kovrin::cli
