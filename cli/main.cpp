// kovrin-cli: the console front end.

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/command_line.h"
#include "cli/commands.h"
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
    std::fprintf(stderr, "kovrin-cli: %s\n", error.what());
    return kovrin::cli::kExitTrouble;
  }
}
