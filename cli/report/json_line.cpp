#include "cli/report/json_line.h"

#include "cli/report/path_encoding.h"

namespace kovrin::cli {

Json PathObject(const std::string& path) {
  if (IsValidUtf8(path)) return Json{{"text", path}};
  return Json{{"bytes", Base64(path)}};
}

Json FailureObject(const Failure& failure) {
  Json object{{"code", failure.code.Code()}};
  if (failure.osError != 0) object["errno"] = failure.osError;
  object["message"] = failure.message;
  return object;
}

void WriteJsonLine(std::FILE* out, const Json& object) {
  // Paths are checked above; a system message in another code page must not stop the report.
  const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace kovrin::cli
