#include "cli/report/lines.h"

#include "cli/report/path_encoding.h"
#include "platform/error_text.h"

namespace kovrin::cli {

Json PathObject(const std::string& path) {
  if (IsValidUtf8(path)) return Json{{"text", path}};
  return Json{{"bytes", Base64(path)}};
}

Json FailureObject(const Failure& failure) {
  Json object{{"code", failure.code}};
  if (failure.osError != 0) object["errno"] = failure.osError;
  object["message"] = failure.message;
  return object;
}

std::string FailureText(const Failure& failure) {
  // Elsewhere than on Windows the code only stands in for the system's error, which
  // the message names ("ENOENT: No such file or directory").
  if (failure.code == 0 || !platform::ErrorCodesAreNative()) return failure.message;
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
