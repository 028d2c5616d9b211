#pragma once
// A JSON report of kovrin-cli read back: every line of standard output parsed, the
// summary last.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_program.h"

namespace kovrin::test {

using Json = nlohmann::json;

inline std::vector<Json> JsonLines(const ProgramRun& run) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(run.out)) objects.push_back(Json::parse(line));
  return objects;
}

}  // namespace kovrin::test
