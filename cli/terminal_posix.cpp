#include <unistd.h>

#include <cerrno>

#include "cli/terminal.h"

namespace kovrin::cli {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool ReaderClosed(int error) { return error == EPIPE; }

// "/?" could be a path here.
const char* SystemHelpSwitch() { return nullptr; }

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

}  // namespace kovrin::cli
