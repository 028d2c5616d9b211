// kovrin-cli: the console front end.

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  kovrin::cli::ConsoleSession console;
  const auto parsed = kovrin::cli::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitCode;
  try {
    return kovrin::cli::RunCommand(*parsed.options, stdout, stderr);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    // The message may name a path: shown as report lines show names.
    std::fprintf(stderr, "kovrin-cli: %s\n", kovrin::cli::DisplayPath(error.what()).c_str());
    return kovrin::cli::kExitTrouble;
  }
}
