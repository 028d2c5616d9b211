#include <unistd.h>

#include "cli/terminal.h"

namespace kovrin::cli {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

// "/?" could be a path here.
const char* SystemHelpSwitch() { return nullptr; }

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

}  // namespace kovrin::cli
