#pragma once
// The shape of a report line for a person: the status, the name and the details.

#include <cstdio>
#include <string>

#include "cli/page_report.h"

namespace kovrin::cli {

// On Windows "error N: message"; elsewhere, and for code 0 (the console itself refused),
// the message alone, which names the system's error ("ENOENT: No such file or directory").
std::string FailureText(const Failure& failure);

// "status          name  details", the name made safe for a terminal.
void WriteHumanLine(std::FILE* out, const char* status, const std::string& path, const std::string& details);

}  // namespace kovrin::cli
