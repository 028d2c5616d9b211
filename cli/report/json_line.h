#pragma once
// The shape of a report line for a program: one JSON object a line.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/page_report.h"
#include "cli/watch_event.h"

namespace kovrin::cli {

using Json = nlohmann::ordered_json;

// {"text": name} for a UTF-8 name, otherwise {"bytes": base64 of the raw name}, so
// that no name is ever mangled. Bytes of a page are given the same way.
Json PathObject(const std::string& path);

// {"code": N, "errno": E, "message": "..."}: N is the Windows code, 0 where the console
// itself refused; E the system's own number where one stands behind N (POSIX only).
Json FailureObject(const Failure& failure);

// The JSON Lines object of a page (folder, PATH) report, and of a watch's event, as
// --json writes them (without the time).
Json PageObject(const PageReport& report);
Json EventObject(const WatchEvent& event);

// One object on one line.
void WriteJsonLine(std::FILE* out, const Json& object);

}  // namespace kovrin::cli
