#pragma once
// A JSON report of kovrin-cli read back: every line of standard output parsed, the
// summary last.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_program.h"

namespace kovrin::test {

using Json = nlohmann::json;

// A path object of a report ({"text": ...} or {"bytes": base64}) back to one string:
// the name, or "bytes:" and the base64 of a name that is not UTF-8.
inline std::string NameOf(const Json& path) {
  if (path.contains("text")) return path.at("text").get<std::string>();
  return "bytes:" + path.at("bytes").get<std::string>();
}

inline std::vector<Json> JsonLines(const ProgramRun& run) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(run.out)) objects.push_back(Json::parse(line));
  return objects;
}

}  // namespace kovrin::test
